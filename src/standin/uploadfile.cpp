/*
 * Receives an upload into a temporary file and hashes it with SHA-1 as it goes. create makes the
 * file with mkostemp in the given folder, write appends and hashes each chunk, and moveTo closes
 * the file, renames it and finalizes the digest. The destructor deletes the temporary file unless
 * moveTo renamed it, so every failure leaves no file behind.
 */
#include "standin/uploadfile.h"

#include "standin/hextext.h"

#include <boost/filesystem/operations.hpp>
#include <log4cplus/loggingmacros.h>
#include <openssl/evp.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

namespace yul {
namespace standin {

namespace fs = boost::filesystem;

UploadFile::UploadFile(int fd, fs::path path)
    : m_logger(log4cplus::Logger::getInstance("UploadFile")), m_fd(fd), m_path(std::move(path)),
      m_hash(EVP_MD_CTX_new())
{
    if (m_hash) {
        EVP_DigestInit_ex(m_hash, EVP_sha1(), nullptr);
    }
}

UploadFile::~UploadFile()
{
    if (m_fd >= 0) {
        ::close(m_fd);
    }
    if (!m_moved) {
        boost::system::error_code ec;
        fs::remove(m_path, ec);
    }
    EVP_MD_CTX_free(m_hash);
}

std::unique_ptr<UploadFile> UploadFile::create(const fs::path& dir)
{
    std::string pattern = (dir / "upload-XXXXXX").string();
    // mkostemp replaces the XXXXXX in pattern in place, so pattern then names the created file;
    // O_CLOEXEC keeps the descriptor out of spawned children.
    int fd = ::mkostemp(&pattern[0], O_CLOEXEC);
    if (fd < 0) {
        int err = errno;
        LOG4CPLUS_ERROR_FMT(log4cplus::Logger::getInstance("UploadFile"), "Cannot create a file in %s: %s",
                            dir.string().c_str(), std::strerror(err));
        return nullptr;
    }
    std::unique_ptr<UploadFile> file(new UploadFile(fd, pattern));
    if (!file->m_hash) {
        LOG4CPLUS_ERROR(file->m_logger, "No SHA-1 context");
        // Dropping file here runs the destructor, which deletes the file just created.
        return nullptr;
    }
    return file;
}

bool UploadFile::write(const char* data, std::size_t size)
{
    if (m_fd < 0) {
        return false;
    }
    // Once a write fails m_fd is -1, so moveTo returns false before any digest is taken.
    EVP_DigestUpdate(m_hash, data, size);
    while (size > 0) {
        ssize_t n = ::write(m_fd, data, size);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            // A write that returns 0 is reported as ENOSPC; after any failure later writes and
            // moveTo return false and the destructor removes the file.
            int err = n < 0 ? errno : ENOSPC;
            LOG4CPLUS_ERROR_FMT(m_logger, "Writing %s failed after %llu bytes: %s", m_path.string().c_str(),
                                static_cast<unsigned long long>(m_size), std::strerror(err));
            ::close(m_fd);
            m_fd = -1;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
        m_size += static_cast<std::uint64_t>(n);
    }
    return true;
}

bool UploadFile::moveTo(const fs::path& target, std::string& sha1)
{
    if (m_fd < 0) {
        return false;
    }
    // Renamed only once every byte is in, so that a version that exists is a whole one.
    bool ok = ::close(m_fd) == 0;
    m_fd = -1;
    if (!ok) {
        LOG4CPLUS_ERROR_FMT(m_logger, "Closing %s failed: %s", m_path.string().c_str(), std::strerror(errno));
        return false;
    }
    // rename replaces an existing target in one step when both are on one file system; on failure
    // m_moved stays false and the destructor deletes the temporary file.
    if (::rename(m_path.c_str(), target.c_str()) != 0) {
        LOG4CPLUS_ERROR_FMT(m_logger, "Cannot move %s to %s: %s", m_path.string().c_str(),
                            target.string().c_str(), std::strerror(errno));
        return false;
    }
    m_moved = true;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(m_hash, digest, &length);
    // SHA-1 gives 20 bytes, so sha1 becomes 40 hex characters; the digest is taken only after a
    // successful rename.
    sha1 = hexText(digest, length);
    return true;
}

} // namespace standin
} // namespace yul
