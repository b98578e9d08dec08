#include "common/ownerdacl_win.h"

#include "win/accountsid_win.h"

#include <aclapi.h>

#include <vector>

namespace yul {

namespace {

// Full control for the user and SYSTEM, then everybody else refused. The
// refusal comes last on purpose: Windows stops at the first entries that grant
// what is asked, so it never reaches the user or SYSTEM, and it is what makes
// wine (whose DACLs stand for Unix mode bits) take the file away from others.
// Built by hand: SetEntriesInAcl would put the refusal first.
std::vector<unsigned char> ownerAcl(bool folder) {
    const std::vector<unsigned char> user = win::processUserSid();
    const std::vector<unsigned char> system = win::wellKnownSid(WinLocalSystemSid);
    const std::vector<unsigned char> world = win::wellKnownSid(WinWorldSid);
    std::vector<unsigned char> acl;
    if (user.empty() || system.empty() || world.empty())
        return acl;
    const DWORD size = sizeof(ACL) + 3 * sizeof(ACCESS_ALLOWED_ACE) + static_cast<DWORD>(user.size()) +
                       static_cast<DWORD>(system.size()) + static_cast<DWORD>(world.size());
    acl.resize(size);
    PACL list = reinterpret_cast<PACL>(acl.data());
    const DWORD inherit = folder ? (OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE) : 0;
    if (!InitializeAcl(list, size, ACL_REVISION) ||
        !AddAccessAllowedAceEx(list, ACL_REVISION, inherit, FILE_ALL_ACCESS,
                               const_cast<unsigned char*>(user.data())) ||
        !AddAccessAllowedAceEx(list, ACL_REVISION, inherit, FILE_ALL_ACCESS,
                               const_cast<unsigned char*>(system.data())) ||
        !AddAccessDeniedAceEx(list, ACL_REVISION, inherit, FILE_ALL_ACCESS, const_cast<unsigned char*>(world.data())))
        acl.clear();
    return acl;
}

const SECURITY_INFORMATION kProtectedDacl = DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION;

} // namespace

bool OwnerDacl::applyTo(HANDLE handle, bool folder) {
    std::vector<unsigned char> acl = ownerAcl(folder);
    if (acl.empty())
        return false;
    const DWORD rc = SetSecurityInfo(handle, SE_FILE_OBJECT, kProtectedDacl, nullptr, nullptr,
                                     reinterpret_cast<PACL>(acl.data()), nullptr);
    SetLastError(rc);
    return rc == ERROR_SUCCESS;
}

bool OwnerDacl::applyTo(const std::wstring& path, bool folder) {
    std::vector<unsigned char> acl = ownerAcl(folder);
    if (acl.empty())
        return false;
    std::vector<wchar_t> name(path.begin(), path.end());
    name.push_back(L'\0');
    const DWORD rc =
        SetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT, kProtectedDacl, nullptr, nullptr,
                              reinterpret_cast<PACL>(acl.data()), nullptr);
    SetLastError(rc);
    return rc == ERROR_SUCCESS;
}

} // namespace yul
