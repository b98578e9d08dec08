/*
 * Fills a FileSignature on Linux from a single stat call: modification time to the nanosecond,
 * size, device and inode. readTimeAndSize just does the full read, since stat needs no open file.
 */
#include "desktop/filesignature.h"

#include <sys/stat.h>

namespace yul {

bool FileSignature::read(const boost::filesystem::path& path, FileSignature& signature)
{
    struct stat st{};
    // stat follows symbolic links, so the signature describes the target file.
    if (::stat(path.c_str(), &st) != 0)
        return false;
    signature.seconds = static_cast<std::int64_t>(st.st_mtim.tv_sec);
    signature.nanoseconds = static_cast<std::int64_t>(st.st_mtim.tv_nsec);
    signature.size = static_cast<std::uint64_t>(st.st_size);
    signature.device = static_cast<std::uint64_t>(st.st_dev);
    signature.inode = static_cast<std::uint64_t>(st.st_ino);
    return true;
}

bool FileSignature::readTimeAndSize(const boost::filesystem::path& path, FileSignature& signature)
{
    return read(path, signature); // the inode comes with the same stat
}

} // namespace yul
