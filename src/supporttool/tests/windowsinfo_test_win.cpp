#include "supporttool/windowsinfo.h"
#include "win/osversion.h"

#include <gtest/gtest.h>

#include <windows.h>

using namespace yul;

namespace {

typedef LONG(WINAPI* RtlGetVersionFunction)(OSVERSIONINFOEXW*);

// The system's own version numbers, which no compatibility setting rewrites.
bool trueVersion(OSVERSIONINFOEXW& info) {
    info = {};
    info.dwOSVersionInfoSize = sizeof info;
    auto get = reinterpret_cast<RtlGetVersionFunction>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "RtlGetVersion")));
    return get && get(&info) == 0;
}

} // namespace

TEST(WindowsInfoWinTest, SystemFactsNameTheWindowsVersionAndItsBitness) {
    OSVERSIONINFOEXW info;
    ASSERT_TRUE(trueVersion(info));
    WindowsInfo::SystemFacts facts = WindowsInfo::systemFacts();
    ASSERT_FALSE(facts.error);
    // The workstation service's numbers; a domain controller is named like a server.
    const uint32_t type = info.wProductType == VER_NT_WORKSTATION ? 1 : 3;
    EXPECT_EQ(facts.versionName, win::windowsVersionName(info.dwMajorVersion, info.dwMinorVersion, type));
    // This program is a 64-bit one: the system is 64-bit, while the 32-bit
    // emulation's answer is no.
    EXPECT_TRUE(facts.is64Bit);
    EXPECT_FALSE(win::isWow64());
}
