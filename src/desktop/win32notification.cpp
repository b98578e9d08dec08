/*
 * Carries out user-interface work on its own thread: progress dialogs are owned in a map by caller
 * key, balloons go to one WinNotification, and alerts become message boxes. A key has at most one
 * dialog, set and close calls on a key without one are ignored, and the destructor closes any
 * dialogs still open. Alerts are keyed by type and text in a set shared with each box's close
 * callback, which limits both duplicates and the number on screen.
 */
#include "desktop/win32notification.h"

#include "desktop/alertbox.h"
#include "desktop/yulstringtable.h"
#include "win/ui/messagebox.h"

#include <log4cplus/loggingmacros.h>

#include <exception>

namespace yul {

namespace {

// The first line of an alert, fit for one log line: its file name comes from
// the web page.
std::string firstLineForLog(const std::string& text) {
    // find gives npos when there is no newline, and substr then keeps the whole text; control
    // characters such as a tab become '?', so "a\tb\nc" logs as "a?b".
    std::string line = text.substr(0, text.find('\n'));
    for (char& c : line)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = '?';
    return line;
}

} // namespace

Win32Notification::Win32Notification()
    : m_logger(log4cplus::Logger::getInstance("Win32Notification")),
      m_openAlerts(std::make_shared<std::set<std::string>>()) {}

Win32Notification::~Win32Notification() { closeAll(); }

void Win32Notification::openProgress(const std::string& key, const std::string& text) {
    if (m_progress.count(key))
        return;
    try {
        auto dialog = std::make_unique<ProgressDialog>(text);
        // Taken before the move, which leaves dialog empty; if construction throws, nothing is
        // stored and the key stays free.
        ProgressDialog* shown = dialog.get();
        m_progress.emplace(key, std::move(dialog));
        shown->show();
    } catch (const std::exception& e) {
        LOG4CPLUS_ERROR_FMT(m_logger, "Failed to open progress dialog: %s", e.what());
    }
}

void Win32Notification::setProgressRange(const std::string& key, int64_t minimum, int64_t maximum) {
    if (ProgressDialog* dialog = progress(key))
        dialog->setRange(minimum, maximum);
}

void Win32Notification::setProgress(const std::string& key, int64_t position) {
    if (ProgressDialog* dialog = progress(key))
        dialog->setPosition(position);
}

void Win32Notification::closeProgress(const std::string& key) {
    auto it = m_progress.find(key);
    if (it == m_progress.end())
        return;
    it->second->close();
    m_progress.erase(it);
}

void Win32Notification::closeAll() {
    for (auto& entry : m_progress)
        entry.second->close();
    m_progress.clear();
}

void Win32Notification::showBalloon(const std::string& title, const std::string& text) { m_balloon.show(title, text); }

uint32_t Win32Notification::alertFlags(IYulUiNotification::ALERT_TYPE type) {
    switch (type) {
    case IYulUiNotification::ALERT_WARNING:
        return win::ui::MB_ICONWARNING;
    case IYulUiNotification::ALERT_INFORMATION:
        return win::ui::MB_ICONINFORMATION;
    case IYulUiNotification::ALERT_ERROR:
        return win::ui::MB_ICONERROR;
    }
    // Reached only for a value outside the listed cases, giving a box with no icon.
    return win::ui::MB_OK;
}

void Win32Notification::showAlert(const std::string& text, IYulUiNotification::ALERT_TYPE type) {
    // A page can ask for alerts as fast as it likes; the user's screen must
    // not fill with boxes: one of each text, and only a few in all.
    const std::string key = std::to_string(static_cast<int>(type)) + ":" + text;
    if (m_openAlerts->count(key)) {
        LOG4CPLUS_INFO_FMT(m_logger, "Alert already on screen, not shown again: %s", firstLineForLog(text).c_str());
        return;
    }
    // With three boxes open, a fourth distinct alert is dropped and logged with the count 3.
    if (m_openAlerts->size() >= kMaxOpenAlerts) {
        LOG4CPLUS_WARN_FMT(m_logger, "%u alerts on screen, not shown: %s", static_cast<unsigned>(m_openAlerts->size()),
                           firstLineForLog(text).c_str());
        return;
    }
    // Counted before it shows: a box may be answered before show returns.
    const auto open = m_openAlerts;
    open->insert(key);
    // When show reports failure the key is erased here so it does not block later alerts; erasing
    // a key that is already gone does nothing.
    if (!AlertBox::show(text, kProductDisplayName, win::ui::MB_OK | alertFlags(type), [open, key] { open->erase(key); }))
        open->erase(key);
}

ProgressDialog* Win32Notification::progress(const std::string& key) const {
    auto it = m_progress.find(key);
    return it == m_progress.end() ? nullptr : it->second.get();
}

} // namespace yul
