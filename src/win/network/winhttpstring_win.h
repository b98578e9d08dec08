#pragma once

#include <boost/nowide/convert.hpp>

#include <windows.h>

#include <string>

namespace win {
namespace network {

// Copies a string that WinHTTP allocated for the caller (GlobalAlloc) as UTF-8
// and frees it; empty for none.
inline std::string takeWinHttpString(LPWSTR text) {
    if (!text)
        return std::string();
    std::string copy = boost::nowide::narrow(text);
    GlobalFree(text);
    return copy;
}

} // namespace network
} // namespace win
