/*
 * GTK implementation of DialogWindow. create looks up the registered template and opens the
 * display. It then builds a toplevel window with a GtkFixed that holds one widget per control,
 * placed at pixel positions converted from dialog units, and records the widgets by control id in
 * Native. Finally it sends WM_INITDIALOG and, if the template asks, shows the window. GTK signals
 * become the library's messages: delete-event becomes WM_CLOSE, destroy becomes WM_DESTROY and
 * WM_NCDESTROY, and button clicks become WM_COMMAND. Native exists only from a successful create
 * until destroyHandle, and each accessor checks it, so calls on a destroyed dialog do nothing or
 * return null or empty.
 */
#include "win/ui/dialogwindow.h"

#include "win/ui/application.h"
#include "win/ui/dialogtemplate.h"

#include <gtk/gtk.h>
#include <log4cplus/loggingmacros.h>

#include <algorithm>
#include <map>

namespace win {
namespace ui {

namespace {

// The marquee moves one step per tick.
constexpr guint kMarqueeIntervalMs = 100;

// A GtkProgressBar holds only a fraction, so each bar's range and position are kept here. A
// marqueeTimer of 0 means no marquee is running, and the default range is 0 to 100.
struct ProgressState {
    guint marqueeTimer = 0;
    int32_t minimum = 0;
    int32_t maximum = 100;
    int32_t position = 0;
};

} // namespace

struct DialogWindow::Native {
    GtkWidget* window = nullptr;
    bool decorated = true;
    bool minimizeBox = false;
    bool maximizeBox = false;
    std::map<int, GtkWidget*> controls;
    std::map<int, GtkWidget*> textViews;  // Edit controls: the text view inside the scrolled window
    std::map<int, ProgressState> progress;
    gulong destroyHandler = 0;

    // The state of a progress-bar control, or null for any other id.
    ProgressState* progressOf(int controlId) {
        auto it = progress.find(controlId);
        return it == progress.end() ? nullptr : &it->second;
    }

    // The title bar's buttons and what the window manager may do with the
    // window, as a dialog frame with a caption, a window menu and the boxes the
    // template asks for has them: moved, minimised or maximised when it has
    // the box, closed while closable, never resized. GTK sets its own hints
    // as it realizes the window and when the close button changes, so these
    // are set after it each time.
    void applyFrameHints() {
        GdkWindow* gdkWindow = gtk_widget_get_window(window);
        // Before the window is realized there is no GdkWindow, so nothing is set yet; onRealize
        // applies the hints once one exists.
        if (!decorated || !gdkWindow)
            return;
        int decorations = GDK_DECOR_BORDER | GDK_DECOR_TITLE | GDK_DECOR_MENU;
        int functions = GDK_FUNC_MOVE;
        if (minimizeBox) {
            decorations |= GDK_DECOR_MINIMIZE;
            functions |= GDK_FUNC_MINIMIZE;
        }
        if (maximizeBox) {
            decorations |= GDK_DECOR_MAXIMIZE;
            functions |= GDK_FUNC_MAXIMIZE;
        }
        // The close function follows the deletable flag, so the change made by removeCloseCommand
        // shows up here.
        if (gtk_window_get_deletable(GTK_WINDOW(window)))
            functions |= GDK_FUNC_CLOSE;
        gdk_window_set_decorations(gdkWindow, static_cast<GdkWMDecoration>(decorations));
        gdk_window_set_functions(gdkWindow, static_cast<GdkWMFunction>(functions));
    }

