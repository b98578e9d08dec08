#pragma once

#include "agent/iyuluinotification.h"
#include "desktop/yulstringtable.h"

#include <cstdint>
#include <memory>
#include <string>

namespace yul {

class Win32Notification;
class YulUiNotification;
struct YulComposedMessage;

// Does the work of YulUiNotification: texts on the calling thread, everything
// visible in tasks on the user-interface thread. The user-interface state is
// shared with the pending tasks, so that a task that runs after this object
// is gone still finds it; its last holder lets go of it on that thread.
class YulUiNotificationImpl {
public:
    YulUiNotificationImpl(YulUiNotification& owner, YulStringTable table);
    ~YulUiNotificationImpl();

    void showNotification(int kind, const std::string& name);
    void openProgress(const std::string& key, const std::string& name);
    void setProgressRange(const std::string& key, int64_t minimum, int64_t maximum);
    void setProgress(const std::string& key, int64_t position);
    void closeProgress(const std::string& key);
    void showAlert(int kind, const std::string& text, IYulUiNotification::ALERT_TYPE type);

private:
    // False when the message is not to be shown; a text that could not be had is logged.
    bool toShow(const YulComposedMessage& message, const char* failureFormat);

    YulUiNotification& m_owner;
    YulStringTable m_table;
    std::shared_ptr<Win32Notification> m_ui;
};

} // namespace yul
