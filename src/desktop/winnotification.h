#pragma once

#include <log4cplus/logger.h>

#include <memory>
#include <string>

namespace yul {

// Desktop balloons, used on the user-interface thread only.
//
// On Windows the system's user-notification object (IUserNotification2),
// created at the first balloon and kept: the balloon has the program's icon 101
// and the product name as its tooltip, and show returns when it ends (the
// object runs its own message loop meanwhile, so posted tasks still run). Where
// the system has no such object (wine), the balloon is shown from a
// notification-area icon of our own instead and show returns at once.
//
// On Linux a freedesktop notification through libnotify: the application
// name and the summary are the product name, the text is the body, with the
// product icon; show returns at once.
class WinNotification {
public:
    WinNotification();
    ~WinNotification();
    WinNotification(const WinNotification&) = delete;
    WinNotification& operator=(const WinNotification&) = delete;

    // Shows one balloon. A notification service or object that cannot be had
    // is tried again at the next balloon.
    void show(const std::string& title, const std::string& text);

    struct Native;

private:
    log4cplus::Logger m_logger;
    std::unique_ptr<Native> m_native;
};

} // namespace yul
