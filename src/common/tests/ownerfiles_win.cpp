/*
 * Windows versions of the owner-only check and its opposite, both working on a file's DACL.
 * isOwnerOnly reads the DACL by name and walks its entries: refusals are skipped, every grant must
 * name the process user or SYSTEM, and the user must be granted something. openToOthers builds a
 * one-entry DACL that grants Everyone read, and sets it unprotected so that what the parent passes
 * on joins it.
 */
#include "common/tests/ownerfiles.h"

#include "win/accountsid_win.h"

#include <windows.h>
#include <aclapi.h>

#include <memory>
#include <vector>

namespace yul {
namespace test {

namespace {

struct LocalFreer {
    void operator()(void* p) const { LocalFree(p); }
};

} // namespace

bool isOwnerOnly(const boost::filesystem::path& path) {
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (GetNamedSecurityInfoW(path.wstring().c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                              &dacl, nullptr, &sd) != ERROR_SUCCESS)
        return false;
    // The descriptor owns the memory dacl points into, and it is freed with LocalFree on every
    // return below.
    std::unique_ptr<void, LocalFreer> owned(sd);
    // No DACL at all lets everybody in. Whether it is protected does not matter:
    // what a parent passes on shows as entries of their own.
    if (!dacl)
        return false;
    const std::vector<unsigned char> user = win::processUserSid();
    const std::vector<unsigned char> system = win::wellKnownSid(WinLocalSystemSid);
    bool userAllowed = false;
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        if (!GetAce(dacl, i, &ace))
            return false;
        if (static_cast<ACE_HEADER*>(ace)->AceType == ACCESS_DENIED_ACE_TYPE)
            continue;
        // Any other kind of entry is not judged, so the file does not count as owner-only.
        if (static_cast<ACE_HEADER*>(ace)->AceType != ACCESS_ALLOWED_ACE_TYPE)
            return false;
        // An entry that grants nothing (wine shows one for Everyone) lets nobody in.
        if (static_cast<ACCESS_ALLOWED_ACE*>(ace)->Mask == 0)
            continue;
        PSID sid = &static_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart;
        // A grant to SYSTEM is allowed but is not enough on its own. Any other SID fails the
        // check.
        if (EqualSid(sid, const_cast<unsigned char*>(user.data())))
            userAllowed = true;
        else if (!EqualSid(sid, const_cast<unsigned char*>(system.data())))
            return false;
    }
    return userAllowed;
}

void openToOthers(const boost::filesystem::path& path) {
    std::vector<unsigned char> everyone = win::wellKnownSid(WinWorldSid);
    EXPLICIT_ACCESSW entry{};
    entry.grfAccessPermissions = GENERIC_READ;
    entry.grfAccessMode = GRANT_ACCESS;
    entry.grfInheritance = NO_INHERITANCE;
    entry.Trustee.TrusteeForm = TRUSTEE_IS_SID;
    entry.Trustee.TrusteeType = TRUSTEE_IS_WELL_KNOWN_GROUP;
    entry.Trustee.ptstrName = reinterpret_cast<LPWSTR>(everyone.data());
    PACL acl = nullptr;
    // A null old ACL means the new one holds only the Everyone entry. On failure the file is left
    // as it was.
    if (SetEntriesInAclW(1, &entry, nullptr, &acl) != ERROR_SUCCESS)
        return;
    std::wstring name = path.wstring();
    SetNamedSecurityInfoW(&name[0], SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | UNPROTECTED_DACL_SECURITY_INFORMATION,
                          nullptr, nullptr, acl, nullptr);
    LocalFree(acl);
}

} // namespace test
} // namespace yul
