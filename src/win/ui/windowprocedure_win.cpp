#include "win/ui/windowprocedure_win.h"

#include <objbase.h>
#include <shobjidl.h>

namespace win {
namespace ui {

HINSTANCE WindowProcedure::module() { return GetModuleHandleW(nullptr); }

void WindowProcedure::attach(HWND hwnd, BaseWindow* window) {
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(window));
    window->m_hwnd = hwnd;
    // Both may fail (no COM, no shell); the window then simply has no
    // taskbar progress.
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    ITaskbarList3* taskbar = nullptr;
    if (SUCCEEDED(CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_ALL, IID_ITaskbarList3,
                                   reinterpret_cast<void**>(&taskbar))))
        window->m_taskbar = taskbar;
}

void WindowProcedure::releaseTaskbar(BaseWindow* window) {
    if (!window->m_taskbar)
        return;
    static_cast<ITaskbarList3*>(window->m_taskbar)->Release();
    window->m_taskbar = nullptr;
}

LRESULT CALLBACK WindowProcedure::procedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    // The object arrives as the creation parameter of a window and as the
    // initialisation parameter of a dialog.
    BaseWindow* arriving = nullptr;
    if (message == WM_NCCREATE)
        arriving = static_cast<BaseWindow*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
    else if (message == WM_INITDIALOG)
        arriving = reinterpret_cast<BaseWindow*>(lParam);
    if (arriving)
        attach(hwnd, arriving);

    auto* window = reinterpret_cast<BaseWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (!window)
        return DefWindowProcW(hwnd, message, wParam, lParam);

    LRESULT result = window->handleMessage(hwnd, message, wParam, lParam);
    if (message == WM_DESTROY) {
        releaseTaskbar(window);
    } else if (message == WM_NCDESTROY) {
        // The last message of the system window: the object outlives it and
        // must not keep its handle.
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
        window->m_hwnd = nullptr;
    }
    return result;
}

} // namespace ui
} // namespace win
