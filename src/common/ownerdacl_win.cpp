#include "common/ownerdacl_win.h"

#include <aclapi.h>
#include <sddl.h>

#include <memory>
#include <vector>

namespace yul {

namespace {

// The SID of the process's own account, copied out of its token.
std::vector<unsigned char> userSid() {
    HANDLE token = nullptr;
    std::vector<unsigned char> sid;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return sid;
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> buffer(size);
    if (size > 0 && GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
        PSID user = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
        sid.assign(static_cast<unsigned char*>(user), static_cast<unsigned char*>(user) + GetLengthSid(user));
    }
    CloseHandle(token);
    return sid;
}

std::vector<unsigned char> systemSid() {
    std::vector<unsigned char> sid(SECURITY_MAX_SID_SIZE);
    DWORD size = static_cast<DWORD>(sid.size());
    if (!CreateWellKnownSid(WinLocalSystemSid, nullptr, sid.data(), &size))
        sid.clear();
    return sid;
}

struct LocalFreer {
    void operator()(void* p) const { LocalFree(p); }
};

// The DACL of the two entries; null when a SID cannot be had.
std::unique_ptr<ACL, LocalFreer> ownerAcl(bool folder) {
    std::vector<unsigned char> user = userSid();
    std::vector<unsigned char> system = systemSid();
    if (user.empty() || system.empty())
        return nullptr;
    EXPLICIT_ACCESSW entries[2] = {};
    PSID sids[2] = {user.data(), system.data()};
    for (int i = 0; i < 2; ++i) {
        entries[i].grfAccessPermissions = GENERIC_ALL;
        entries[i].grfAccessMode = SET_ACCESS;
        entries[i].grfInheritance = folder ? SUB_CONTAINERS_AND_OBJECTS_INHERIT : NO_INHERITANCE;
        entries[i].Trustee.TrusteeForm = TRUSTEE_IS_SID;
        entries[i].Trustee.TrusteeType = TRUSTEE_IS_UNKNOWN;
        entries[i].Trustee.ptstrName = static_cast<LPWSTR>(sids[i]);
    }
    PACL acl = nullptr;
    if (SetEntriesInAclW(2, entries, nullptr, &acl) != ERROR_SUCCESS)
        return nullptr;
    return std::unique_ptr<ACL, LocalFreer>(acl);
}

const SECURITY_INFORMATION kProtectedDacl = DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION;

} // namespace

bool OwnerDacl::applyTo(HANDLE handle, bool folder) {
    std::unique_ptr<ACL, LocalFreer> acl = ownerAcl(folder);
    if (!acl)
        return false;
    const DWORD rc = SetSecurityInfo(handle, SE_FILE_OBJECT, kProtectedDacl, nullptr, nullptr, acl.get(), nullptr);
    SetLastError(rc);
    return rc == ERROR_SUCCESS;
}

bool OwnerDacl::applyTo(const std::wstring& path, bool folder) {
    std::unique_ptr<ACL, LocalFreer> acl = ownerAcl(folder);
    if (!acl)
        return false;
    std::vector<wchar_t> name(path.begin(), path.end());
    name.push_back(L'\0');
    const DWORD rc =
        SetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT, kProtectedDacl, nullptr, nullptr, acl.get(), nullptr);
    SetLastError(rc);
    return rc == ERROR_SUCCESS;
}

bool OwnerDacl::isOwnerOnly(const std::wstring& path) {
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                              nullptr, &descriptor) != ERROR_SUCCESS)
        return false;
    std::unique_ptr<void, LocalFreer> owned(descriptor);
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    // A missing DACL lets everybody in.
    if (!dacl || !GetSecurityDescriptorControl(descriptor, &control, &revision) || !(control & SE_DACL_PROTECTED))
        return false;
    std::vector<unsigned char> user = userSid();
    std::vector<unsigned char> system = systemSid();
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        if (!GetAce(dacl, i, &ace))
            return false;
        const ACE_HEADER* header = static_cast<const ACE_HEADER*>(ace);
        if (header->AceType == ACCESS_DENIED_ACE_TYPE)
            continue;
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE)
            return false;
        PSID sid = &static_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart;
        if (!(EqualSid(sid, user.data()) || EqualSid(sid, system.data())))
            return false;
    }
    return true;
}

} // namespace yul
