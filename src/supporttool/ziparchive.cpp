#include "ziparchive.h"

#include <boost/filesystem.hpp>
#include <log4cplus/loggingmacros.h>
#include <minizip/zip.h>

#include <cerrno>
#include <cstring>
#include <ctime>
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
// General-purpose flag bit 11: the entry name is UTF-8.
constexpr unsigned long kUtf8NameFlag = 0x800;

zip_fileinfo entryInfo(const struct stat& st) {
    zip_fileinfo info;
    std::memset(&info, 0, sizeof info);
    std::tm local;
    std::time_t when = st.st_mtime;
    if (localtime_r(&when, &local)) {
        info.tmz_date.tm_sec = local.tm_sec;
        info.tmz_date.tm_min = local.tm_min;
        info.tmz_date.tm_hour = local.tm_hour;
        info.tmz_date.tm_mday = local.tm_mday;
        info.tmz_date.tm_mon = local.tm_mon;
        info.tmz_date.tm_year = local.tm_year + 1900;
    }
    unsigned long attributes = S_ISDIR(st.st_mode) ? kAttributeDirectory : kAttributeArchive;
    if (!(st.st_mode & S_IWUSR))
        attributes |= kAttributeReadOnly;
    info.external_fa = attributes;
    info.internal_fa = 0;
    return info;
}

int openEntry(void* zip, const std::string& name, const zip_fileinfo& info, bool compressed, bool large = false) {
    return zipOpenNewFileInZip4_64(zip, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                   compressed ? Z_DEFLATED : 0, compressed ? Z_DEFAULT_COMPRESSION : 0, 0,
                                   -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0, 0, kUtf8NameFlag,
                                   large ? 1 : 0);
}

} // namespace

ZipArchive::ZipArchive() : m_logger(log4cplus::Logger::getInstance("ZipArchive")) {}

ZipArchive::~ZipArchive() { close(); }

bool ZipArchive::open(const fs::path& path) {
    if (m_open)
        return false;
    // The archive holds the agent's log and the user's journal: it is made
    // owner-only, and made here, so that nothing can be put in its place first.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        if (errno == EEXIST)
            LOG4CPLUS_WARN_FMT(m_logger, "Archive %s already exists", path.string().c_str());
        else
            LOG4CPLUS_ERROR_FMT(m_logger, "Cannot create archive %s: %s", path.string().c_str(), std::strerror(errno));
        return false;
    }
    ::close(fd);
    void* zip = zipOpen64(path.string().c_str(), APPEND_STATUS_CREATE);
    if (!zip) {
        ::unlink(path.c_str());
        LOG4CPLUS_ERROR_FMT(m_logger, "Cannot create archive %s", path.string().c_str());
        return false;
    }
    m_zip = zip;
    m_path = path;
    m_open = true;
    return true;
}

bool ZipArchive::addFolder(const fs::path& folder, const std::string& prefix) {
    if (!m_open)
        return false;
    struct stat st;
    if (::lstat(folder.c_str(), &st) == 0) {
        zip_fileinfo info = entryInfo(st);
        if (openEntry(m_zip, prefix, info, false) == ZIP_OK)
            zipCloseFileInZip(m_zip);
        else
            LOG4CPLUS_WARN_FMT(m_logger, "Cannot add folder entry %s", prefix.c_str());
    }

    boost::system::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.empty() || name[0] == '.')
            continue;
        // Links are neither followed nor stored: the folder holds what the
        // collectors wrote, and nothing else belongs in the archive.
        fs::file_status status = it->symlink_status(ec);
        if (ec)
            break;
        if (fs::is_directory(status))
            addFolder(it->path(), prefix + name + "\\");
        else if (fs::is_regular_file(status))
            addFile(it->path(), prefix + name);
    }
    return true;
}

bool ZipArchive::addFile(const fs::path& file, const std::string& entryName) {
    if (!m_open)
        return false;
    int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        LOG4CPLUS_WARN_FMT(m_logger, "Cannot read %s: %s", file.string().c_str(), std::strerror(errno));
        return false;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || openEntry(m_zip, entryName, entryInfo(st), true, st.st_size >= 0xFFFFFFFFLL) != ZIP_OK) {
        LOG4CPLUS_WARN_FMT(m_logger, "Cannot add %s", entryName.c_str());
        ::close(fd);
        return false;
    }
    bool ok = true;
    char buffer[1024];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            ok = false;
            break;
        }
        if (n == 0)
            break;
        if (zipWriteInFileInZip(m_zip, buffer, static_cast<unsigned>(n)) != ZIP_OK) {
            ok = false;
            break;
        }
    }
    if (zipCloseFileInZip(m_zip) != ZIP_OK)
        ok = false;
    ::close(fd);
    if (!ok)
        LOG4CPLUS_WARN_FMT(m_logger, "Write error while adding %s", entryName.c_str());
    return ok;
}

bool ZipArchive::close() {
    if (!m_open)
        return false;
    bool ok = zipClose(m_zip, "") == ZIP_OK;
    if (!ok)
        LOG4CPLUS_ERROR_FMT(m_logger, "Cannot finish archive %s", m_path.string().c_str());
    m_zip = nullptr;
    m_open = false;
    return ok;
}

} // namespace yul
