#include "desktop/tests/notificationtestsupport.h"

namespace notificationtest {

win::ui::Application& application() { return win::ui::Application::instance(); }

} // namespace notificationtest
