#pragma once

#include <string>

namespace yul {

// The one place that makes a wire message fit for a log: every member named
// authToken, at any depth, is shown as "***". Messages carried as text inside
// another (an envelope's payload) are masked the same way.
class SecretMask {
public:
    // The compact JSON form of the text with every token hidden. Text that cannot
    // be read as JSON (too long, too deep or not JSON at all) is replaced by a
    // placeholder that says only how long it was.
    static std::string forLog(const std::string& jsonText);
};

} // namespace yul