    // Removing the timers stops pulse from being called on bars that are about to be destroyed.
    void stopTimers() {
        for (auto& p : progress) {
            if (p.second.marqueeTimer) {
                g_source_remove(p.second.marqueeTimer);
                p.second.marqueeTimer = 0;
            }
        }
    }
};

namespace {

gboolean onDeleteEvent(GtkWidget*, GdkEvent*, gpointer data) {
    auto* dialog = static_cast<DialogWindow*>(data);
    // A close request from the window manager is only a message: whether the
    // dialog goes away is its handler's decision.
    dialog->send(WM_CLOSE);
    // Returning TRUE stops GTK's default handling, which would destroy the window.
    return TRUE;
}

void onRealize(GtkWidget*, gpointer data) { static_cast<DialogWindow::Native*>(data)->applyFrameHints(); }

void onDestroy(GtkWidget*, gpointer data) {
    auto* dialog = static_cast<DialogWindow*>(data);
    // WM_DESTROY is sent before WM_NCDESTROY, in the same order as on Windows.
    dialog->send(WM_DESTROY);
    dialog->send(WM_NCDESTROY);
}

void onClicked(GtkButton* button, gpointer data) {
    auto* dialog = static_cast<DialogWindow*>(data);
    // The id was attached to the button under "control-id" by makeControl.
    int id = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(button), "control-id"));
    // lParam is the clicked button's widget.
    dialog->send(WM_COMMAND, makeCommandParam(id, BN_CLICKED), reinterpret_cast<MessageData>(button));
}

gboolean pulse(gpointer data) {
    gtk_progress_bar_pulse(GTK_PROGRESS_BAR(data));
    // The timer keeps firing until setMarquee(false) or stopTimers removes it.
    return G_SOURCE_CONTINUE;
}

// Builds one control's widget. textView is written only for Edit controls, so the caller must set
// it to null first.
GtkWidget* makeControl(const DialogControl& c, DialogWindow* dialog, GtkWidget** textView) {
    GtkWidget* widget = nullptr;
    switch (c.kind) {
    case DialogControl::Static:
        widget = gtk_label_new(c.text.c_str());
        gtk_label_set_line_wrap(GTK_LABEL(widget), TRUE);
        gtk_label_set_max_width_chars(GTK_LABEL(widget), 1);  // wrap at the control's width
        gtk_label_set_justify(GTK_LABEL(widget), c.centred ? GTK_JUSTIFY_CENTER : GTK_JUSTIFY_LEFT);
        gtk_label_set_xalign(GTK_LABEL(widget), c.centred ? 0.5f : 0.0f);
        break;
    case DialogControl::Button:
        widget = gtk_button_new_with_label(c.text.c_str());
        g_object_set_data(G_OBJECT(widget), "control-id", GINT_TO_POINTER(c.id));
        g_signal_connect(widget, "clicked", G_CALLBACK(onClicked), dialog);
        if (c.defaultButton)
            gtk_widget_set_can_default(widget, TRUE);
        break;
    case DialogControl::ProgressBar:
        widget = gtk_progress_bar_new();
        // Each pulse moves the activity block by a twentieth of the bar.
        gtk_progress_bar_set_pulse_step(GTK_PROGRESS_BAR(widget), 0.05);
        break;
    case DialogControl::Edit: {
        GtkWidget* view = gtk_text_view_new();
        gtk_text_view_set_editable(GTK_TEXT_VIEW(view), !c.readOnly);
        gtk_text_view_set_monospace(GTK_TEXT_VIEW(view), TRUE);
        if (!c.multiline)
            gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(view), GTK_WRAP_NONE);
        gtk_text_buffer_set_text(gtk_text_view_get_buffer(GTK_TEXT_VIEW(view)), c.text.c_str(), -1);
        // The scrolled window is the widget that gets placed and sized. The text view inside it is
        // passed back through textView so text can be read and written.
        widget = gtk_scrolled_window_new(nullptr, nullptr);
        gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(widget), GTK_SHADOW_IN);
        gtk_container_add(GTK_CONTAINER(widget), view);
        *textView = view;
        break;
    }
    case DialogControl::Image:
        // Empty text gives an empty image. Otherwise the text is used as a GResource path.
        widget = c.text.empty() ? gtk_image_new() : gtk_image_new_from_resource(c.text.c_str());
        break;
    }
    // Example: a control 100 by 14 dialog units becomes 150 by 22 pixels, because 14*13/8
    // truncates 22.75 to 22.
    gtk_widget_set_size_request(widget, DialogTemplates::horizontalPixels(c.width),
                                DialogTemplates::verticalPixels(c.height));
    return widget;
}

} // namespace

DialogWindow::DialogWindow(uint16_t templateId, WindowHandle parent)
    : BaseWindow(parent), m_templateId(templateId) {
    // Replaces the logger name set by BaseWindow.
    m_logger = log4cplus::Logger::getInstance("DialogWindow");
}

// destroyHandle is virtual, but inside this destructor the call still reaches DialogWindow's
// override, so any remaining widget is destroyed here.
DialogWindow::~DialogWindow() { destroyWindow(); }

