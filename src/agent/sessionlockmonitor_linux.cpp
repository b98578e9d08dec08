/*
 * Watches this process's logind session on the system bus and turns its lock state into
 * kSessionLock and kSessionUnlock calls of the handler. start resolves the session's object path
 * through the login manager, opens a proxy on it, takes the current state from the cached
 * LockedHint, and connects two proxy signals. Property changes and Lock/Unlock signals both feed
 * changed, which compares with the remembered state. start calls stop first, so a second start
 * drops the old proxy and its handlers.
 */
#include "agent/sessionlockmonitor.h"

#include <gio/gio.h>
#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace yul {

namespace {

constexpr const char* kLogind = "org.freedesktop.login1";
constexpr const char* kManagerPath = "/org/freedesktop/login1";
constexpr const char* kManagerInterface = "org.freedesktop.login1.Manager";
constexpr const char* kSessionInterface = "org.freedesktop.login1.Session";

} // namespace

class SessionLockMonitor::Impl {
public:
    explicit Impl(Handler handler)
        : m_logger(log4cplus::Logger::getInstance(LOG4CPLUS_TEXT("SessionLockMonitor"))),
          m_handler(std::move(handler))
    {
    }
    ~Impl() { stop(); }

    bool start()
    {
        stop();
        GError* error = nullptr;
        GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
        if (!bus)
            return fail("No system bus", error);
        const std::string path = sessionPath(bus);
        if (path.empty()) {
            g_object_unref(bus);
            return false;
        }
        // With no proxy flags the session's properties are loaded now, which the LockedHint read
        // below needs; the proxy keeps its own reference to the connection, so ours is dropped
        // next.
        m_proxy = g_dbus_proxy_new_sync(bus, G_DBUS_PROXY_FLAGS_NONE, nullptr, kLogind, path.c_str(),
                                        kSessionInterface, nullptr, &error);
        g_object_unref(bus);
        if (!m_proxy)
            return fail("Cannot watch the login session", error);
        // The state at start is not reported; an already locked session gives no event until it is
        // unlocked.
        m_locked = lockedHint();
        g_signal_connect(m_proxy, "g-properties-changed", G_CALLBACK(&Impl::onProperties), this);
        g_signal_connect(m_proxy, "g-signal", G_CALLBACK(&Impl::onSignal), this);
        LOG4CPLUS_DEBUG_FMT(m_logger, "Watching login session %s, locked: %d", path.c_str(), m_locked ? 1 : 0);
        return true;
    }

    void stop()
    {
        if (m_proxy) {
            // Removes both handlers connected with this pointer, so no callback reaches an Impl
            // that is gone.
            g_signal_handlers_disconnect_by_data(m_proxy, this);
            g_object_unref(m_proxy);
            m_proxy = nullptr;
        }
    }

private:
    // Takes ownership of error, which may be null, and returns false so callers can return its
    // result directly.
    bool fail(const char* what, GError* error)
    {
        LOG4CPLUS_DEBUG_FMT(m_logger, "%s, running without session events: %s", what,
                            error ? error->message : "unknown error");
        if (error)
            g_error_free(error);
        return false;
    }

    std::string sessionPath(GDBusConnection* bus)
    {
        GError* error = nullptr;
        const char* id = std::getenv("XDG_SESSION_ID");
        GVariant* reply = nullptr;
        if (id && *id)
            reply = g_dbus_connection_call_sync(bus, kLogind, kManagerPath, kManagerInterface, "GetSession",
                                                g_variant_new("(s)", id), G_VARIANT_TYPE("(o)"),
                                                G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
        else
            reply = g_dbus_connection_call_sync(bus, kLogind, kManagerPath, kManagerInterface, "GetSessionByPID",
                                                g_variant_new("(u)", static_cast<guint32>(getpid())),
                                                G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
        if (!reply) {
            fail("No login session", error);
            return {};
        }
        const gchar* path = nullptr;
        // "&o" borrows a pointer into reply, so the path is copied before reply is released.
        g_variant_get(reply, "(&o)", &path);
        std::string result = path ? path : "";
        g_variant_unref(reply);
        return result;
    }

    bool lockedHint()
    {
        GVariant* value = g_dbus_proxy_get_cached_property(m_proxy, "LockedHint");
        // A missing or non-boolean property counts as unlocked.
        if (!value)
            return false;
        const bool locked = g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
        g_variant_unref(value);
        return locked;
    }

    // The hint and the signals describe the same events; report each change once.
    void changed(bool locked)
    {
        // Example: SetLockedHint(true) reports a lock and sets m_locked; the Lock signal that
        // follows finds locked == m_locked and is dropped.
        if (locked == m_locked)
            return;
        m_locked = locked;
        // Only std::exception is caught, so that it is logged here and does not unwind through
        // GLib's signal emission.
        try {
            m_handler(locked ? kSessionLock : kSessionUnlock);
        } catch (const std::exception& e) {
            LOG4CPLUS_ERROR_FMT(m_logger, "Session event handler failed: %s", e.what());
        }
    }

    static void onProperties(GDBusProxy*, GVariant* changedProperties, const gchar* const*, gpointer data)
    {
        auto* self = static_cast<Impl*>(data);
        gboolean locked = FALSE;
        // Changes that do not include LockedHint, and invalidated properties, are ignored.
        if (g_variant_lookup(changedProperties, "LockedHint", "b", &locked))
            self->changed(locked != FALSE);
    }

    static void onSignal(GDBusProxy*, const gchar*, const gchar* signal, GVariant*, gpointer data)
    {
        auto* self = static_cast<Impl*>(data);
        // Every other session signal is ignored.
        if (std::strcmp(signal, "Lock") == 0)
            self->changed(true);
        else if (std::strcmp(signal, "Unlock") == 0)
            self->changed(false);
    }

    log4cplus::Logger m_logger;
    Handler m_handler;
    GDBusProxy* m_proxy = nullptr;
    // The last state reported, or read at start; false before any start.
    bool m_locked = false;
};

SessionLockMonitor::SessionLockMonitor(Handler handler) : m_impl(new Impl(std::move(handler))) {}

SessionLockMonitor::~SessionLockMonitor() = default;

bool SessionLockMonitor::start()
{
    return m_impl->start();
}

void SessionLockMonitor::stop()
{
    m_impl->stop();
}

} // namespace yul
