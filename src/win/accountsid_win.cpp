/*
 * Builds security identifiers as byte vectors: the user of the current process's token, or a
 * well-known SID that the system creates. Either comes back empty when a system call fails.
 */
#include "win/accountsid_win.h"

namespace win {

std::vector<unsigned char> processUserSid() {
    HANDLE token = nullptr;
    std::vector<unsigned char> sid;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return sid;
    DWORD size = 0;
    // The sizing call's own result is ignored; only the size it writes matters.
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> buffer(size);
    if (size > 0 && GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
        auto* user = static_cast<unsigned char*>(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid);
        sid.assign(user, user + GetLengthSid(user));
    }
    CloseHandle(token);
    return sid;
}

std::vector<unsigned char> wellKnownSid(WELL_KNOWN_SID_TYPE type) {
    std::vector<unsigned char> sid(SECURITY_MAX_SID_SIZE);
    DWORD size = static_cast<DWORD>(sid.size());
    if (CreateWellKnownSid(type, nullptr, sid.data(), &size))
        sid.resize(size);
    else
        sid.clear();
    return sid;
}

} // namespace win
