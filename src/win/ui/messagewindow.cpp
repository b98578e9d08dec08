#include "win/ui/messagewindow.h"

#include <log4cplus/loggingmacros.h>

namespace win {
namespace ui {

MessageWindow::MessageWindow() : BaseWindow(nullptr) {
    m_logger = log4cplus::Logger::getInstance("MessageWindow");
}

MessageWindow::~MessageWindow() = default;

bool MessageWindow::create() {
    setTitle("message_window");
    setHandle(this);
    return true;
}

MessageResult MessageWindow::defaultProc(WindowHandle, uint32_t, MessageParam, MessageData) { return 0; }

void MessageWindow::destroyHandle() {}

} // namespace ui
} // namespace win
