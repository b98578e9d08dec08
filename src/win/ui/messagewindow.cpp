#include "win/ui/messagewindow.h"

namespace win {
namespace ui {

MessageWindow::MessageWindow() : BaseWindow(nullptr) {
    m_logger = log4cplus::Logger::getInstance("MessageWindow");
}

// A message window that goes away with its object takes its system window
// along, so that no message reaches a deleted object.
MessageWindow::~MessageWindow() { destroyWindow(); }

} // namespace ui
} // namespace win
