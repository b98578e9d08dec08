/*
 * Reads the real user's entry from the password database into a growing buffer; the home folder
 * prefers a non-empty $HOME and falls back to that entry.
 */
#include "win/useraccount.h"

#include <cerrno>
#include <cstdlib>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace win {

bool currentAccount(std::string* name, std::string* home) {
    const long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(hint > 0 ? static_cast<size_t>(hint) : 4096);
    passwd entry{};
    passwd* result = nullptr;
    int rc;
    // ERANGE means the buffer is too small: it doubles from the hint (or 4096) until the call fits
    // or the size reaches 1 MiB.
    while ((rc = getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &result)) == ERANGE &&
           buffer.size() < (1u << 20))
        buffer.resize(buffer.size() * 2);
    // A zero rc with a null result means the uid has no entry.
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
    currentAccount(nullptr, &dir);
    return dir;
}

} // namespace win
