/*
 * Shows a GTK message box for showMessageBox. The flags select a GTK message type, an icon name
 * and a word for the log. The box is built, shown and returned without waiting for an answer. With
 * no display the message is logged instead. The box destroys itself on its response, so the
 * returned handle is valid only until the user answers.
 */
#include "win/ui/messagebox.h"

#include "win/ui/application.h"

#include <gtk/gtk.h>
#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

namespace win {
namespace ui {

namespace {

struct BoxKind {
    GtkMessageType type;
    const char* iconName;
    const char* logName;
};

BoxKind kindOf(uint32_t flags) {
    // Only the icon bits (mask 0xF0) are compared, so button flags do not change the kind. Any
    // other icon value gives a plain box with no image.
    switch (flags & 0xF0) {
    case MB_ICONERROR:
        return {GTK_MESSAGE_ERROR, "dialog-error", "error"};
    case MB_ICONWARNING:
        return {GTK_MESSAGE_WARNING, "dialog-warning", "warning"};
    case MB_ICONINFORMATION:
        return {GTK_MESSAGE_INFO, "dialog-information", "information"};
    default:
        return {GTK_MESSAGE_OTHER, nullptr, "plain"};
    }
}

} // namespace

WindowHandle showMessageBox(WindowHandle owner, const std::string& text, const std::string& caption, uint32_t flags) {
    static log4cplus::Logger logger = log4cplus::Logger::getInstance("MessageBox");
    BoxKind kind = kindOf(flags);
    // With no display, nothing is created and the caller gets null, so callers must allow for a
    // missing box.
    if (!Application::instance().openDisplay()) {
        LOG4CPLUS_INFO_FMT(logger, "%s (%s): %s", caption.c_str(), kind.logName, text.c_str());
        return nullptr;
    }
    // The text is shown as it is, never as markup.
    GtkWidget* box = gtk_message_dialog_new(owner ? GTK_WINDOW(owner) : nullptr, GTK_DIALOG_DESTROY_WITH_PARENT,
                                            kind.type, GTK_BUTTONS_OK, "%s", text.c_str());
    gtk_window_set_title(GTK_WINDOW(box), caption.c_str());
    // Kept above other windows and centred so the box is not lost behind the owner or the window
    // it reports on.
    gtk_window_set_keep_above(GTK_WINDOW(box), TRUE);
    gtk_window_set_position(GTK_WINDOW(box), GTK_WIN_POS_CENTER);
    if (kind.iconName) {
        // GTK no longer draws the type's icon by itself.
        GtkWidget* image = gtk_image_new_from_icon_name(kind.iconName, GTK_ICON_SIZE_DIALOG);
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        gtk_message_dialog_set_image(GTK_MESSAGE_DIALOG(box), image);
        G_GNUC_END_IGNORE_DEPRECATIONS
        gtk_widget_show(image);
        // Setting an image makes the box forget its type; give it back.
        g_object_set(box, "message-type", kind.type, nullptr);
    }
    // Destroys the box on any response, including the one GtkDialog emits when its window is
    // closed, so no reference has to be kept.
    g_signal_connect(box, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
    gtk_widget_show(box);
    return box;
}

} // namespace ui
} // namespace win
