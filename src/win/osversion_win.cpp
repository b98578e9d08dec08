#include "osversion.h"

#include <boost/nowide/convert.hpp>

#include <windows.h>
#include <lm.h>

namespace win {

namespace {

// The workstation service answers with the true version whatever the program's
// manifest says (GetVersionExW stops at 6.2 for programs not marked for later
// systems), but without build number or service pack.
bool readWorkstationVersion(uint32_t& major, uint32_t& minor, uint32_t& platformId) {
    LPBYTE buffer = nullptr;
    if (NetWkstaGetInfo(nullptr, 100, &buffer) != NERR_Success || !buffer)
        return false;
    const auto* info = reinterpret_cast<const WKSTA_INFO_100*>(buffer);
    major = info->wki100_ver_major;
    minor = info->wki100_ver_minor;
    platformId = info->wki100_platform_id;
    NetApiBufferFree(buffer);
    return true;
}

bool isWorkstation() {
    OSVERSIONINFOEXW wanted = {};
    wanted.dwOSVersionInfoSize = sizeof(wanted);
    wanted.wProductType = VER_NT_WORKSTATION;
    const DWORDLONG condition = VerSetConditionMask(0, VER_PRODUCT_TYPE, VER_EQUAL);
    return VerifyVersionInfoW(&wanted, VER_PRODUCT_TYPE, condition) != FALSE;
}

} // namespace

OsVersion::OsVersion(const std::string& /*osReleaseFile*/) {
    if (readWorkstationVersion(m_major, m_minor, m_platformId)) {
        m_productType = isWorkstation() ? 1 : 3;
        return;
    }
    OSVERSIONINFOEXW info = {};
    info.dwOSVersionInfoSize = sizeof(info);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    if (!GetVersionExW(reinterpret_cast<OSVERSIONINFOW*>(&info))) {
#pragma GCC diagnostic pop
        m_error = true;
        return;
    }
    m_major = info.dwMajorVersion;
    m_minor = info.dwMinorVersion;
    m_build = info.dwBuildNumber;
    m_platformId = info.dwPlatformId;
    m_servicePack = boost::nowide::narrow(info.szCSDVersion);
    m_productType = info.wProductType;
}

std::string OsVersion::osName() const { return windowsVersionName(m_major, m_minor, m_productType); }

bool isWow64() {
    BOOL wow64 = FALSE;
    return IsWow64Process(GetCurrentProcess(), &wow64) && wow64;
}

} // namespace win
