/*
 * Linux reading of a TLS identity file. The file is opened once; for a secret file, the mode and
 * owner of that open descriptor are checked with fstat before anything is read in 4 KiB chunks.
 * Every failure logs at ERROR, closes the descriptor and returns false with content empty.
 */
#include "relay/ipctlsfiles.h"

#include <log4cplus/loggingmacros.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace yul {

bool IpcTlsFiles::readFile(const std::string& path, const char* what, bool secret, std::string& content) const {
    content.clear();
    // O_CLOEXEC keeps the descriptor from passing into programs started by exec.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        LOG4CPLUS_ERROR_FMT(m_logger, "Cannot open %s file %s: %s", what, path.c_str(), std::strerror(errno));
        return false;
    }
    // The checks look at the file that was opened, not at whatever the name
    // refers to a moment later.
    if (secret) {
        struct stat st {};
        if (::fstat(fd, &st) != 0) {
            LOG4CPLUS_ERROR_FMT(m_logger, "Cannot open %s file %s: %s", what, path.c_str(), std::strerror(errno));
            ::close(fd);
            return false;
        }
        // Any group or other bit refuses the file: mode 0640 has the group read bit (040) and
        // fails, while 0600 and 0400 pass.
        if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
            LOG4CPLUS_ERROR_FMT(m_logger,
                                "Refusing %s file %s: it is accessible to other users than its owner (mode %04o)", what,
                                path.c_str(), static_cast<unsigned>(st.st_mode & 07777));
            ::close(fd);
            return false;
        }
        // Only root (uid 0) or this process's effective uid may own a secret file; one owned by
        // another account is refused even at mode 0600.
        if (st.st_uid != 0 && st.st_uid != ::geteuid()) {
            LOG4CPLUS_ERROR_FMT(m_logger, "Refusing %s file %s: it belongs to user %u, not to the relay's user or root",
                                what, path.c_str(), static_cast<unsigned>(st.st_uid));
            ::close(fd);
            return false;
        }
    }
    char buffer[4096];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        // A read interrupted by a signal is retried rather than treated as a failure.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            LOG4CPLUS_ERROR_FMT(m_logger, "Cannot read %s file %s: %s", what, path.c_str(), std::strerror(errno));
            ::close(fd);
            content.clear();
            return false;
        }
        if (n == 0)
            break;
        content.append(buffer, static_cast<size_t>(n));
        // Checked after each append, so the data can pass 1 MiB by less than one chunk before it
        // is refused; a file of exactly 1048576 bytes is accepted.
        if (content.size() > kMaxFileSize) {
            LOG4CPLUS_ERROR_FMT(m_logger, "Refusing %s file %s: it is longer than %u bytes", what, path.c_str(),
                                static_cast<unsigned>(kMaxFileSize));
            ::close(fd);
            content.clear();
            return false;
        }
    }
    ::close(fd);
    return true;
}

} // namespace yul
