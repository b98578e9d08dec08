#include "win/ui/dialogwindow.h"

namespace win {
namespace ui {

MessageResult DialogWindow::defaultProc(WindowHandle, uint32_t, MessageParam, MessageData) { return 0; }

} // namespace ui
} // namespace win
