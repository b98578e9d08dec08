#pragma once

#include <log4cplus/logger.h>

#include <cstdint>
#include <memory>

namespace win {
namespace ui {
class MessageWindow;
}
} // namespace win

namespace yul {

class SessionLockMonitor;
class YulIpcController;

// Hands the desktop session's lock and unlock to the controller. Lives on the
// main (user-interface) thread: a hidden message window answers the session
// change message, code 7 (lock) with onSessionLock and code 8 (unlock) with
// onSessionUnlock; other codes are ignored. Both controller calls only queue
// work on the controller's own thread.
class YulSessionNotifier {
public:
    // WM_WTSSESSION_CHANGE, WTS_SESSION_LOCK and WTS_SESSION_UNLOCK (named apart
    // from the Windows headers' macros of those names).
    static constexpr uint32_t kSessionChangeMessage = 0x02B1;
    static constexpr int kSessionLock = 7;
    static constexpr int kSessionUnlock = 8;

    // Creates the message window; win::ui::Application must exist on this thread.
    explicit YulSessionNotifier(YulIpcController& controller);
    // Unregisters and destroys the window.
    ~YulSessionNotifier();

    YulSessionNotifier(const YulSessionNotifier&) = delete;
    YulSessionNotifier& operator=(const YulSessionNotifier&) = delete;

    // Starts delivering the session's lock changes to the window; false when
    // the session cannot be watched (the agent then runs without them).
    bool registerNotification();
    void unregisterNotification();

    // Null when the window could not be created.
    win::ui::MessageWindow* window() { return m_window; }

private:
    log4cplus::Logger m_logger;
    YulIpcController* m_controller; // not owned
    win::ui::MessageWindow* m_window = nullptr;
    std::unique_ptr<SessionLockMonitor> m_monitor;
};

} // namespace yul
