#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace yul {

// One message box on the user's screen, told when it goes away.
class AlertBox {
public:
    // Shows a box with one OK button and the icon of `flags` (win::ui's MB_*
    // values) without waiting for the user. `closed` runs on the user-interface
    // thread once the box is gone. False when no box could be shown (without a
    // display the text is logged instead); `closed` then never runs.
    // Runs on the user-interface thread.
    static bool show(const std::string& text, const std::string& caption, uint32_t flags,
                     std::function<void()> closed);
};

} // namespace yul
