#pragma once

// Include after the library's own headers: windows.h defines the message ids
// that windowtypes.h declares as constants.
#include "win/ui/basewindow.h"

#include <windows.h>

namespace win {
namespace ui {

// The one window procedure of every window the library creates: message
// windows get it as their class's procedure, dialogs as their dialog procedure.
// It ties the system window to its BaseWindow object through the window's user
// data and hands every message to the object's handleMessage.
struct WindowProcedure {
    static LRESULT CALLBACK procedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    // The program's own module: its window classes and resources.
    static HINSTANCE module();

private:
    // Ties hwnd to window and gives the window its taskbar interface.
    static void attach(HWND hwnd, BaseWindow* window);
    static void releaseTaskbar(BaseWindow* window);
};

} // namespace ui
} // namespace win
