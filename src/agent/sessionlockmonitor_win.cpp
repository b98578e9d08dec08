#include "agent/sessionlockmonitor.h"

#include "win/ui/application.h"
#include "win/ui/messagewindow.h"

#include <windows.h>
#include <wtsapi32.h>

#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

#include <exception>

namespace yul {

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
        // The session manager posts its changes to a window of ours, so they
        // arrive on this thread's message loop like every other user-interface
        // event.
        win::ui::MessageHandlers handlers;
        handlers.add(WM_WTSSESSION_CHANGE, [this](win::ui::BaseWindow*, win::ui::MessageParam code,
                                                  win::ui::MessageData) -> win::ui::MessageResult {
            changed(static_cast<int>(code));
            return 0;
        });
        m_window = win::ui::createMessageWindow(std::move(handlers));
        if (!m_window) {
            LOG4CPLUS_DEBUG(m_logger, "No window for session notifications, running without session events");
            return false;
        }
        HWND hwnd = static_cast<HWND>(m_window->hwnd());
        // Only this session's changes: another user's lock is none of ours.
        if (!WTSRegisterSessionNotification(hwnd, NOTIFY_FOR_THIS_SESSION)) {
            LOG4CPLUS_DEBUG_FMT(m_logger, "Cannot register for session notifications (error %lu), running without "
                                "session events", GetLastError());
            m_window->destroy();
            m_window = nullptr;
            return false;
        }
        LOG4CPLUS_DEBUG(m_logger, "Watching this session's lock and unlock");
        return true;
    }

    void stop()
    {
        if (!m_window)
            return;
        if (HWND hwnd = static_cast<HWND>(m_window->hwnd()))
            WTSUnRegisterSessionNotification(hwnd);
        m_window->destroy();
        m_window = nullptr;
    }

private:
    // Connects, disconnects, log-ons and remote control say nothing about the
    // lock: only the lock and unlock codes are passed on.
    void changed(int code)
    {
        if (code != kSessionLock && code != kSessionUnlock)
            return;
        try {
            m_handler(code);
        } catch (const std::exception& e) {
            LOG4CPLUS_ERROR_FMT(m_logger, "Session event handler failed: %s", e.what());
        }
    }

    log4cplus::Logger m_logger;
    Handler m_handler;
    win::ui::MessageWindow* m_window = nullptr; // destroyed by stop()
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
