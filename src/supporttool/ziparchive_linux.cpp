/*
 * Linux side of ZipArchive. Files are reached through POSIX descriptors, and their stat data
 * becomes the local time and DOS-style attributes that entries carry. createZip claims the path
 * with an exclusive create before minizip reopens it by name. openSource refuses links and
 * anything but regular files, and Source owns the descriptor that readSource and closeSource use.
 */
#include "ziparchive.h"

#include <boost/filesystem.hpp>
#include <log4cplus/loggingmacros.h>
#include <minizip/zip.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = boost::filesystem;

namespace yul {

namespace {

// Attribute bits of the archive's (DOS) host system, which Windows tools show.
constexpr unsigned long kAttributeReadOnly = 0x01;
constexpr unsigned long kAttributeDirectory = 0x10;
constexpr unsigned long kAttributeArchive = 0x20;

// Converts the modification time to local time, or to an all-zero tm when that fails. A directory
// gets 0x10 and anything else 0x20, plus 0x01 when the owner cannot write, so mode 0444 gives
// 0x21.
void describe(const struct stat& st, std::tm& local, unsigned long& attributes) {
    std::time_t when = st.st_mtime;
    if (!localtime_r(&when, &local))
        local = std::tm();
    attributes = S_ISDIR(st.st_mode) ? kAttributeDirectory : kAttributeArchive;
    if (!(st.st_mode & S_IWUSR))
        attributes |= kAttributeReadOnly;
}

} // namespace

class ZipArchive::Source {
public:
    explicit Source(int fd) : fd(fd) {}
    int fd;
};

void* ZipArchive::createZip(const fs::path& path) {
    // The archive holds the agent's log and the user's journal: it is made
    // owner-only, and made here, so that nothing can be put in its place first.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        if (errno == EEXIST)
            LOG4CPLUS_WARN_FMT(m_logger, "Archive %s already exists", path.string().c_str());
        else
            LOG4CPLUS_ERROR_FMT(m_logger, "Cannot create archive %s: %s", path.string().c_str(), std::strerror(errno));
        return nullptr;
    }
    ::close(fd);
    // minizip opens the created file again by name and truncates it; the mode 0600 set above
    // stays, because the file already exists.
    void* zip = zipOpen64(path.string().c_str(), APPEND_STATUS_CREATE);
    // Only a file that this call created is removed here.
    if (!zip) {
        ::unlink(path.c_str());
        LOG4CPLUS_ERROR_FMT(m_logger, "Cannot create archive %s", path.string().c_str());
    }
    return zip;
}

bool ZipArchive::folderInfo(const fs::path& folder, EntryInfo& info) {
    struct stat st;
    // lstat describes a link itself rather than its target.
    if (::lstat(folder.c_str(), &st) != 0)
        return false;
    describe(st, info.localTime, info.attributes);
    return true;
}

ZipArchive::Source* ZipArchive::openSource(const fs::path& file, EntryInfo& info) {
    // O_NOFOLLOW makes the open fail when the last path component is a link. The fstat below
    // checks the opened descriptor, so the type checked is that of the file actually read.
    int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        LOG4CPLUS_WARN_FMT(m_logger, "Cannot read %s: %s", file.string().c_str(), std::strerror(errno));
        return nullptr;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        LOG4CPLUS_WARN_FMT(m_logger, "Cannot add %s: not a regular file", file.string().c_str());
        ::close(fd);
        return nullptr;
    }
    describe(st, info.localTime, info.attributes);
    info.size = static_cast<uint64_t>(st.st_size);
    return new Source(fd);
}

long ZipArchive::readSource(Source* source, char* buffer, size_t size) {
    for (;;) {
        ssize_t n = ::read(source->fd, buffer, size);
        // A read cut short by a signal is retried. Any other error comes back as -1, and 0 marks
        // the end.
        if (n < 0 && errno == EINTR)
            continue;
        return static_cast<long>(n);
    }
}

void ZipArchive::closeSource(Source* source) {
    ::close(source->fd);
    delete source;
}

} // namespace yul
