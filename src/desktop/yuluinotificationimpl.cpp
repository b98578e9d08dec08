/*
 * Formats notification texts from the string table on the caller's thread and posts each visible
 * effect as a task to Application's user-interface thread. Every task captures its own copy of the
 * shared Win32Notification pointer, so the dialogs outlive this object until the queued tasks have
 * run. Both composed messages pass through toShow: a composition error is logged with its code and
 * nothing is posted.
 */
#include "desktop/yuluinotificationimpl.h"

#include "common/utf8text.h"
#include "desktop/win32notification.h"
#include "desktop/yulnotificationkinds.h"
#include "desktop/yuluinotification.h"
#include "win/ui/application.h"

#include <log4cplus/loggingmacros.h>

namespace yul {

using win::ui::Application;

YulUiNotificationImpl::YulUiNotificationImpl(YulUiNotification& owner, YulStringTable table)
    : m_owner(owner), m_table(std::move(table)), m_ui(std::make_shared<Win32Notification>()) {}

YulUiNotificationImpl::~YulUiNotificationImpl() {
    // Dialogs still open go away on the thread that owns them.
    Application::instance().post([ui = std::move(m_ui)] { ui->closeAll(); });
}

// An error takes precedence over known: a message with an error code is logged with failureFormat
// (one %08x) through the owner's logger and dropped; otherwise only a known kind is shown.
bool YulUiNotificationImpl::toShow(const YulComposedMessage& message, const char* failureFormat) {
    if (message.error) {
        LOG4CPLUS_ERROR_FMT(m_owner.logger(), failureFormat, message.error);
        return false;
    }
    return message.known;
}

void YulUiNotificationImpl::showNotification(int kind, const std::string& name) {
    YulComposedMessage message = YulNotificationKinds::composeNotification(m_table, kind, name);
    if (!toShow(message, "Failed to notify, ATL error:%08x"))
        return;
    Application::instance().post(
        [ui = m_ui, text = std::move(message.text)] { ui->showBalloon(kProductDisplayName, text); });
}

void YulUiNotificationImpl::openProgress(const std::string& key, const std::string& name) {
    std::string text;
    // The name is sanitized before formatting; a nonzero return is the format error code, and then
    // nothing is posted for this key.
    if (uint32_t error = m_table.format(IDS_PROGRESS_OPENING, Utf8Text::sanitize(name), text)) {
        LOG4CPLUS_ERROR_FMT(m_owner.logger(), "Failed to open progress, ATL error:%08x", error);
        return;
    }
    Application::instance().post([ui = m_ui, key, text = std::move(text)] { ui->openProgress(key, text); });
}

// Range, position and close carry no text, so they are posted without formatting and without
// checking that the key was opened.
void YulUiNotificationImpl::setProgressRange(const std::string& key, int64_t minimum, int64_t maximum) {
    Application::instance().post([ui = m_ui, key, minimum, maximum] { ui->setProgressRange(key, minimum, maximum); });
}

void YulUiNotificationImpl::setProgress(const std::string& key, int64_t position) {
    Application::instance().post([ui = m_ui, key, position] { ui->setProgress(key, position); });
}

void YulUiNotificationImpl::closeProgress(const std::string& key) {
    Application::instance().post([ui = m_ui, key] { ui->closeProgress(key); });
}

void YulUiNotificationImpl::showAlert(int kind, const std::string& text, IYulUiNotification::ALERT_TYPE type) {
    YulComposedMessage message = YulNotificationKinds::composeAlert(m_table, kind, text);
    if (!toShow(message, "Failed to show alert, ATL error:%08x"))
        return;
    Application::instance().post([ui = m_ui, text = std::move(message.text), type] { ui->showAlert(text, type); });
}

} // namespace yul
