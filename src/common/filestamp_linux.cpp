/*
 * Fills a FileStamp from stat: the modification time as seconds and nanoseconds, and the size.
 * stat follows a symbolic link to its target.
 */
#include "common/filestamp.h"

#include <sys/stat.h>

namespace yul {

bool FileStamp::read(const boost::filesystem::path& path, FileStamp& stamp)
{
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0)
        return false;
    stamp.seconds = static_cast<std::int64_t>(st.st_mtim.tv_sec);
    stamp.nanoseconds = static_cast<std::int64_t>(st.st_mtim.tv_nsec);
    stamp.size = static_cast<std::uint64_t>(st.st_size);
    return true;
}

} // namespace yul
