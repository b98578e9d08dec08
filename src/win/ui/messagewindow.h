#pragma once

#include "win/ui/basewindow.h"

namespace win {
namespace ui {

// A window that only receives messages. On Windows it is a message-only window
// (parent HWND_MESSAGE) of the class "MESSAGE_WINDOW_CLASS". On Linux it needs
// no system window: its handle is the object itself and its messages arrive as
// tasks on the user-interface thread (Application::post) or through send.
class MessageWindow : public BaseWindow {
public:
    MessageWindow();
    ~MessageWindow() override;

    bool create() override;
    // Unhandled messages go to DefWindowProcW on Windows; on Linux they have no
    // effect and yield 0.
    MessageResult defaultProc(WindowHandle hwnd, uint32_t message, MessageParam wParam, MessageData lParam) override;

protected:
    void destroyHandle() override;
};

} // namespace ui
} // namespace win
