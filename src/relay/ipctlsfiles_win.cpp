/*
 * Windows reading of a TLS identity file. The file is opened once with GENERIC_READ and
 * READ_CONTROL. For a secret file, its owner and DACL are read from that handle and judged by
 * secretFileProblem against the relay's user, LocalSystem and the Administrators. TrustedSids
 * keeps those three SIDs as byte copies, and the helpers turn Win32 error codes and SIDs into text
 * for the log. The file is then read in 4 KiB chunks up to kMaxFileSize. Scoped unique_ptrs free
 * the security descriptor and close the handle on every return.
 */
#include "relay/ipctlsfiles.h"

#include "win/accountsid_win.h"

#include <aclapi.h>
#include <boost/nowide/convert.hpp>
#include <boost/system/error_code.hpp>
#include <log4cplus/loggingmacros.h>
#include <sddl.h>
#include <windows.h>

#include <memory>
#include <vector>

namespace yul {

namespace {

// Boost.System's system category gives the Windows message text for a Win32 error code.
std::string systemMessage(DWORD error) {
    return boost::system::error_code(static_cast<int>(error), boost::system::system_category()).message();
}

std::string sidText(PSID sid) {
    LPWSTR text = nullptr;
    // A null SID or a failed conversion is logged as "(unknown)". The string Windows allocates is
    // converted to UTF-8, then released with LocalFree.
    if (!sid || !::ConvertSidToStringSidW(sid, &text))
        return "(unknown)";
    std::string result = boost::nowide::narrow(text);
    ::LocalFree(text);
    return result;
}

// The trustees a secret file may belong to and be open to besides its owner:
// the relay's own user, LocalSystem and the Administrators.
class TrustedSids {
public:
    TrustedSids()
        : m_user(win::processUserSid()), m_system(win::wellKnownSid(WinLocalSystemSid)),
          m_administrators(win::wellKnownSid(WinBuiltinAdministratorsSid)) {}

    bool contains(PSID sid) const {
        // A null or invalid SID is never trusted, so EqualSid only ever compares valid SIDs.
        if (!sid || !::IsValidSid(sid))
            return false;
        return matches(m_user, sid) || matches(m_system, sid) || matches(m_administrators, sid);
    }

private:
    // An empty trusted vector matches nothing, so a SID that could not be fetched grants no trust
    // instead of reaching EqualSid with no data.
    static bool matches(const std::vector<unsigned char>& trusted, PSID sid) {
        return !trusted.empty() && ::EqualSid(sid, const_cast<unsigned char*>(trusted.data()));
    }

    std::vector<unsigned char> m_user;
    std::vector<unsigned char> m_system;
    std::vector<unsigned char> m_administrators;
};

// Rights that let someone read the secret or put another in its place.
constexpr ACCESS_MASK kRevealingRights = FILE_READ_DATA | FILE_WRITE_DATA | FILE_APPEND_DATA | GENERIC_READ |
                                         GENERIC_WRITE | GENERIC_ALL | WRITE_DAC | WRITE_OWNER | DELETE;

// Empty when the file's owner and access list are as a secret's must be; else why not.
std::string secretFileProblem(HANDLE file) {
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    // Only the owner and DACL are asked for; group and SACL are passed as nullptr. owner and dacl
    // point into descriptor and stay valid only while it does.
    const DWORD result = ::GetSecurityInfo(file, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                           &owner, nullptr, &dacl, nullptr, &descriptor);
    if (result != ERROR_SUCCESS)
        return "its permissions cannot be read: " + systemMessage(result);
    // From here on, descriptor is freed with LocalFree on every return, after the owner and ACE
    // SIDs have been turned into text.
    std::unique_ptr<void, decltype(&::LocalFree)> freeDescriptor(descriptor, &::LocalFree);
    const TrustedSids trusted;
    if (!trusted.contains(owner))
        return "it belongs to " + sidText(owner) + ", not to the relay's user, LocalSystem or the Administrators";
    // A null DACL grants everyone full access and is refused. An empty DACL grants nobody
    // anything; it has no entries and passes.
    if (!dacl)
        return "it has no access list, so everyone may use it";
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void* entry = nullptr;
        if (!::GetAce(dacl, i, &entry))
            return "its access list cannot be read";
        const auto* header = static_cast<const ACE_HEADER*>(entry);
        // Deny entries and other ACE types are skipped. So are inherit-only entries, which apply
        // to children and not to this file.
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE || (header->AceFlags & INHERIT_ONLY_ACE))
            continue;
        const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(entry);
        PSID sid = const_cast<DWORD*>(&allowed->SidStart);
        // An allow entry fails only if it grants one of kRevealingRights to a SID that is neither
        // the owner nor trusted. For example, Users with FILE_READ_DATA is refused, while Users
        // with only FILE_READ_ATTRIBUTES passes.
        if ((allowed->Mask & kRevealingRights) && !::EqualSid(sid, owner) && !trusted.contains(sid))
            return "it is accessible to other users than its owner (" + sidText(sid) + ")";
    }
    return std::string();
}

} // namespace

bool IpcTlsFiles::readFile(const std::string& path, const char* what, bool secret, std::string& content) const {
    content.clear();
    // FILE_SHARE_READ lets others read at the same time but refuses opens for writing or deletion
    // while this handle is open. READ_CONTROL is what GetSecurityInfo needs on the handle.
    HANDLE file = ::CreateFileW(boost::nowide::widen(path).c_str(), GENERIC_READ | READ_CONTROL, FILE_SHARE_READ,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        LOG4CPLUS_ERROR_FMT(m_logger, "Cannot open %s file %s: %s", what, path.c_str(),
                            systemMessage(::GetLastError()).c_str());
        return false;
    }
    // Closes the handle on every return below, including the refusals.
    std::unique_ptr<void, decltype(&::CloseHandle)> closeFile(file, &::CloseHandle);
    // The checks look at the file that was opened, not at whatever the name
    // refers to a moment later.
    if (secret) {
        const std::string problem = secretFileProblem(file);
        if (!problem.empty()) {
            LOG4CPLUS_ERROR_FMT(m_logger, "Refusing %s file %s: %s", what, path.c_str(), problem.c_str());
            return false;
        }
    }
    char buffer[4096];
    for (;;) {
        DWORD got = 0;
        // A synchronous ReadFile reports end of file as success with got == 0, which ends the loop
        // below.
        if (!::ReadFile(file, buffer, sizeof buffer, &got, nullptr)) {
            LOG4CPLUS_ERROR_FMT(m_logger, "Cannot read %s file %s: %s", what, path.c_str(),
                                systemMessage(::GetLastError()).c_str());
            content.clear();
            return false;
        }
        if (got == 0)
            break;
        content.append(buffer, got);
        // As on Linux, the limit is checked after each append, so a file of exactly 1048576 bytes
        // is accepted.
        if (content.size() > kMaxFileSize) {
            LOG4CPLUS_ERROR_FMT(m_logger, "Refusing %s file %s: it is longer than %u bytes", what, path.c_str(),
                                static_cast<unsigned>(kMaxFileSize));
            content.clear();
            return false;
        }
    }
    return true;
}

} // namespace yul
