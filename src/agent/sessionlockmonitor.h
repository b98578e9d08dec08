#pragma once

#include <functional>
#include <memory>

namespace yul {

// Tells when the user's desktop session is locked and unlocked, as the session
// change codes of the session notifier: kSessionLock and kSessionUnlock. Runs on
// the thread whose main loop is the default one (the UI thread): events are
// delivered there, in order, one per change of state.
//
// On Linux the session is systemd-logind's session of this process
// ($XDG_SESSION_ID, else the session of our pid) on the system bus; its
// LockedHint property and its Lock/Unlock signals are the events. Without a
// system bus or logind there are no events.
//
// On Windows a message-only window of the window library is registered for this
// session's change notifications (WTSRegisterSessionNotification); the session
// manager posts WM_WTSSESSION_CHANGE to it and the lock and unlock codes are
// passed on as they come, other codes are ignored.
class SessionLockMonitor {
public:
    static constexpr int kSessionLock = 7;
    static constexpr int kSessionUnlock = 8;

    using Handler = std::function<void(int code)>;

    explicit SessionLockMonitor(Handler handler);
    ~SessionLockMonitor();
    SessionLockMonitor(const SessionLockMonitor&) = delete;
    SessionLockMonitor& operator=(const SessionLockMonitor&) = delete;

    // Starts watching; false (logged at DEBUG) when the session cannot be watched.
    bool start();
    void stop();

    class Impl;

private:
    std::unique_ptr<Impl> m_impl;
};

} // namespace yul
