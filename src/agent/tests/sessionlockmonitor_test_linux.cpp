#include "agent/sessionlockmonitor.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <log4cplus/initializer.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// A private bus that stands in for the system bus, with python3-dbusmock's
// logind on it once startLogind() ran.
class PrivateSystemBus {
public:
    // A bus daemon of our own, started directly: GLib's test bus forks a watcher
    // copy of this process that outlives it and keeps the test runner's output
    // pipe open.
    PrivateSystemBus()
    {
        const char* argv[] = {"dbus-daemon", "--config-file=/usr/share/dbus-1/session.conf", "--nofork",
                              "--print-address=1", nullptr};
        GError* error = nullptr;
        gint out = -1;
        if (!g_spawn_async_with_pipes(nullptr, const_cast<char**>(argv), nullptr,
                                      GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDERR_TO_DEV_NULL), nullptr, nullptr,
                                      &m_daemon, nullptr, &out, nullptr, &error)) {
            ADD_FAILURE() << error->message;
            g_error_free(error);
            return;
        }
        // The daemon prints its address, one line, once it listens.
        std::string address;
        char c = 0;
        while (::read(out, &c, 1) == 1 && c != '\n')
            address += c;
        ::close(out);
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", address.c_str(), 1);
    }
    ~PrivateSystemBus()
    {
        for (GPid pid : {m_mock, m_daemon}) {
            if (pid > 0) {
                ::kill(pid, SIGTERM);
                ::waitpid(pid, nullptr, 0);
                g_spawn_close_pid(pid);
            }
        }
    }

    bool startLogind()
    {
        const char* argv[] = {"/usr/bin/python3", "-m", "dbusmock", "--template", "logind", "--system", nullptr};
        GError* error = nullptr;
        if (!g_spawn_async(nullptr, const_cast<char**>(argv), nullptr,
                           GSpawnFlags(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL),
                           nullptr, nullptr, &m_mock, &error)) {
            ADD_FAILURE() << error->message;
            g_error_free(error);
            return false;
        }
        // Wait for the mock to own its name.
        for (int i = 0; i < 200; ++i) {
            GVariant* reply = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                   "NameHasOwner", g_variant_new("(s)", "org.freedesktop.login1"));
            gboolean owned = FALSE;
            if (reply) {
                g_variant_get(reply, "(b)", &owned);
                g_variant_unref(reply);
            }
            if (owned)
                return true;
            g_usleep(50 * 1000);
        }
        return false;
    }

    GVariant* call(const char* name, const char* path, const char* iface, const char* method, GVariant* args)
    {
        GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, nullptr);
        if (!bus)
            return nullptr;
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_sync(bus, name, path, iface, method, args, nullptr,
                                                      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
        if (error) {
            ADD_FAILURE() << method << ": " << error->message;
            g_error_free(error);
        }
        g_object_unref(bus);
        return reply;
    }

    void logind(const char* path, const char* iface, const char* method, GVariant* args)
    {
        if (GVariant* reply = call("org.freedesktop.login1", path, iface, method, args))
            g_variant_unref(reply);
    }

private:
    GPid m_daemon = 0;
    GPid m_mock = 0;
};

// Runs the default main context until `events` holds count entries or 5 s passed.
bool waitForEvents(const std::vector<int>& events, size_t count)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (events.size() < count && std::chrono::steady_clock::now() < deadline)
        g_main_context_iteration(nullptr, FALSE) || (g_usleep(10 * 1000), true);
    return events.size() >= count;
}

void settle()
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    while (std::chrono::steady_clock::now() < until)
        g_main_context_iteration(nullptr, FALSE) || (g_usleep(10 * 1000), true);
}

TEST(SessionLockMonitor, FollowsTheLoginSessionsLockState)
{
    // Shuts logging down before the process exits: its thread pool otherwise
    // waits for ever at exit once GLib's threads are gone.
    log4cplus::Initializer logging;
    constexpr const char* session = "/org/freedesktop/login1/session/c7";
    constexpr const char* sessionIface = "org.freedesktop.login1.Session";
    PrivateSystemBus bus;
    std::vector<int> events;
    ::setenv("XDG_SESSION_ID", "c7", 1);

    // A bus without logind: no events, and start says so.
    {
        yul::SessionLockMonitor monitor([&](int code) { events.push_back(code); });
        EXPECT_FALSE(monitor.start());
    }

    ASSERT_TRUE(bus.startLogind());
    bus.logind("/org/freedesktop/login1", "org.freedesktop.DBus.Mock", "AddSession",
               g_variant_new("(ssusb)", "c7", "seat0", static_cast<guint32>(getuid()), "tester", TRUE));
    yul::SessionLockMonitor monitor([&](int code) { events.push_back(code); });
    ASSERT_TRUE(monitor.start());

    // The locker sets the hint; a Lock signal of the same lock is not a second event.
    bus.logind(session, sessionIface, "SetLockedHint", g_variant_new("(b)", TRUE));
    ASSERT_TRUE(waitForEvents(events, 1));
    bus.logind(session, sessionIface, "Lock", nullptr);
    settle();
    EXPECT_EQ(events, (std::vector<int>{yul::SessionLockMonitor::kSessionLock}));

    // An Unlock signal alone unlocks; the hint following it adds nothing.
    bus.logind(session, sessionIface, "Unlock", nullptr);
    ASSERT_TRUE(waitForEvents(events, 2));
    bus.logind(session, sessionIface, "SetLockedHint", g_variant_new("(b)", FALSE));
    settle();
    EXPECT_EQ(events, (std::vector<int>{yul::SessionLockMonitor::kSessionLock,
                                        yul::SessionLockMonitor::kSessionUnlock}));
    monitor.stop();

    // Without $XDG_SESSION_ID the session of our pid is asked for.
    ::unsetenv("XDG_SESSION_ID");
    bus.logind("/org/freedesktop/login1", "org.freedesktop.DBus.Mock", "AddMethod",
               g_variant_new("(sssss)", "org.freedesktop.login1.Manager", "GetSessionByPID", "u", "o",
                             "ret = '/org/freedesktop/login1/session/c7'"));
    events.clear();
    yul::SessionLockMonitor byPid([&](int code) { events.push_back(code); });
    ASSERT_TRUE(byPid.start());
    bus.logind(session, sessionIface, "Lock", nullptr);
    ASSERT_TRUE(waitForEvents(events, 1));
    EXPECT_EQ(events.front(), yul::SessionLockMonitor::kSessionLock);
}

} // namespace
