#pragma once

#include <boost/filesystem/path.hpp>

#include <cstdint>
#include <cstdio>
#include <memory>

namespace yul {

// The C streams the transfers read documents from and write them to, opened
// on the file's own name (wide on Windows) and never passed on to programs the
// agent starts.
class DocumentFile {
public:
    struct Closer {
        void operator()(std::FILE* file) const { std::fclose(file); }
    };
    typedef std::unique_ptr<std::FILE, Closer> Handle;

    enum class Mode {
        Read,        // an existing file, from its start
        Write,       // created or emptied
        WritePrivate // created or emptied, for the user alone; a link at the name is refused, not followed
    };

    // Null when the file cannot be opened; errno (Linux) or GetLastError (Windows) tells why.
    static Handle open(const boost::filesystem::path& file, Mode mode);
    // Empties an open file, giving its space back.
    static bool truncate(std::FILE* file);
    // The size of an open file in bytes.
    static bool size(std::FILE* file, std::uint64_t& bytes);
};

} // namespace yul
