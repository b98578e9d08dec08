// The window library first: its message names are macros once the Windows
// headers (which Boost.Asio brings) are in.
#include "win/ui/application.h"
#include "win/ui/messagewindow.h"

#include "agent/yulsessionnotifier.h"

#include "agent/sessionlockmonitor.h"
#include "agent/yulipccontroller.h"

#include <log4cplus/loggingmacros.h>

#include <exception>

namespace yul {

// The monitor's code is passed on unchanged as the message parameter and compared here against
// kSessionLock and kSessionUnlock, so both classes must agree on the values.
static_assert(YulSessionNotifier::kSessionLock == SessionLockMonitor::kSessionLock &&
                  YulSessionNotifier::kSessionUnlock == SessionLockMonitor::kSessionUnlock,
              "the monitor speaks the session change codes");

YulSessionNotifier::YulSessionNotifier(YulIpcController& controller)
    : m_logger(log4cplus::Logger::getInstance("YulSessionNotifier")), m_controller(&controller)
{
    win::ui::MessageHandlers handlers;
    // The handler runs on the window's thread. Codes other than lock and unlock fall through with
    // no call, and any std::exception from the controller is logged instead of escaping the
    // message handler.
    handlers.add(kSessionChangeMessage, [this](win::ui::BaseWindow*, win::ui::MessageParam code, win::ui::MessageData) {
        try {
            if (code == kSessionLock)
                m_controller->onSessionLock();
            else if (code == kSessionUnlock)
                m_controller->onSessionUnlock();
        } catch (const std::exception& e) {
            LOG4CPLUS_ERROR_FMT(m_logger, "Session change %d not handled: %s", static_cast<int>(code), e.what());
        }
        return win::ui::MessageResult(0);
    });
    m_window = win::ui::createMessageWindow(std::move(handlers));
    if (!m_window)
        LOG4CPLUS_ERROR(m_logger, "Failed to create the session notification window");
}

YulSessionNotifier::~YulSessionNotifier()
{
    // Stopping the monitor first removes its callback, which sends to m_window, before that window
    // is destroyed.
    unregisterNotification();
    if (m_window)
        m_window->destroy();
}

bool YulSessionNotifier::registerNotification()
{
    if (!m_window)
        return false;
    m_monitor = std::make_unique<SessionLockMonitor>([this](int code) {
        if (m_window)
            m_window->send(kSessionChangeMessage, static_cast<win::ui::MessageParam>(code));
    });
    if (m_monitor->start())
        return true;
    // A monitor that failed to start is dropped, so unregisterNotification finds nothing to stop
    // and a later registerNotification can try again.
    m_monitor.reset();
    return false;
}

void YulSessionNotifier::unregisterNotification()
{
    if (!m_monitor)
        return;
    m_monitor->stop();
    m_monitor.reset();
}

} // namespace yul
