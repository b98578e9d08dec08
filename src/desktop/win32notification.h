#pragma once

#include "agent/iyuluinotification.h"
#include "desktop/progressdialog.h"
#include "desktop/winnotification.h"

#include <log4cplus/logger.h>

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>

namespace yul {

// What the user sees, kept on the user-interface thread: the progress dialog
// of each key and the balloon sender. Only tasks on that thread call it.
class Win32Notification {
public:
    Win32Notification();
    ~Win32Notification();

    // Creates and shows the key's dialog unless the key already has one.
    void openProgress(const std::string& key, const std::string& text);
    void setProgressRange(const std::string& key, int64_t minimum, int64_t maximum);
    void setProgress(const std::string& key, int64_t position);
    void closeProgress(const std::string& key);
    void closeAll();
    void showBalloon(const std::string& title, const std::string& text);
    void showAlert(const std::string& text, IYulUiNotification::ALERT_TYPE type);

    // The key's dialog, or null.
    ProgressDialog* progress(const std::string& key) const;

    // The message-box icon flag of an alert type.
    static uint32_t alertFlags(IYulUiNotification::ALERT_TYPE type);

    // At most this many message boxes are on the screen at once.
    static constexpr size_t kMaxOpenAlerts = 3;
    // Message boxes on the screen now.
    size_t openAlerts() const { return m_openAlerts->size(); }

private:
    log4cplus::Logger m_logger;
    std::map<std::string, std::unique_ptr<ProgressDialog>> m_progress;
    WinNotification m_balloon;
    // Type and text of each message box on the screen; shared with the boxes,
    // which may outlive this object.
    std::shared_ptr<std::set<std::string>> m_openAlerts;
};

} // namespace yul
