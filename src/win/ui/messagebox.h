#pragma once

#include "win/ui/windowtypes.h"

#include <cstdint>
#include <string>

namespace win {
namespace ui {

// Shows a message box with one OK button and the icon named by flags
// (MB_ICONERROR, MB_ICONWARNING, MB_ICONINFORMATION). Runs on the
// user-interface thread. On Windows it is the system's modal box
// (MessageBoxW): the call returns once the user has answered, with null, as
// no box is left. On Linux it does not block the loop: the box goes away when
// the user answers it, and the call returns the box's window, or null when
// there is no display, in which case the message is logged at INFO instead.
WindowHandle showMessageBox(WindowHandle owner, const std::string& text, const std::string& caption, uint32_t flags);

} // namespace ui
} // namespace win
