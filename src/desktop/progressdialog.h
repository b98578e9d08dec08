#pragma once

#include <log4cplus/logger.h>

#include <cstdint>
#include <string>

namespace win {
namespace ui {
class DialogWindow;
}
} // namespace win

namespace yul {

// The progress dialog shown while one document opens: its text and a bar
// that pulses until the size is known, then shows the share received, and the
// same on the dialog's taskbar button where the system has taskbar progress
// (Windows). The user cannot close it. Lives on the user-interface thread;
// without a window (no display, no dialog template) it logs what it would show.
class ProgressDialog {
public:
    static constexpr uint16_t kTemplateId = 103;
    static constexpr int kProgressBarId = 1001;
    static constexpr int kTextId = 1002;
    // Sent to the dialog to make it destroy its window.
    static constexpr uint32_t kCloseMessage = 0x8001;  // WM_APP + 1
    static constexpr int64_t kBarMaximum = 2147483647;

    explicit ProgressDialog(const std::string& text);
    ~ProgressDialog();
    ProgressDialog(const ProgressDialog&) = delete;
    ProgressDialog& operator=(const ProgressDialog&) = delete;

    void show();
    // Leaves the marquee for a bar over [minimum, maximum].
    void setRange(int64_t minimum, int64_t maximum);
    void setPosition(int64_t position);
    // Destroys the window; the object stays until deleted.
    void close();

    win::ui::DialogWindow* window() const { return m_window; }
    // The window's taskbar interface (ITaskbarList3), null without one and
    // once the window is closed.
    void* taskbar() const { return m_taskbar; }
    const std::string& text() const { return m_text; }
    double scale() const { return m_scale; }

    // The divisor that brings a 64-bit span into the bar's 32-bit range.
    static double scaleFor(int64_t minimum, int64_t maximum);
    // value / scale, truncated, kept within the bar's 32-bit range.
    static int32_t toBar(int64_t value, double scale);
    // Makes dialog template 103 known to the window library (on Windows it is
    // a resource of the program and nothing needs doing).
    static void registerTemplate();

private:
    enum class TaskbarState { Indeterminate, Normal };
    // The taskbar button's progress; nothing without a taskbar interface.
    void setTaskbarState(TaskbarState state);
    void setTaskbarValue(int64_t completed, int64_t total);

    log4cplus::Logger m_logger;
    win::ui::DialogWindow* m_window = nullptr;
    void* m_taskbar = nullptr;
    std::string m_text;
    int64_t m_maximum = 0;
    int64_t m_minimum = 0;
    double m_scale = 1.0;
};

} // namespace yul
