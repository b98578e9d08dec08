/*
 * Returns the last '/'-separated component after dropping trailing slashes, so "/a/b/" gives "b";
 * a path without a slash comes back whole.
 */
#include "desktop/yulnotificationkinds.h"

namespace yul {

std::string YulNotificationKinds::stripPath(const std::string& path) {
    std::string trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/')
        trimmed.pop_back();
    size_t slash = trimmed.find_last_of('/');
    return slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
}

} // namespace yul
