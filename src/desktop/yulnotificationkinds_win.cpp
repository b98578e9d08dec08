#include "desktop/yulnotificationkinds.h"

#include <boost/nowide/convert.hpp>

#include <windows.h>
#include <shlwapi.h>

namespace yul {

std::string YulNotificationKinds::stripPath(const std::string& path) {
    // The shell's own rule: the text after the last separator that is followed
    // by more text, so "C:\a\b\" gives "b\".
    std::wstring wide = boost::nowide::widen(path);
    PathStripPathW(&wide[0]);
    wide.resize(wcslen(wide.c_str()));
    return boost::nowide::narrow(wide);
}

} // namespace yul
