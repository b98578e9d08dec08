#include "datafolder.h"

#include <boost/filesystem.hpp>

#include <cerrno>
#include <cstdlib>
#include <pwd.h>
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
    if (::lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
        (st.st_mode & 077) != 0)
        ::chmod(folder.c_str(), 0700);
}

} // namespace

bool lookUpAccount(uid_t uid, std::string* name, std::string* home) {
    const long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(hint > 0 ? static_cast<size_t>(hint) : 4096);
    passwd entry{};
    passwd* result = nullptr;
    int rc;
    while ((rc = getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &result)) == ERANGE &&
           buffer.size() < (1u << 20))
        buffer.resize(buffer.size() * 2);
    if (rc != 0 || !result)
        return false;
    if (name)
        *name = entry.pw_name ? entry.pw_name : "";
    if (home)
        *home = entry.pw_dir ? entry.pw_dir : "";
    return true;
}

std::string homeDirectory() {
    if (const char* home = std::getenv("HOME"); home && *home)
        return home;
    std::string dir;
    lookUpAccount(getuid(), nullptr, &dir);
    return dir;
}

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
