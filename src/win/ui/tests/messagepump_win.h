#pragma once

// Message pumping for tests that drive real windows on their own thread.

#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <functional>

namespace winuitest {

// Handles the thread's messages until done() holds or the time-out passes.
inline bool pumpUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        MSG msg;
        if (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        } else {
            MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
        }
    }
    return true;
}

// Handles the thread's messages for that long.
inline void pumpFor(std::chrono::milliseconds duration) {
    pumpUntil([] { return false; }, duration);
}

// With TANDREL_SCREENSHOT_HOLD_MS set, keeps what the test shows on the screen
// that long, so that a person can take a picture of it.
inline void holdForScreenshot() {
    const char* hold = std::getenv("TANDREL_SCREENSHOT_HOLD_MS");
    if (hold && *hold)
        pumpFor(std::chrono::milliseconds(std::atoi(hold)));
}

} // namespace winuitest
