#include "win/useraccount.h"

#include <boost/nowide/convert.hpp>

#include <windows.h>
#include <userenv.h>

#include <vector>

namespace win {

namespace {

// The profile folder of the process's own account (GetUserProfileDirectoryW of
// its token); empty when the token or the profile cannot be asked.
std::string profileFolder() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return std::string();
    DWORD size = 0;
    GetUserProfileDirectoryW(token, nullptr, &size);
    std::string folder;
    if (size > 0 && size < 32768) {
        std::vector<wchar_t> buffer(size + 1);
        if (GetUserProfileDirectoryW(token, buffer.data(), &size))
            folder = boost::nowide::narrow(buffer.data());
    }
    CloseHandle(token);
    return folder;
}

} // namespace

bool currentAccount(std::string* name, std::string* home) {
    // UNLEN is 256; the terminating NUL comes on top.
    wchar_t buffer[257] = {};
    DWORD size = sizeof(buffer) / sizeof(buffer[0]);
    if (!GetUserNameW(buffer, &size))
        return false;
    if (name)
        *name = boost::nowide::narrow(buffer);
    if (home)
        *home = profileFolder();
    return true;
}

std::string homeDirectory() {
    std::string home = profileFolder();
    if (home.empty())
        if (const wchar_t* profile = _wgetenv(L"USERPROFILE"); profile && *profile)
            home = boost::nowide::narrow(profile);
    return home;
}

} // namespace win
