#include "datafolder.h"

#include <windows.h>
#include <shlobj.h>

namespace yul {

namespace fs = boost::filesystem;

fs::path agentDataFolder() {
    // The shell creates the roaming application-data folder when it is missing.
    wchar_t base[MAX_PATH + 1] = {};
    if (!SHGetSpecialFolderPathW(nullptr, base, CSIDL_APPDATA, TRUE) || !*base)
        return fs::path();
    return fs::path(base) / L"TandrelDocumentEditor";
}

} // namespace yul
