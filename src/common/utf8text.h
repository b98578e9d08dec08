#pragma once

#include <string>

namespace yul {

// Text that arrives from outside is UTF-8; invalid sequences become U+FFFD.
class Utf8Text {
public:
    // Replaces every invalid byte sequence (stray continuation bytes, truncated
    // or overlong sequences, surrogates, values above U+10FFFF) with U+FFFD.
    static std::string sanitize(const std::string& text);
    static bool isValid(const std::string& text);
};

} // namespace yul
