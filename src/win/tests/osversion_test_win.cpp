#include "win/osversion.h"

#include <gtest/gtest.h>

#include <windows.h>

namespace {

// Asks the system whether one of its version facts equals the value.
bool systemConfirms(DWORD typeMask, DWORDLONG condition, OSVERSIONINFOEXW& info) {
    info.dwOSVersionInfoSize = sizeof(info);
    return VerifyVersionInfoW(&info, typeMask, condition) != FALSE;
}

} // namespace

TEST(OsVersionWindows, NumbersAreTheSystemsOwn) {
    win::OsVersion version;
    ASSERT_FALSE(version.error());
    EXPECT_GE(version.majorVersion(), 6u);
    EXPECT_GT(version.buildNumber(), 0u);
    EXPECT_EQ(version.platformId(), static_cast<uint32_t>(VER_PLATFORM_WIN32_NT));

    OSVERSIONINFOEXW info = OSVERSIONINFOEXW();
    info.dwMajorVersion = version.majorVersion();
    info.dwMinorVersion = version.minorVersion();
    info.dwBuildNumber = version.buildNumber();
    DWORDLONG equal = 0;
    equal = VerSetConditionMask(equal, VER_MAJORVERSION, VER_EQUAL);
    equal = VerSetConditionMask(equal, VER_MINORVERSION, VER_EQUAL);
    equal = VerSetConditionMask(equal, VER_BUILDNUMBER, VER_EQUAL);
    EXPECT_TRUE(systemConfirms(VER_MAJORVERSION | VER_MINORVERSION | VER_BUILDNUMBER, equal, info));

    OSVERSIONINFOEXW product = OSVERSIONINFOEXW();
    product.wProductType = static_cast<BYTE>(version.productType());
    EXPECT_TRUE(systemConfirms(VER_PRODUCT_TYPE, VerSetConditionMask(0, VER_PRODUCT_TYPE, VER_EQUAL), product));

    EXPECT_EQ(version.osName(),
              win::windowsVersionName(version.majorVersion(), version.minorVersion(), version.productType()));
    EXPECT_EQ(version.distributionVersion(), "");
}

TEST(OsVersionWindows, Wow64OnlyForA32BitProcess) {
    // The machines that run the tests have 64-bit Windows.
    EXPECT_EQ(win::isWow64(), sizeof(void*) == 4);
}
