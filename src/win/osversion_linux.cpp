/*
 * Fills OsVersion on Linux from two sources. The kernel release string from uname gives the three
 * numbers, and an os-release file gives the pretty name and the version id. osName prefers the
 * pretty name and falls back to "major.minor". isWow64 combines the pointer size with the kernel's
 * machine name.
 */
#include "osversion.h"

#include <cstdio>
#include <fstream>
#include <sys/utsname.h>

namespace win {

namespace {

// Value of an os-release line, with its optional quotes removed.
std::string unquote(std::string value) {
    // Quotes are stripped only when both ends carry the same quote character, so "12" in double
    // quotes becomes 12, while a lone leading quote stays.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
        value = value.substr(1, value.size() - 2);
    std::string out;
    for (size_t i = 0; i < value.size(); ++i) {
        // A backslash drops out and keeps the character after it, so a\"b gives a"b; a trailing
        // backslash is kept.
        if (value[i] == '\\' && i + 1 < value.size())
            ++i;
        out += value[i];
    }
    return out;
}

} // namespace

OsVersion::OsVersion(const std::string& osReleaseFile) {
    utsname name{};
    if (uname(&name) != 0) {
        m_error = true;
    } else {
        unsigned major = 0, minor = 0, build = 0;
        // Fields the release lacks stay 0: "6.1.0-13-amd64" gives 6, 1 and 0, and "6.1" leaves the
        // build at 0.
        std::sscanf(name.release, "%u.%u.%u", &major, &minor, &build);
        m_major = major;
        m_minor = minor;
        m_build = build;
    }
    std::ifstream in(osReleaseFile.empty() ? std::string("/etc/os-release") : osReleaseFile);
    std::string line;
    while (std::getline(in, line)) {
        auto eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        std::string key = line.substr(0, eq);
        // The key is matched exactly, so "PRETTY_NAME =" is not taken; a later line with the same
        // key overwrites an earlier one.
        if (key == "PRETTY_NAME")
            m_prettyName = unquote(line.substr(eq + 1));
        else if (key == "VERSION_ID")
            m_versionId = unquote(line.substr(eq + 1));
    }
}

std::string OsVersion::osName() const {
    if (!m_prettyName.empty())
        return m_prettyName;
    return std::to_string(m_major) + "." + std::to_string(m_minor);
}

bool isWow64() {
    // Only a 32-bit build can be WOW64; the listed machine names are 64-bit kernels.
    if (sizeof(void*) != 4)
        return false;
    utsname name{};
    if (uname(&name) != 0)
        return false;
    std::string machine = name.machine;
    return machine == "x86_64" || machine == "aarch64" || machine == "ppc64le" || machine == "s390x";
}

} // namespace win
