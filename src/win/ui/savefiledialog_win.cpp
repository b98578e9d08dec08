#include "win/ui/filedialog.h"

#include <windows.h>
#include <commdlg.h>

#include <boost/nowide/convert.hpp>
#include <log4cplus/loggingmacros.h>

#include <algorithm>
#include <string>

namespace win {
namespace ui {

namespace {

// The capacity of the chosen name, terminating NUL included.
constexpr DWORD kNameCapacity = 260;

} // namespace

bool SaveFileDialog::show() {
    wchar_t name[kNameCapacity] = {};
    if (!m_initialName.empty()) {
        std::wstring initial = boost::nowide::widen(m_initialName);
        std::copy_n(initial.begin(), std::min<size_t>(initial.size(), kNameCapacity - 1), name);
    }
    // The filter's pairs end with one more NUL.
    std::wstring filter = boost::nowide::widen(m_filter);
    if (!filter.empty() && filter.back() != L'\0')
        filter.push_back(L'\0');
    const std::wstring title = boost::nowide::widen(m_title);
    const std::wstring extension = boost::nowide::widen(m_defaultExtension);

    OPENFILENAMEW request = {};
    request.lStructSize = sizeof request;
    request.hwndOwner = static_cast<HWND>(m_owner);
    request.lpstrFilter = filter.empty() ? nullptr : filter.c_str();
    request.nFilterIndex = 0;
    request.lpstrFile = name;
    request.nMaxFile = kNameCapacity;
    request.Flags = m_flags;
    request.lpstrTitle = title.c_str();
    request.lpstrDefExt = extension.c_str();

    if (!GetSaveFileNameW(&request)) {
        // Zero: the user cancelled; anything else is a failure of the dialog.
        if (DWORD error = CommDlgExtendedError())
            LOG4CPLUS_ERROR_FMT(m_logger, "The save dialog failed (error %lu)", error);
        return false;
    }
    m_fileName = boost::nowide::narrow(name);
    return true;
}

} // namespace ui
} // namespace win
