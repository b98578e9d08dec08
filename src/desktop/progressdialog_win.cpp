#include "desktop/progressdialog.h"

#include "win/ui/dialogwindow.h"

#include <windows.h>
#include <shobjidl.h>

#include <algorithm>

namespace yul {

// Dialog 103 is a resource compiled into the program.
void ProgressDialog::registerTemplate() {}

void ProgressDialog::setTaskbarState(TaskbarState state) {
    if (!m_taskbar || !m_window || !m_window->hwnd())
        return;
    static_cast<ITaskbarList3*>(m_taskbar)->SetProgressState(
        static_cast<HWND>(m_window->hwnd()), state == TaskbarState::Indeterminate ? TBPF_INDETERMINATE : TBPF_NORMAL);
}

void ProgressDialog::setTaskbarValue(int64_t completed, int64_t total) {
    if (!m_taskbar || !m_window || !m_window->hwnd())
        return;
    // The interface counts unsigned: a negative position is no progress.
    static_cast<ITaskbarList3*>(m_taskbar)->SetProgressValue(static_cast<HWND>(m_window->hwnd()),
                                                             static_cast<ULONGLONG>(std::max<int64_t>(completed, 0)),
                                                             static_cast<ULONGLONG>(std::max<int64_t>(total, 0)));
}

} // namespace yul