bool DialogWindow::create() {
    DialogTemplate t;
    if (!DialogTemplates::find(m_templateId, t)) {
        LOG4CPLUS_ERROR_FMT(m_logger, "No dialog template %u", static_cast<unsigned>(m_templateId));
        return false;
    }
    // The template is checked before the display, so a missing template is reported even when
    // there is no display.
    if (!Application::instance().openDisplay()) {
        LOG4CPLUS_INFO_FMT(m_logger, "No display for dialog %u", static_cast<unsigned>(m_templateId));
        return false;
    }
    // Native is built locally and moved into m_native only after all widgets exist, so a dialog
    // never has a partial Native.
    auto native = std::make_unique<Native>();
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    native->window = window;
    native->decorated = t.decorated;
    native->minimizeBox = t.minimizeBox;
    native->maximizeBox = t.maximizeBox;
    // native.get() stays valid after the move below, because moving the unique_ptr keeps the same
    // object.
    g_signal_connect_after(window, "realize", G_CALLBACK(onRealize), native.get());
    setTitle(t.caption);
    gtk_window_set_title(GTK_WINDOW(window), t.caption.c_str());
    gtk_window_set_decorated(GTK_WINDOW(window), t.decorated);
    gtk_window_set_deletable(GTK_WINDOW(window), t.closable);
    gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
    gtk_window_set_keep_above(GTK_WINDOW(window), t.keepAbove);
    gtk_window_set_position(GTK_WINDOW(window), t.centred ? GTK_WIN_POS_CENTER : GTK_WIN_POS_NONE);
    // The parent handle is treated as a GtkWindow.
    if (parent())
        gtk_window_set_transient_for(GTK_WINDOW(window), GTK_WINDOW(parent()));
    // Example: a 200 by 100 dialog-unit template asks for 300 by 162 pixels (100*13/8 truncates
    // 162.5).
    gtk_window_set_default_size(GTK_WINDOW(window), DialogTemplates::horizontalPixels(t.width),
                                DialogTemplates::verticalPixels(t.height));

    GtkWidget* fixed = gtk_fixed_new();
    // The fixed container gets the same size request, which keeps the window from shrinking below
    // the template.
    gtk_widget_set_size_request(fixed, DialogTemplates::horizontalPixels(t.width),
                                DialogTemplates::verticalPixels(t.height));
    gtk_container_add(GTK_CONTAINER(window), fixed);
    for (const DialogControl& c : t.controls) {
        GtkWidget* textView = nullptr;
        GtkWidget* widget = makeControl(c, this, &textView);
        gtk_fixed_put(GTK_FIXED(fixed), widget, DialogTemplates::horizontalPixels(c.x),
                      DialogTemplates::verticalPixels(c.y));
        // If two controls share an id, the later one replaces the earlier one in these maps.
        native->controls[c.id] = widget;
        if (textView)
            native->textViews[c.id] = textView;
        if (c.kind == DialogControl::ProgressBar)
            native->progress[c.id] = ProgressState();
        // The button was marked can-default in makeControl, so Enter activates it.
        if (c.kind == DialogControl::Button && c.defaultButton)
            gtk_window_set_default(GTK_WINDOW(window), widget);
    }
    // Only the controls are shown; the toplevel stays hidden until show() is called.
    gtk_widget_show_all(fixed);

    g_signal_connect(window, "delete-event", G_CALLBACK(onDeleteEvent), this);
    native->destroyHandler = g_signal_connect(window, "destroy", G_CALLBACK(onDestroy), this);
    m_native = std::move(native);
    setHandle(window);

    // WM_INITDIALOG comes before any showing. A handler that destroys the system window leaves
    // hwnd() null, so the dialog is not shown and create reports failure.
    send(WM_INITDIALOG, 0, reinterpret_cast<MessageData>(this));
    if (t.visible && hwnd())
        show();
    return hwnd() != nullptr;
}

void DialogWindow::destroyHandle() {
    if (!m_native)
        return;
    // Timers stop before the widgets go away, so pulse never runs on a destroyed bar.
    m_native->stopTimers();
    GtkWidget* window = m_native->window;
    // WM_DESTROY reaches the handlers while the object still exists; after
    // that the widget must not call back into it.
    gtk_widget_destroy(window);
    // Every accessor sees the null m_native from now on and does nothing.
    m_native.reset();
}

void DialogWindow::show() {
    if (m_native)
        gtk_widget_show(m_native->window);
}

void DialogWindow::hide() {
    if (m_native)
        gtk_widget_hide(m_native->window);
}

void DialogWindow::bringToFront() {
    if (m_native)
        gtk_window_present(GTK_WINDOW(m_native->window));
}

void DialogWindow::removeCloseCommand() {
    if (m_native) {
        gtk_window_set_deletable(GTK_WINDOW(m_native->window), FALSE);
        // GTK resets its own hints when deletable changes, so the frame hints are applied again.
        m_native->applyFrameHints();
    }
}

WindowHandle DialogWindow::item(int controlId) const {
    if (!m_native)
        return nullptr;
    auto it = m_native->controls.find(controlId);
    // An unknown id gives null.
    return it == m_native->controls.end() ? nullptr : it->second;
}

