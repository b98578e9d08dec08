#include "windowsinfo.h"

#include "win/osversion.h"

namespace yul {

WindowsInfo::SystemFacts WindowsInfo::systemFacts() {
    SystemFacts facts;
    win::OsVersion version;
    if (version.error()) {
        facts.error = true;
        return facts;
    }
    facts.versionName = version.osName();
    // A 32-bit build is on 64-bit Windows when it runs under the 32-bit
    // emulation; a 64-bit build runs on nothing else.
    facts.is64Bit = sizeof(void*) == 8 || win::isWow64();
    return facts;
}

} // namespace yul
