/*
 * Shows a message box through win::ui and ties the caller's `closed` callback to the box's GObject
 * "destroy" signal, so it runs when the box goes away. The callback is moved to the heap, handed
 * to GLib as the handler's data, and deleted by freeClosed when GLib releases that connection.
 */
#include "desktop/alertbox.h"

#include "win/ui/messagebox.h"

#include <glib-object.h>
#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

#include <exception>

namespace yul {

namespace {

using Closed = std::function<void()>;

void onDestroy(GObject*, gpointer data) {
    // The handler runs inside GLib's C signal emission, which an exception must not cross, so any
    // std::exception is logged and swallowed here.
    try {
        (*static_cast<Closed*>(data))();
    } catch (const std::exception& e) {
        LOG4CPLUS_ERROR_FMT(log4cplus::Logger::getInstance("AlertBox"), "Closing an alert failed: %s", e.what());
    }
}

void freeClosed(gpointer data, GClosure*) { delete static_cast<Closed*>(data); }

} // namespace

bool AlertBox::show(const std::string& text, const std::string& caption, uint32_t flags, std::function<void()> closed) {
    win::ui::WindowHandle box = win::ui::showMessageBox(nullptr, text, caption, flags);
    if (!box)
        return false;
    g_signal_connect_data(G_OBJECT(box), "destroy", G_CALLBACK(onDestroy), new Closed(std::move(closed)), freeClosed,
                          GConnectFlags(0));
    return true;
}

} // namespace yul
