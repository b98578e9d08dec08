#include "logging/logoutputs.h"

#include "common/ownerdacl_win.h"
#include "common/widepath_win.h"

// Before the logging library's headers, whose own inclusion of windows.h
// leaves out the code-page functions (NONLS).
#include <windows.h>

#include <log4cplus/nteventlogappender.h>

#include <vector>

namespace yul {

namespace {

// The text in the ANSI code page when it converts without loss; empty otherwise.
std::string inAnsiCodePage(const std::wstring& text) {
    if (text.empty())
        return std::string();
    BOOL lossy = FALSE;
    const int size = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, text.c_str(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, &lossy);
    if (size <= 0 || lossy)
        return std::string();
    std::string out(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, text.c_str(), static_cast<int>(text.size()), &out[0], size,
                        nullptr, &lossy);
    return lossy ? std::string() : out;
}

std::wstring shortForm(const std::wstring& path) {
    const DWORD size = GetShortPathNameW(path.c_str(), nullptr, 0);
    if (size == 0)
        return std::wstring();
    std::vector<wchar_t> buffer(size + 1);
    const DWORD written = GetShortPathNameW(path.c_str(), buffer.data(), static_cast<DWORD>(buffer.size()));
    return written > 0 && written < buffer.size() ? std::wstring(buffer.data(), written) : std::wstring();
}

} // namespace

log4cplus::SharedAppenderPtr LogOutputs::systemLog(const std::string& applicationName, const std::string& logName) {
    return log4cplus::SharedAppenderPtr(new log4cplus::NTEventLogAppender("", logName, applicationName));
}

bool LogOutputs::createPrivateFolder(const boost::filesystem::path& folder) {
    const std::wstring name = widePath(folder);
    return CreateDirectoryW(name.c_str(), nullptr) && OwnerDacl::applyTo(name, true);
}

std::string LogOutputs::openableName(const boost::filesystem::path& file) {
    const std::wstring wide = file.wstring();
    std::string name = inAnsiCodePage(wide);
    if (!name.empty())
        return name;
    // The file may not exist yet; its folder does, and the file's own name is
    // tried as it is.
    const std::wstring folder = shortForm(file.parent_path().wstring());
    if (folder.empty())
        return std::string();
    return inAnsiCodePage(folder + L"\\" + file.filename().wstring());
}

} // namespace yul
