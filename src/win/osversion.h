#pragma once

#include <cstdint>
#include <string>

namespace win {

// The operating system's version, read once at construction.
//
// On Linux the numbers come from the kernel release (uname), the display name is
// the distribution's pretty name from os-release, and the product type is always
// workstation.
class OsVersion {
public:
    explicit OsVersion(const std::string& osReleaseFile = "/etc/os-release");

    bool error() const { return m_error; }
    uint32_t majorVersion() const { return m_major; }
    uint32_t minorVersion() const { return m_minor; }
    uint32_t buildNumber() const { return m_build; }
    uint32_t platformId() const { return m_platformId; }
    const std::string& servicePack() const { return m_servicePack; }
    uint32_t productType() const { return m_productType; }

    // The display name of the system, e.g. "Debian GNU/Linux 12 (bookworm)".
    std::string osName() const;
    // The distribution's VERSION_ID ("12"), empty when unknown.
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

// True only for a 32-bit process running on a 64-bit kernel.
bool isWow64();

} // namespace win
