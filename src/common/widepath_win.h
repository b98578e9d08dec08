#pragma once

#include <boost/filesystem/path.hpp>

#include <string>

namespace yul {

// The name to give a wide Windows file function for `path`. An absolute path
// that reaches MAX_PATH (a long document name deep in the profile) gets the
// "\\?\" prefix, which lifts the limit: backslashes only, no "." or ".."
// left, as that form requires. Other paths are passed as they are.
inline std::wstring widePath(const boost::filesystem::path& path) {
    std::wstring text = path.wstring();
    if (text.size() < 248 || !path.is_absolute() || text.compare(0, 4, L"\\\\?\\") == 0)
        return text;
    text = path.lexically_normal().make_preferred().wstring();
    if (text.compare(0, 2, L"\\\\") == 0)
        return L"\\\\?\\UNC\\" + text.substr(2);
    return L"\\\\?\\" + text;
}

} // namespace yul
