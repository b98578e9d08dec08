#include "datafolder.h"

#include <boost/filesystem.hpp>

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

namespace yul {

boost::filesystem::path agentDataFolder() {
    namespace fs = boost::filesystem;
    fs::path base;
    if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data) {
        base = data;
    } else {
        const char* home = std::getenv("HOME");
        std::string homeDir = home && *home ? home : "";
        if (homeDir.empty())
            if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir)
                homeDir = pw->pw_dir;
        if (homeDir.empty())
            return {};
        base = fs::path(homeDir) / ".local" / "share";
    }
    boost::system::error_code ec;
    if (!fs::exists(base, ec)) {
        fs::create_directories(base, ec);
        if (ec)
            return {};
        fs::permissions(base, fs::owner_all, ec);
    }
    return base / "TandrelDocumentEditor";
}

} // namespace yul
