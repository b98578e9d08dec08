#include "windowsinfo.h"

#include "win/osversion.h"

#include <cstring>
#include <sys/utsname.h>

namespace yul {

WindowsInfo::SystemFacts WindowsInfo::systemFacts() {
    SystemFacts facts;
    win::OsVersion version;
    struct utsname system;
    if (version.error() || ::uname(&system) != 0) {
        facts.error = true;
        return facts;
    }
    facts.versionName = version.osName();
    if (!facts.versionName.empty())
        facts.versionName += " ";
    facts.versionName += system.release;
    // The kernel's machine tells the system's bitness; a 32-bit build on a 64-bit
    // kernel reads the same as a 64-bit build.
    const char* machine = system.machine;
    facts.is64Bit = std::strstr(machine, "64") != nullptr || std::strcmp(machine, "s390x") == 0 || win::isWow64();
    return facts;
}

} // namespace yul
