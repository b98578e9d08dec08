#pragma once

#include <cstddef>
#include <string>

namespace yul {
namespace standin {

// Bytes as lower-case hexadecimal text, the form of tokens and digests.
inline std::string hexText(const unsigned char* bytes, std::size_t size)
{
    static const char* const kHex = "0123456789abcdef";
    std::string text;
    text.reserve(2 * size);
    for (std::size_t i = 0; i < size; ++i) {
        text.push_back(kHex[bytes[i] >> 4]);
        text.push_back(kHex[bytes[i] & 0x0F]);
    }
    return text;
}

} // namespace standin
} // namespace yul
