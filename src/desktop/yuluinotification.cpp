/*
 * Forwards each IYulUiNotification call unchanged to a YulUiNotificationImpl, which the
 * constructor creates with this object as its owner so the impl can log through logger();
 * openProgress drops its int argument.
 */
#include "desktop/yuluinotification.h"

#include "desktop/yuluinotificationimpl.h"

namespace yul {

// The default uses the built-in string table, with the deployment's support address.
YulUiNotification::YulUiNotification() : YulUiNotification(YulStringTable::builtIn()) {}

// m_logger is declared before m_impl, so it is initialized before the impl that logs through it is
// made.
YulUiNotification::YulUiNotification(YulStringTable table)
    : m_logger(log4cplus::Logger::getInstance("YulUiNotification")),
      m_impl(std::make_unique<YulUiNotificationImpl>(*this, std::move(table))) {}

YulUiNotification::~YulUiNotification() = default;

void YulUiNotification::showNotification(int kind, const std::string& name) { m_impl->showNotification(kind, name); }

void YulUiNotification::openProgress(const std::string& key, int, const std::string& name) {
    m_impl->openProgress(key, name);
}

void YulUiNotification::setProgressRange(const std::string& key, int64_t minimum, int64_t maximum) {
    m_impl->setProgressRange(key, minimum, maximum);
}

void YulUiNotification::setProgress(const std::string& key, int64_t position) { m_impl->setProgress(key, position); }

void YulUiNotification::closeProgress(const std::string& key) { m_impl->closeProgress(key); }

void YulUiNotification::showAlert(int kind, const std::string& text, ALERT_TYPE type) {
    m_impl->showAlert(kind, text, type);
}

} // namespace yul
