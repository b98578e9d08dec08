#pragma once

#include <cstdint>
#include <string>

namespace win {

// The operating system's version, read once at construction.
//
// On Windows the numbers, service pack and product type are the system's true
// ones (RtlGetVersion, which no compatibility shim rewrites), and the display
// name is the marketing name of the version ("7", "8.1", "Server 2012 R2", "10").
//
// On Linux the numbers come from the kernel release (uname), the display name is
// the distribution's pretty name from os-release, and the product type is always
// workstation.
class OsVersion {
public:
    // The os-release file to read on Linux; empty means the system's own
    // (/etc/os-release). Windows has no such file and ignores it.
    explicit OsVersion(const std::string& osReleaseFile = std::string());

    bool error() const { return m_error; }
    uint32_t majorVersion() const { return m_major; }
    uint32_t minorVersion() const { return m_minor; }
    uint32_t buildNumber() const { return m_build; }
    uint32_t platformId() const { return m_platformId; }
    const std::string& servicePack() const { return m_servicePack; }
    uint32_t productType() const { return m_productType; }

    // The display name of the system, e.g. "Debian GNU/Linux 12 (bookworm)" or "8.1".
    std::string osName() const;
    // The distribution's VERSION_ID ("12"), empty when unknown and on Windows.
    const std::string& distributionVersion() const { return m_versionId; }

private:
    bool m_error = false;
    uint32_t m_major = 0;
    uint32_t m_minor = 0;
    uint32_t m_build = 0;
    uint32_t m_platformId = 0;
    std::string m_servicePack;
    uint32_t m_productType = 1;
    std::string m_prettyName;
    std::string m_versionId;
};

// Product types of a Windows system.
constexpr uint32_t PRODUCT_TYPE_WORKSTATION = 1;
constexpr uint32_t PRODUCT_TYPE_DOMAIN_CONTROLLER = 2;
constexpr uint32_t PRODUCT_TYPE_SERVER = 3;

// The Windows marketing name of a version ("Vista" .. "10" for workstations,
// "Server 2008" .. "Server 2016" for the others); "<major>.<minor>" for any
// other version.
std::string windowsVersionName(uint32_t major, uint32_t minor, uint32_t productType);

// True only for a 32-bit process running on a 64-bit kernel.
bool isWow64();

} // namespace win
