#pragma once

#include <boost/filesystem/path.hpp>
#include <boost/system/error_code.hpp>

#include <string>

namespace yul {

// File-system helpers for data that only the user may see (tokens, documents).
// Directories are created owner-only and files readable and writable by the
// owner alone.
class PrivateStorage {
public:
    // Creates `dir` and every missing parent, each new directory owner-only.
    // Directories that already exist, or that another caller creates at the same
    // moment, are accepted as they are. Fails when a component exists and is not
    // a directory.
    static bool createDirectories(const boost::filesystem::path& dir, boost::system::error_code& ec);

    // Replaces the content of `file` with `content` (creating or truncating it),
    // owner-only. A symbolic link at `file` is refused rather than followed.
    static bool writeFile(const boost::filesystem::path& file, const std::string& content,
                          boost::system::error_code& ec);
};

} // namespace yul
