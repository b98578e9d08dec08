#pragma once

#include <boost/filesystem/path.hpp>
#include <log4cplus/logger.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

struct evp_md_ctx_st;

namespace yul {
namespace standin {

// A new attachment version while its bytes arrive: a temporary file beside the
// stored versions, hashed as it is written. Only `moveTo` makes it a version; a
// file that is destroyed before that (an upload cut short, a refused body) is
// removed, so a half-received upload never replaces anything.
class UploadFile {
public:
    ~UploadFile();
    UploadFile(const UploadFile&) = delete;
    UploadFile& operator=(const UploadFile&) = delete;

    // Null (logged) when the temporary file cannot be created in `dir`.
    static std::unique_ptr<UploadFile> create(const boost::filesystem::path& dir);

    // False (logged) when the bytes cannot be written, for example on a full disk.
    bool write(const char* data, std::size_t size);
    std::uint64_t size() const { return m_size; }

    // Closes the file and renames it to `target`; the digest is the SHA-1 of every
    // byte written, as 40 lower-case hex characters. False (logged) on failure.
    bool moveTo(const boost::filesystem::path& target, std::string& sha1);

private:
    UploadFile(int fd, boost::filesystem::path path);

    log4cplus::Logger m_logger;
    int m_fd;
    boost::filesystem::path m_path;
    std::uint64_t m_size = 0;
    evp_md_ctx_st* m_hash;
    bool m_moved = false;
};

} // namespace standin
} // namespace yul
