#pragma once

#include <boost/nowide/convert.hpp>

#include <windows.h>

#include <chrono>
#include <string>

namespace win {
namespace test {

// A program a test or a test driver starts: "<program>" followed by the
// arguments. It does not outlive the object: one that still runs then is ended
// with exit code 99 and waited for, so that a failed check leaves nothing
// running in the wine prefix.
class StartedProgram {
public:
    explicit StartedProgram(const std::wstring& program, const std::string& arguments = std::string()) {
        std::wstring commandLine = L"\"" + program + L"\"";
        if (!arguments.empty())
            commandLine += L" " + boost::nowide::widen(arguments);
        STARTUPINFOW startup = {};
        startup.cb = sizeof startup;
        if (CreateProcessW(nullptr, &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                           &m_process))
            CloseHandle(m_process.hThread);
        else
            m_startError = GetLastError();
    }
    ~StartedProgram() {
        if (!m_process.hProcess)
            return;
        if (WaitForSingleObject(m_process.hProcess, 0) == WAIT_TIMEOUT) {
            TerminateProcess(m_process.hProcess, 99);
            WaitForSingleObject(m_process.hProcess, 5000);
        }
        CloseHandle(m_process.hProcess);
    }
    StartedProgram(const StartedProgram&) = delete;
    StartedProgram& operator=(const StartedProgram&) = delete;

    bool started() const { return m_process.hProcess != nullptr; }
    // The system's error code when it could not be started.
    DWORD startError() const { return m_startError; }
    DWORD pid() const { return m_process.dwProcessId; }

    // True with its exit code when the program ended within the time.
    bool endsWithin(std::chrono::milliseconds timeout, DWORD& code) const {
        if (!m_process.hProcess ||
            WaitForSingleObject(m_process.hProcess, static_cast<DWORD>(timeout.count())) != WAIT_OBJECT_0)
            return false;
        return GetExitCodeProcess(m_process.hProcess, &code) != FALSE;
    }

    // A visible dialog-class window of the program with that title, other than
    // `except`; null when none shows within the seconds.
    HWND waitForDialog(const wchar_t* title, HWND except = nullptr, int seconds = 60) const {
        for (int i = 0; i < seconds * 50; ++i) {
            for (HWND w = FindWindowExW(nullptr, nullptr, L"#32770", title); w;
                 w = FindWindowExW(nullptr, w, L"#32770", title)) {
                DWORD owner = 0;
                GetWindowThreadProcessId(w, &owner);
                if (w != except && owner == m_process.dwProcessId && IsWindowVisible(w))
                    return w;
            }
            Sleep(20);
        }
        return nullptr;
    }

private:
    PROCESS_INFORMATION m_process = {};
    DWORD m_startError = 0;
};

// A window's text (UTF-8), asked of the window itself: GetWindowTextW does not
// ask the controls of another program.
inline std::string windowText(HWND window) {
    const LRESULT length = SendMessageW(window, WM_GETTEXTLENGTH, 0, 0);
    std::wstring text(static_cast<size_t>(length) + 1, L'\0');
    text.resize(static_cast<size_t>(
        SendMessageW(window, WM_GETTEXT, static_cast<WPARAM>(length + 1), reinterpret_cast<LPARAM>(&text[0]))));
    return boost::nowide::narrow(text);
}

} // namespace test
} // namespace win
