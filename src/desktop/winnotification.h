#pragma once

#include <log4cplus/logger.h>

#include <string>

namespace yul {

// Desktop balloons. On Linux a freedesktop notification through libnotify:
// the application name and the summary are the product name, the text is the
// body, with the product icon. Used on the user-interface thread only.
class WinNotification {
public:
    WinNotification();
    ~WinNotification();
    WinNotification(const WinNotification&) = delete;
    WinNotification& operator=(const WinNotification&) = delete;

    // Shows one balloon and returns at once. A notification service that
    // cannot be reached is tried again at the next balloon.
    void show(const std::string& title, const std::string& text);

private:
    log4cplus::Logger m_logger;
    bool m_created = false;
};

} // namespace yul
