#pragma once

#include "win/ui/windowtypes.h"

#include <cstdint>
#include <string>

namespace win {
namespace ui {

// Shows a message box with one OK button and the icon named by flags
// (MB_ICONERROR, MB_ICONWARNING, MB_ICONINFORMATION) without blocking the
// loop: the box goes away when the user answers it. Runs on the
// user-interface thread. Returns the box's window, or null when there is no
// display, in which case the message is logged at INFO instead.
WindowHandle showMessageBox(WindowHandle owner, const std::string& text, const std::string& caption, uint32_t flags);

} // namespace ui
} // namespace win
