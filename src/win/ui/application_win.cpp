#include "win/ui/application.h"

#include "win/ui/messagewindow.h"
#include "win/ui/windowprocedure_win.h"

#include <commctrl.h>
#include <log4cplus/loggingmacros.h>
#include <objbase.h>

#include <atomic>

namespace win {
namespace ui {

namespace {

// The thread that owns the message window and runs the loop.
std::atomic<DWORD> g_uiThread{0};

} // namespace

// Windows programs need nothing of their environment changed.
void Application::prepareEnvironment() {}

std::vector<std::string> Application::privateEnvironment() { return {}; }

bool Application::initPlatform() {
    // The thread needs its message queue and window state before it can own windows.
    if (IsGUIThread(TRUE) != TRUE) {
        LOG4CPLUS_ERROR(m_logger, "The user-interface thread cannot become a GUI thread");
        return false;
    }
    g_uiThread = GetCurrentThreadId();
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    INITCOMMONCONTROLSEX controls = {};
    controls.dwSize = sizeof controls;
    controls.dwICC = ICC_BAR_CLASSES;
    InitCommonControlsEx(&controls);
    return true;
}

// The desktop is always there on Windows.
bool Application::openPlatformDisplay() { return true; }

bool Application::isUiThread() const { return g_uiThread != 0 && GetCurrentThreadId() == g_uiThread; }

bool Application::requestCreate(BaseWindow* window) {
    // On the user-interface thread itself the window procedure is called at once;
    // from another thread the call waits until that thread's loop has handled it.
    return SendMessageW(static_cast<HWND>(m_hwnd), kCreateWindowMessage, 0, reinterpret_cast<LPARAM>(window)) != 0;
}

bool Application::requestTask(Task* task) {
    if (PostMessageW(static_cast<HWND>(m_hwnd), kRunTaskMessage, 0, reinterpret_cast<LPARAM>(task)))
        return true;
    LOG4CPLUS_ERROR_FMT(m_logger, "Cannot post to the message window (error %lu)", GetLastError());
    return false;
}

void Application::runLoop() {
    MSG msg;
    // Gives the thread its message queue.
    PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
    for (;;) {
        // Messages that were queued before the loop started are handled first:
        // WaitMessage only wakes for messages that arrive after the last look.
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_QUIT)
                return;
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        WaitMessage();
    }
}

void Application::quitLoop() { PostQuitMessage(0); }

} // namespace ui
} // namespace win
