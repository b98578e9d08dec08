/*
 * Implements the Linux save. The archive is built in a fresh mkdtemp folder and copied byte for
 * byte into the chosen destination, which is opened owner-only. The working folder is then removed
 * whatever the outcome. copyBytes() and copyOwnerOnly() work on raw descriptors so that the mode
 * can be forced and short or interrupted reads and writes can be handled.
 */
#include "supportarchive_linux.h"

#include "supporttool/supportarchive.h"

#include <boost/filesystem.hpp>
#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fs = boost::filesystem;

namespace yul {

namespace {

log4cplus::Logger logger() { return log4cplus::Logger::getInstance("SupportArchive"); }

bool copyBytes(int from, int to) {
    char buffer[64 * 1024];
    for (;;) {
        ssize_t n = ::read(from, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        // End of file yields true; a read error yields false.
        if (n <= 0)
            return n == 0;
        // write may take fewer bytes than asked, so the loop resends the rest until the whole
        // chunk is out.
        for (ssize_t done = 0; done < n;) {
            ssize_t written = ::write(to, buffer + done, static_cast<size_t>(n - done));
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0)
                return false;
            done += written;
        }
    }
}

// Copies the archive over the file the user chose, which ends up owner-only
// whether it is new or was there before. A file that cannot be made
// owner-only (another user's) is left as it was.
bool copyOwnerOnly(const fs::path& archive, const fs::path& destination) {
    const int from = ::open(archive.c_str(), O_RDONLY | O_CLOEXEC);
    if (from < 0) {
        LOG4CPLUS_ERROR_FMT(logger(), "Cannot read %s: %s", archive.string().c_str(), std::strerror(errno));
        return false;
    }
    const int to = ::open(destination.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    // fchmod runs before ftruncate, so the file is owner-only before its old content goes, and a
    // refused fchmod leaves another user's file untouched. The chain stops at the first failing
    // step.
    bool ok = to >= 0 && ::fchmod(to, 0600) == 0 && ::ftruncate(to, 0) == 0 && copyBytes(from, to);
    // errno is saved here, before close() can overwrite it, for the log line below.
    const int error = errno;
    if (to >= 0 && ::close(to) != 0)
        ok = false;
    ::close(from);
    if (!ok)
        LOG4CPLUS_ERROR_FMT(logger(), "Cannot copy the archive to %s: %s", destination.string().c_str(),
                            std::strerror(error));
    return ok;
}

} // namespace

fs::path makePrivateTempFolder() {
    const char* tmp = std::getenv("TMPDIR");
    fs::path base = tmp && *tmp ? fs::path(tmp) : fs::path("/tmp");
    // mkdtemp replaces the six X's with a unique suffix and creates the folder with mode 0700.
    std::string pattern = (base / "tandrel-support-XXXXXX").string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (!::mkdtemp(name.data())) {
        LOG4CPLUS_ERROR_FMT(logger(), "Cannot make a working folder in %s", base.string().c_str());
        return {};
    }
    return fs::path(name.data());
}

bool saveArchive(const DumpedInfoList& collectors, const fs::path& destination) {
    const fs::path temp = makePrivateTempFolder();
    if (temp.empty())
        return false;
    fs::path archive;
    bool ok = createArchive(temp, collectors, archive) && copyOwnerOnly(archive, destination);
    // The working folder is removed even when building or copying failed.
    removeFolderTree(temp);
    return ok;
}

} // namespace yul
