#pragma once

#include "win/ui/application.h"

namespace notificationtest {

// The user-interface thread of a notification test, on this thread. On Linux
// without a display (nothing is shown, dialogs log instead); on Windows on the
// desktop, which is always there.
win::ui::Application& application();

// Runs everything posted so far on this (the user-interface) thread.
inline void runPosted() {
    win::ui::Application& app = application();
    app.quit();
    app.run();
}

} // namespace notificationtest
