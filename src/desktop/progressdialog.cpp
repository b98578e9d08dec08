/*
 * Shows one document's opening progress in a dialog. The constructor registers the template,
 * installs the message handlers, creates the dialog and puts the taskbar into indeterminate mode.
 * setRange moves the bar from marquee to a range scaled into 32 bits, and setPosition moves it
 * along. close sends kCloseMessage so the window destroys itself. Without a window, every call
 * logs instead.
 */
#include "desktop/progressdialog.h"

#include "win/ui/application.h"
#include "win/ui/dialogwindow.h"

#include <log4cplus/loggingmacros.h>

#include <cmath>

namespace yul {

using namespace win::ui;

ProgressDialog::ProgressDialog(const std::string& text)
    : m_logger(log4cplus::Logger::getInstance("ProgressDialog")), m_text(text) {
    registerTemplate();
    MessageHandlers handlers;
    handlers.add(WM_INITDIALOG, [this](BaseWindow* window, MessageParam, MessageData) -> MessageResult {
        auto* dialog = static_cast<DialogWindow*>(window);
        dialog->removeCloseCommand();
        dialog->setItemText(kTextId, m_text);
        dialog->setMarquee(kProgressBarId, true);
        dialog->bringToFront();
        return 1;
    });
    // The user cannot close it: only the agent does, when the document is open.
    handlers.add(WM_CLOSE, [](BaseWindow*, MessageParam, MessageData) -> MessageResult { return 0; });
    // The window is destroyed inside its own message handling; close() reaches this by sending the
    // message rather than destroying the window directly.
    handlers.add(kCloseMessage, [](BaseWindow* window, MessageParam, MessageData) -> MessageResult {
        window->destroyWindow();
        return 0;
    });
    m_window = createDialog(kTemplateId, nullptr, std::move(handlers));
    // Without a window no taskbar interface is taken, so m_taskbar stays null and the taskbar
    // calls do nothing.
    if (!m_window) {
        LOG4CPLUS_INFO_FMT(m_logger, "Progress: %s", m_text.c_str());
        return;
    }
    m_taskbar = m_window->taskbar();
    setTaskbarState(TaskbarState::Indeterminate);
}

ProgressDialog::~ProgressDialog() {
    if (m_window)
        m_window->destroy();
}

void ProgressDialog::show() {
    if (m_window)
        m_window->show();
}

// Example: with 0 to 4294967294 the span exceeds kBarMaximum (2147483647), so the scale is 2.0 and
// the ends map to 0 and 2147483647. A smaller span, or an empty or inverted range, keeps the scale
// at 1.
double ProgressDialog::scaleFor(int64_t minimum, int64_t maximum) {
    if (maximum <= minimum)
        return 1.0;
    // Unsigned difference: the span of any two 64-bit values fits without overflow.
    uint64_t span = static_cast<uint64_t>(maximum) - static_cast<uint64_t>(minimum);
    if (span > static_cast<uint64_t>(kBarMaximum))
        return static_cast<double>(span) / static_cast<double>(kBarMaximum);
    return 1.0;
}

int32_t ProgressDialog::toBar(int64_t value, double scale) {
    // A value outside the bar's range (for example a position past an unscaled maximum) is pinned
    // to the int32 limits instead of overflowing the cast.
    double scaled = std::trunc(static_cast<double>(value) / scale);
    if (scaled >= 2147483647.0)
        return 2147483647;
    if (scaled <= -2147483648.0)
        return -2147483647 - 1;
    return static_cast<int32_t>(scaled);
}

void ProgressDialog::setRange(int64_t minimum, int64_t maximum) {
    m_minimum = minimum;
    m_maximum = maximum;
    // The scale is stored so that setPosition divides positions by the same divisor as the range
    // ends.
    m_scale = scaleFor(minimum, maximum);
    if (!m_window) {
        LOG4CPLUS_INFO_FMT(m_logger, "Progress %lld of %lld: %s", 0LL, static_cast<long long>(maximum),
                           m_text.c_str());
        return;
    }
    m_window->setMarquee(kProgressBarId, false);
    m_window->setProgressPosition(kProgressBarId, 0);
    m_window->setProgressRange(kProgressBarId, toBar(minimum, m_scale), toBar(maximum, m_scale));
    setTaskbarState(TaskbarState::Normal);
}

void ProgressDialog::setPosition(int64_t position) {
    if (!m_window) {
        LOG4CPLUS_DEBUG_FMT(m_logger, "Progress %lld of %lld: %s", static_cast<long long>(position),
                            static_cast<long long>(m_maximum), m_text.c_str());
        return;
    }
    m_window->setProgressPosition(kProgressBarId, toBar(position, m_scale));
    // The taskbar gets the unscaled position and maximum, not the bar's scaled values.
    setTaskbarValue(position, m_maximum);
}

void ProgressDialog::close() {
    // The window gives its taskbar interface back as it goes.
    m_taskbar = nullptr;
    if (m_window)
        m_window->send(kCloseMessage);
    else
        LOG4CPLUS_INFO_FMT(m_logger, "Progress closed: %s", m_text.c_str());
}

} // namespace yul
