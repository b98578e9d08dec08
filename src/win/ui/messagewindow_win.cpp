/*
 * Creates the Windows side of MessageWindow. create() registers the window class once per module,
 * then makes a message-only window whose creation data is the object, so the shared window
 * procedure can route messages to it. Unhandled messages go to DefWindowProcW, and destroyHandle()
 * destroys only the system window.
 */
#include "win/ui/messagewindow.h"

#include "win/ui/windowprocedure_win.h"

#include <log4cplus/loggingmacros.h>

namespace win {
namespace ui {

namespace {

const wchar_t kClassName[] = L"MESSAGE_WINDOW_CLASS";

// Looks for the class first, so a second create() skips RegisterClassExW, which fails for a class
// that is already registered. Returns false only when registration itself fails.
bool registerClass(HINSTANCE module) {
    WNDCLASSEXW existing = {};
    existing.cbSize = sizeof existing;
    if (GetClassInfoExW(module, kClassName, &existing))
        return true;
    WNDCLASSEXW wc = {};
    wc.cbSize = sizeof wc;
    wc.style = 0;
    wc.lpfnWndProc = WindowProcedure::procedure;
    wc.cbClsExtra = 0;
    wc.cbWndExtra = 0;
    wc.hInstance = module;
    wc.hIcon = nullptr;
    wc.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512) /* IDC_ARROW */);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_WINDOW + 1));
    wc.lpszMenuName = nullptr;
    wc.lpszClassName = kClassName;
    wc.hIconSm = nullptr;
    return RegisterClassExW(&wc) != 0;
}

} // namespace

bool MessageWindow::create() {
    HINSTANCE module = WindowProcedure::module();
    if (!registerClass(module)) {
        LOG4CPLUS_ERROR_FMT(m_logger, "Cannot register the message window class (error %lu)", GetLastError());
        return false;
    }
    setTitle("message_window");
    // The window procedure records the handle as the window is created.
    HWND hwnd = CreateWindowExW(0, kClassName, L"message_window", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, module, this);
    if (!hwnd) {
        LOG4CPLUS_ERROR_FMT(m_logger, "Cannot create a message window (error %lu)", GetLastError());
        return false;
    }
    return true;
}

MessageResult MessageWindow::defaultProc(WindowHandle hwnd, uint32_t message, MessageParam wParam, MessageData lParam) {
    return DefWindowProcW(static_cast<HWND>(hwnd), message, wParam, lParam);
}

void MessageWindow::destroyHandle() { DestroyWindow(static_cast<HWND>(hwnd())); }

} // namespace ui
} // namespace win
