/*
 * Judges and loosens access by mode bits. lstat keeps isOwnerOnly from following a symbolic link.
 */
#include "common/tests/ownerfiles.h"

#include <sys/stat.h>
#include <unistd.h>

namespace yul {
namespace test {

bool isOwnerOnly(const boost::filesystem::path& path) {
    struct stat st{};
    // It also requires the effective user as owner and exact owner bits, so mode 0400 fails.
    return ::lstat(path.c_str(), &st) == 0 && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0 &&
           (st.st_mode & 0700) == (S_ISDIR(st.st_mode) ? 0700u : 0600u);
}

void openToOthers(const boost::filesystem::path& path) {
    struct stat st{};
    if (::lstat(path.c_str(), &st) == 0)
        ::chmod(path.c_str(), S_ISDIR(st.st_mode) ? 0755 : 0644);
}

} // namespace test
} // namespace yul
