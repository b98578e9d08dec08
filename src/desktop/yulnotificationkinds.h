#pragma once

#include "desktop/yulstringtable.h"

#include <cstdint>
#include <string>

namespace yul {

// A message ready to show: the first part and, when there is one, a blank
// line and the second part.
struct YulComposedMessage {
    uint32_t error = 0;  // the text could not be loaded or formatted
    bool known = false;  // false: the kind shows nothing
    std::string text;
};

// The notification and alert kinds and the texts each one shows.
class YulNotificationKinds {
public:
    // A balloon's text for kinds 2, 3 and 15; name is the document's file name.
    static YulComposedMessage composeNotification(const YulStringTable& table, int kind, const std::string& name);
    // A message box's text. text is a full path for kinds 8, 9, 10, 17 and 20,
    // a file name for the others.
    static YulComposedMessage composeAlert(const YulStringTable& table, int kind, const std::string& text);
    // The last component of a full path, as this system's shell takes it
    // (Windows: PathStripPathW, which splits at "\\", "/" and ":").
    static std::string stripPath(const std::string& path);
};

} // namespace yul
