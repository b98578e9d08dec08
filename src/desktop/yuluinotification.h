#pragma once

#include "agent/iyuluinotification.h"
#include "desktop/yulstringtable.h"

#include <log4cplus/logger.h>

#include <memory>

namespace yul {

class YulUiNotificationImpl;

// The agent's user notifications: every call formats its text on the calling
// thread and posts one task to the user-interface thread, which must already
// exist (win::ui::Application::instance on the main thread).
class YulUiNotification : public IYulUiNotification {
public:
    YulUiNotification();
    // With another string table (tests).
    explicit YulUiNotification(YulStringTable table);
    ~YulUiNotification() override;

    void showNotification(int kind, const std::string& name) override;
    void openProgress(const std::string& key, int unused, const std::string& name) override;
    void setProgressRange(const std::string& key, int64_t minimum, int64_t maximum) override;
    void setProgress(const std::string& key, int64_t position) override;
    void closeProgress(const std::string& key) override;
    void showAlert(int kind, const std::string& text, ALERT_TYPE type) override;

    log4cplus::Logger& logger() { return m_logger; }

private:
    log4cplus::Logger m_logger;
    std::unique_ptr<YulUiNotificationImpl> m_impl;
};

} // namespace yul
