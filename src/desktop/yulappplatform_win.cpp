// The launcher's desktop on Windows: the shell's file associations and
// ShellExecuteExW, the started process's top-level windows, and the Running
// Object Table for open documents.
#include "desktop/yulappplatform.h"

#include "desktop/isknownappextension.h"
#include "desktop/runningdocumentprobe.h"

#include <boost/nowide/convert.hpp>
#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

#include <windows.h>
#include <objbase.h>
#include <psapi.h>
#include <shellapi.h>
#include <shlwapi.h>

#include <mutex>

namespace yul {

namespace {

const DWORD kInputIdleWaitMs = 2000;
const DWORD kModuleNameChars = 2048;

BOOL CALLBACK keepWindowOf(HWND window, LPARAM param)
{
    auto* search = reinterpret_cast<std::pair<DWORD, std::vector<IYulAppPlatform::Window>*>*>(param);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner == search->first)
        search->second->push_back(reinterpret_cast<IYulAppPlatform::Window>(window));
    return TRUE;
}

class YulAppPlatformWin : public IYulAppPlatform {
public:
    YulAppPlatformWin() : logger_(log4cplus::Logger::getInstance("YulAppPlatformWin")) {}

    void prepareLauncherThread() override
    {
        // Once per process, on the thread that makes the first launcher; the
        // answer does not matter (a thread already in an apartment keeps it).
        static std::once_flag once;
        std::call_once(once, [] { CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE); });
    }

    bool friendlyAppName(const std::string& extension, std::string& name) override
    {
        const std::wstring ext = boost::nowide::widen(extension);
        DWORD length = 0;
        // The first call only tells the length; any other answer means no name.
        if (AssocQueryStringW(0, ASSOCSTR_FRIENDLYAPPNAME, ext.c_str(), nullptr, nullptr, &length) != S_FALSE)
            return false;
        std::wstring buffer(length + 1, L'\0');
        if (FAILED(AssocQueryStringW(0, ASSOCSTR_FRIENDLYAPPNAME, ext.c_str(), nullptr, &buffer[0], &length)))
            return false;
        buffer.resize(wcsnlen(buffer.c_str(), buffer.size()));
        name = boost::nowide::narrow(buffer);
        return true;
    }

    Start start(const boost::filesystem::path& document) override
    {
        Start result;
        SHELLEXECUTEINFOW request{};
        request.cbSize = sizeof request;
        // No error box of the shell's own: it would be modal on the caller's
        // (the controller's) thread until the user closed it. A failed start
        // comes back as the shell's error code and the agent tells the user.
        request.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI;
        request.hwnd = nullptr;
        request.lpVerb = nullptr; // the association's default verb
        request.lpFile = document.c_str();
        request.lpParameters = nullptr;
        request.lpDirectory = nullptr;
        request.nShow = SW_SHOWNORMAL;
        if (!ShellExecuteExW(&request)) {
            // The shell's own small error code, as the request carries it back.
            result.errorCode = static_cast<int>(reinterpret_cast<INT_PTR>(request.hInstApp));
            return result;
        }
        result.started = true;
        if (!request.hProcess)
            return result; // handed to a running program: no process of ours to follow
        WaitForInputIdle(request.hProcess, kInputIdleWaitMs);
        wchar_t module[kModuleNameChars] = {};
        if (GetModuleFileNameExW(request.hProcess, nullptr, module, kModuleNameChars) > 0)
            result.executable = boost::nowide::narrow(module);
        result.pid = static_cast<int>(GetProcessId(request.hProcess));
        CloseHandle(request.hProcess);
        if (result.pid == 0)
            LOG4CPLUS_DEBUG(logger_, "The started application's process id cannot be read");
        return result;
    }

    // The wait for the application happened in start() (input idle); one look
    // at the top-level windows follows it.
    std::vector<Window> waitForWindows(int pid, std::chrono::milliseconds /*timeout*/) override
    {
        std::vector<Window> windows;
        std::pair<DWORD, std::vector<Window>*> search(static_cast<DWORD>(pid), &windows);
        if (!EnumWindows(&keepWindowOf, reinterpret_cast<LPARAM>(&search)))
            windows.clear();
        return windows;
    }

    void activate(Window window) override
    {
        // Minimised and restored, the window comes back in front of the others.
        HWND handle = reinterpret_cast<HWND>(window);
        ShowWindow(handle, SW_MINIMIZE);
        ShowWindow(handle, SW_RESTORE);
    }

    std::unique_ptr<IRunningDocumentProbe> createProbe() override
    {
        return std::unique_ptr<IRunningDocumentProbe>(new RunningDocumentProbe);
    }

private:
    log4cplus::Logger logger_;
};

} // namespace

const std::vector<std::string>& knownAppWords()
{
    // The office-style programs that register their open documents in the
    // Running Object Table.
    static const std::vector<std::string> words{"Word", "Excel", "PowerPoint", "Access", "Paint", "WordPad"};
    return words;
}

std::shared_ptr<IYulAppPlatform> systemAppPlatform()
{
    static std::shared_ptr<IYulAppPlatform> platform = std::make_shared<YulAppPlatformWin>();
    return platform;
}

} // namespace yul
