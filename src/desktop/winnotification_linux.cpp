/*
 * Shows desktop balloons through libnotify. The library is set up at the first show and kept until
 * destruction; if setup fails nothing is remembered, so the next show tries again. Each show
 * builds a new notification, escapes its body when the server reads markup, adds the product icon
 * from a resource bundle registered once per process, shows it with the server's default timeout
 * and drops its reference.
 */
#include "desktop/winnotification.h"

#include "desktop/yulstringtable.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <libnotify/notify.h>
#include <log4cplus/loggingmacros.h>

#include <mutex>

extern "C" void tandrel_desktop_register_resource(void);

namespace yul {

namespace {

constexpr uint32_t kErrorInitialisation = 0x80004005;
constexpr const char* kIconResource = "/com/tandrel/DocumentEditor/tandrel-icon.png";

GdkPixbuf* productIcon() {
    static std::once_flag once;
    // The bundle must be registered before the resource path can be found; call_once keeps it to
    // one registration however often icons are loaded.
    std::call_once(once, [] { tandrel_desktop_register_resource(); });
    return gdk_pixbuf_new_from_resource(kIconResource, nullptr);
}

// Servers that take markup in the body would read a file name's "<" or "&" as markup.
bool bodyTakesMarkup() {
    // Asked on every balloon; when the server cannot be reached the list is empty and the body
    // goes out as plain text.
    GList* caps = notify_get_server_caps();
    bool markup = false;
    for (GList* c = caps; c; c = c->next)
        markup = markup || g_strcmp0(static_cast<const char*>(c->data), "body-markup") == 0;
    g_list_free_full(caps, g_free);
    return markup;
}

// Only what would start a tag or an entity; quotes stay readable on servers
// that know no entities beyond these.
std::string escapeMarkup(const std::string& text) {
    // For example, "a<b&c" becomes "a&lt;b&amp;c".
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

} // namespace

// Whether libnotify has been set up for this process.
struct WinNotification::Native {
    bool created = false;
};

WinNotification::WinNotification()
    : m_logger(log4cplus::Logger::getInstance("WinNotification")), m_native(std::make_unique<Native>()) {}

WinNotification::~WinNotification() {
    if (m_native->created)
        notify_uninit();
}

void WinNotification::show(const std::string& title, const std::string& text) {
    if (!m_native->created) {
        // On failure created stays false, so the next show calls notify_init again.
        if (!notify_init(kProductDisplayName)) {
            LOG4CPLUS_ERROR_FMT(m_logger, "Failed to create UserNotification COM instance, error:%08x",
                                kErrorInitialisation);
            return;
        }
        m_native->created = true;
        LOG4CPLUS_DEBUG(m_logger, "Created UserNotification");
    }

    const std::string body = bodyTakesMarkup() ? escapeMarkup(text) : text;
    NotifyNotification* balloon = notify_notification_new(title.c_str(), body.c_str(), nullptr);
    if (GdkPixbuf* icon = productIcon()) {
        notify_notification_set_image_from_pixbuf(balloon, icon);
        // Setting the image does not take over this reference, so it is dropped at once.
        g_object_unref(icon);
    }
    notify_notification_set_timeout(balloon, NOTIFY_EXPIRES_DEFAULT);
    GError* error = nullptr;
    if (!notify_notification_show(balloon, &error)) {
        LOG4CPLUS_ERROR_FMT(m_logger, "Failed to show notification: %s", error ? error->message : "unknown error");
        g_clear_error(&error);
    }
    // Drops this reference only; the balloon already sent stays with the server.
    g_object_unref(balloon);
}

} // namespace yul