bool DialogWindow::setItemText(int controlId, const std::string& text) {
    GtkWidget* widget = static_cast<GtkWidget*>(item(controlId));
    if (!widget)
        return false;
    // Edit controls are checked first because their stored widget is the scrolled window, not a
    // label or button. Images fall through to false.
    auto view = m_native->textViews.find(controlId);
    if (view != m_native->textViews.end())
        gtk_text_buffer_set_text(gtk_text_view_get_buffer(GTK_TEXT_VIEW(view->second)), text.c_str(), -1);
    else if (GTK_IS_LABEL(widget))
        gtk_label_set_text(GTK_LABEL(widget), text.c_str());
    else if (GTK_IS_BUTTON(widget))
        gtk_button_set_label(GTK_BUTTON(widget), text.c_str());
    else if (GTK_IS_PROGRESS_BAR(widget))
        gtk_progress_bar_set_text(GTK_PROGRESS_BAR(widget), text.c_str());
    else
        return false;
    return true;
}

std::string DialogWindow::itemText(int controlId) const {
    GtkWidget* widget = static_cast<GtkWidget*>(item(controlId));
    if (!widget)
        return std::string();
    auto view = m_native->textViews.find(controlId);
    if (view != m_native->textViews.end()) {
        GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(view->second));
        GtkTextIter start, end;
        gtk_text_buffer_get_bounds(buffer, &start, &end);
        // FALSE leaves out hidden characters. The returned copy belongs to the caller, hence the
        // g_free.
        gchar* text = gtk_text_buffer_get_text(buffer, &start, &end, FALSE);
        std::string out = text ? text : "";
        g_free(text);
        return out;
    }
    if (GTK_IS_LABEL(widget))
        return gtk_label_get_text(GTK_LABEL(widget));
    if (GTK_IS_BUTTON(widget))
        return gtk_button_get_label(GTK_BUTTON(widget));
    // Progress bars and images yield an empty string.
    return std::string();
}

void DialogWindow::enableItem(int controlId, bool enabled) {
    if (GtkWidget* widget = static_cast<GtkWidget*>(item(controlId)))
        gtk_widget_set_sensitive(widget, enabled);
}

void DialogWindow::setMarquee(int controlId, bool on) {
    ProgressState* progress = m_native ? m_native->progressOf(controlId) : nullptr;
    if (!progress)
        return;
    ProgressState& state = *progress;
    // Turning the marquee on while it is already running does nothing, so a bar never has two
    // timers.
    if (on && !state.marqueeTimer) {
        // This entry exists, because progress entries are only made for controls that are recorded
        // in controls.
        GtkWidget* bar = m_native->controls[controlId];
        // An immediate pulse starts the motion without waiting for the first 100 ms tick.
        gtk_progress_bar_pulse(GTK_PROGRESS_BAR(bar));
        state.marqueeTimer = g_timeout_add(kMarqueeIntervalMs, pulse, bar);
    } else if (!on && state.marqueeTimer) {
        g_source_remove(state.marqueeTimer);
        state.marqueeTimer = 0;
    }
}

bool DialogWindow::marqueeRunning(int controlId) const {
    ProgressState* progress = m_native ? m_native->progressOf(controlId) : nullptr;
    return progress && progress->marqueeTimer != 0;
}

namespace {

// The arithmetic is in double so that extreme int32 ranges cannot overflow. Example: minimum 0,
// maximum 200, position 50 gives 0.25; position 250 is clamped to 1.0; an empty or inverted range
// gives 0.
void showFraction(GtkWidget* bar, const ProgressState& state) {
    double span = static_cast<double>(state.maximum) - static_cast<double>(state.minimum);
    double done = static_cast<double>(state.position) - static_cast<double>(state.minimum);
    double fraction = span > 0 ? done / span : 0.0;
    gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(bar), std::min(1.0, std::max(0.0, fraction)));
}

} // namespace

void DialogWindow::setProgressRange(int controlId, int32_t minimum, int32_t maximum) {
    ProgressState* progress = m_native ? m_native->progressOf(controlId) : nullptr;
    if (!progress)
        return;
    progress->minimum = minimum;
    progress->maximum = maximum;
    // Unlike setProgressPosition, this redraws the fraction even while a marquee runs.
    showFraction(m_native->controls[controlId], *progress);
}

void DialogWindow::setProgressPosition(int controlId, int32_t position) {
    ProgressState* progress = m_native ? m_native->progressOf(controlId) : nullptr;
    if (!progress)
        return;
    progress->position = position;
    // While the marquee runs the position is kept but the bar keeps pulsing.
    if (!progress->marqueeTimer)
        showFraction(m_native->controls[controlId], *progress);
}

} // namespace ui
} // namespace win
