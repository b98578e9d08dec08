#include "desktop/tests/notificationtestsupport.h"

#include <cstdlib>

namespace notificationtest {

win::ui::Application& application() {
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    return win::ui::Application::instance();
}

} // namespace notificationtest
