/*
 * Fills OsVersion on Windows from an OSVERSIONINFOEXW, trying ntdll's RtlGetVersion first and
 * GetVersionExW after, and converts the UTF-16 service-pack text to UTF-8. osName maps the numbers
 * and product type through windowsVersionName. isWow64 asks the system about the current process.
 */
#include "osversion.h"

#include <boost/nowide/convert.hpp>

#include <windows.h>

namespace win {

namespace {

// RtlGetVersion reports the true version whatever the program's manifest says;
// GetVersionExW stops at 6.2 for programs not marked for later systems.
using RtlGetVersionFunction = LONG(WINAPI*)(OSVERSIONINFOEXW*);

bool readVersion(OSVERSIONINFOEXW& info) {
    // Both attempts start from a zeroed structure whose size field names the extended form, which
    // also makes GetVersionExW fill in the product type.
    info = OSVERSIONINFOEXW();
    info.dwOSVersionInfoSize = sizeof(info);
    if (HMODULE ntdll = GetModuleHandleW(L"ntdll.dll")) {
        auto rtlGetVersion =
            reinterpret_cast<RtlGetVersionFunction>(reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetVersion")));
        // A zero result is STATUS_SUCCESS; a missing export or any other status falls through to
        // GetVersionExW.
        if (rtlGetVersion && rtlGetVersion(&info) == 0)
            return true;
    }
    info = OSVERSIONINFOEXW();
    info.dwOSVersionInfoSize = sizeof(info);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    return GetVersionExW(reinterpret_cast<OSVERSIONINFOW*>(&info)) != FALSE;
#pragma GCC diagnostic pop
}

} // namespace

OsVersion::OsVersion(const std::string& /*osReleaseFile*/) {
    OSVERSIONINFOEXW info;
    // On failure every number stays 0 and the product type stays workstation.
    if (!readVersion(info)) {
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
    // A failed query counts as not WOW64.
    return IsWow64Process(GetCurrentProcess(), &wow64) && wow64;
}

} // namespace win
