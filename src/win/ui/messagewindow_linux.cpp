#include "win/ui/messagewindow.h"

namespace win {
namespace ui {

// Linux needs no system window: the handle is the object itself and its
// messages arrive as tasks on the user-interface thread or through send.
bool MessageWindow::create() {
    setTitle("message_window");
    setHandle(this);
    return true;
}

MessageResult MessageWindow::defaultProc(WindowHandle, uint32_t, MessageParam, MessageData) { return 0; }

void MessageWindow::destroyHandle() {}

} // namespace ui
} // namespace win
