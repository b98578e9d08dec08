/*
 * Opens document streams whose descriptors close on exec. Reading uses fopen with the 'e' flag;
 * writing uses open and fdopen so that the flags and mode can be chosen. A private write refuses a
 * symbolic link at the name and narrows an existing file to 0600.
 */
#include "transfer/documentfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace yul {

DocumentFile::Handle DocumentFile::open(const boost::filesystem::path& file, Mode mode) {
    if (mode == Mode::Read)
        return Handle(std::fopen(file.c_str(), "rbe"));
    const int flags = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | (mode == Mode::WritePrivate ? O_NOFOLLOW : 0);
    const int fd = ::open(file.c_str(), flags, mode == Mode::WritePrivate ? 0600 : 0644);
    if (fd < 0)
        return Handle();
    // A private file that existed before keeps its mode on open; narrow it as well.
    if (mode == Mode::WritePrivate && ::fchmod(fd, 0600) != 0) {
        ::close(fd);
        return Handle();
    }
    std::FILE* stream = ::fdopen(fd, "wb");
    if (!stream)
        ::close(fd);
    return Handle(stream);
}

bool DocumentFile::truncate(std::FILE* file) {
    // Buffered bytes are flushed before the cut so that they cannot land past it later. The seek
    // then puts the next write at offset 0.
    return std::fflush(file) == 0 && ::ftruncate(fileno(file), 0) == 0 && std::fseek(file, 0, SEEK_SET) == 0;
}

bool DocumentFile::size(std::FILE* file, std::uint64_t& bytes) {
    struct stat st {};
    if (::fstat(fileno(file), &st) != 0)
        return false;
    bytes = static_cast<std::uint64_t>(st.st_size);
    return true;
}

} // namespace yul
