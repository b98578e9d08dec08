#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace yul {

// One message box on the user's screen, told when it goes away.
class AlertBox {
public:
    // Shows a box with one OK button and the icon of `flags` (win::ui's MB_*
    // values). `closed` runs on the user-interface thread once the box is gone.
    // False when no box could be shown (on Linux without a display the text is
    // logged instead); `closed` then never runs. Runs on the user-interface
    // thread.
    //
    // On Linux the call returns at once and the box stays until answered. On
    // Windows the box is the system's modal one (MessageBoxW): the call returns
    // when the user has answered, after `closed` ran; meanwhile the box's own
    // loop keeps the thread's other windows and posted tasks going, so another
    // alert may open above it.
    static bool show(const std::string& text, const std::string& caption, uint32_t flags,
                     std::function<void()> closed);
};

} // namespace yul
