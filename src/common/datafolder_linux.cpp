/*
 * Finds the agent data folder under the XDG data base or ~/.local/share. Only a missing base is
 * created, with mode 0700. An existing agent folder is tightened, but the agent folder itself is
 * never created here.
 */
#include "datafolder.h"

#include <boost/filesystem.hpp>

#include <cerrno>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace yul {

namespace fs = boost::filesystem;

namespace {

const char kAgentFolderName[] = "TandrelDocumentEditor";

// The user's documents and tokens live below: nobody else may enter the folder.
void narrowToOwner(const fs::path& folder) {
    struct stat st{};
    // lstat keeps a symbolic link from being chmod-ed. Only a real directory owned by this user
    // with any group or other bit set is changed.
    if (::lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
        (st.st_mode & 077) != 0)
        ::chmod(folder.c_str(), 0700);
}

} // namespace

fs::path agentDataFolder() {
    fs::path base;
    if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data == '/') {
        base = data;
    } else {
        const std::string home = homeDirectory();
        if (home.empty())
            return {};
        base = fs::path(home) / ".local" / "share";
    }
    boost::system::error_code ec;
    if (!fs::exists(base, ec)) {
        fs::create_directories(base, ec);
        if (ec)
            return {};
        fs::permissions(base, fs::owner_all, ec);
    }
    const fs::path folder = base / kAgentFolderName;
    narrowToOwner(folder);
    return folder;
}

} // namespace yul
