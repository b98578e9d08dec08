/*
 * Implements the dialog's view hooks for GTK. The GResource holding the picture is registered
 * once. applyLook styles the built window white with one CSS provider and adjusts the label, the
 * Exit mnemonic and the report's scrolling. copyReport hands the whole report text to the
 * clipboard. The colour message has no GTK counterpart, so its handler only returns 0.
 */
#include "supportdialog.h"

#include "win/ui/dialogwindow.h"

#include <gtk/gtk.h>

extern "C" void supporttool_register_resource(void);

namespace yul {
namespace supportdialogview {

void registerResources() {
    // The function-local flag limits the registration to one call per process.
    static bool registered = false;
    if (!registered) {
        supporttool_register_resource();
        registered = true;
    }
}

namespace {

void paintWhite(GtkWidget* widget, GtkCssProvider* css) {
    // The provider is added to each widget's own style context down the tree, at application
    // priority, which ranks above the theme.
    gtk_style_context_add_provider(gtk_widget_get_style_context(widget), GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    if (GTK_IS_CONTAINER(widget)) {
        GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
        for (GList* child = children; child; child = child->next)
            paintWhite(GTK_WIDGET(child->data), css);
        // gtk_container_get_children returns a new list that the caller frees; the widgets in it
        // are not freed.
        g_list_free(children);
    }
}

} // namespace

void applyLook(win::ui::DialogWindow& dialog) {
    GtkWidget* window = static_cast<GtkWidget*>(dialog.hwnd());
    if (!window)
        return;
    GtkCssProvider* css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(css,
                                    "window, fixed, label, image, scrolledwindow, textview, textview text "
                                    "{ background-color: #ffffff; } "
                                    // The buttons keep the width they were laid out with.
                                    "button { padding-left: 2px; padding-right: 2px; }",
                                    -1, nullptr);
    paintWhite(window, css);
    // Each style context holds its own reference to the provider, so this one can be released.
    g_object_unref(css);

    // The label is a single line, as the dialog was laid out for.
    GList* children = gtk_container_get_children(GTK_CONTAINER(gtk_bin_get_child(GTK_BIN(window))));
    for (GList* child = children; child; child = child->next) {
        if (GTK_IS_LABEL(child->data)) {
            gtk_label_set_line_wrap(GTK_LABEL(child->data), FALSE);
            gtk_label_set_max_width_chars(GTK_LABEL(child->data), -1);
            gtk_label_set_ellipsize(GTK_LABEL(child->data), PANGO_ELLIPSIZE_NONE);
        }
    }
    g_list_free(children);

    // "E&xit": GTK marks the mnemonic with an underscore.
    if (auto* exit = static_cast<GtkWidget*>(dialog.item(SupportDialog::kExitId))) {
        gtk_button_set_label(GTK_BUTTON(exit), "E_xit");
        gtk_button_set_use_underline(GTK_BUTTON(exit), TRUE);
    }
    if (auto* report = static_cast<GtkWidget*>(dialog.item(SupportDialog::kReportId))) {
        // The report item is the scrolled window, not the text view; the view is its bin child.
        gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(report), GTK_POLICY_AUTOMATIC, GTK_POLICY_ALWAYS);
        if (GtkWidget* view = gtk_bin_get_child(GTK_BIN(report)))
            gtk_text_view_set_cursor_visible(GTK_TEXT_VIEW(view), FALSE);
    }
}

// GTK paints the dialog itself; the message never comes.
win::ui::MessageResult paintStaticWhite(win::ui::MessageParam) { return 0; }

void copyReport(win::ui::DialogWindow& dialog) {
    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    if (!clipboard)
        return;
    // The whole report: support wants all of it, however long it is.
    const std::string text = dialog.itemText(SupportDialog::kReportId);
    gtk_clipboard_set_text(clipboard, text.c_str(), static_cast<gint>(text.size()));
    // gtk_clipboard_store asks a clipboard manager to keep the text after the program exits.
    gtk_clipboard_store(clipboard);
}

} // namespace supportdialogview
} // namespace yul
