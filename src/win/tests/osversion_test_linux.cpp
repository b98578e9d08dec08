/*
 * Tests OsVersion on Linux: the numbers against the kernel release, the names from a temporary
 * os-release file, the fallback name without one, and isWow64 on a 64-bit build.
 */
#include "win/osversion.h"

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include <fstream>
#include <sys/utsname.h>

namespace fs = boost::filesystem;

TEST(OsVersion, ReadsKernelNumbersAndDistributionNames) {
    fs::path file = fs::temp_directory_path() / fs::unique_path("os-release-%%%%%%");
    // The values are quoted as real os-release files write them, so the expected names also show
    // that the quotes are removed. The ID line is there to be ignored.
    std::ofstream(file.string()) << "NAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n"
                                    "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nID=debian\n";
    win::OsVersion version(file.string());
    // The file can be removed right after construction because the constructor reads it
    // completely.
    fs::remove(file);

    utsname name{};
    ASSERT_EQ(uname(&name), 0);
    unsigned major = 0, minor = 0;
    // Only major and minor are compared; the build number is left unchecked.
    std::sscanf(name.release, "%u.%u", &major, &minor);
    EXPECT_FALSE(version.error());
    EXPECT_EQ(version.majorVersion(), major);
    EXPECT_EQ(version.minorVersion(), minor);
    EXPECT_EQ(version.productType(), 1u);
    EXPECT_EQ(version.osName(), "Debian GNU/Linux 12 (bookworm)");
    EXPECT_EQ(version.distributionVersion(), "12");
}

TEST(OsVersion, NameFallsBackToVersionNumbersWithoutOsRelease) {
    // A path that cannot be opened leaves the pretty name empty, so osName falls back to the
    // numbers.
    win::OsVersion version("/nonexistent/os-release");
    EXPECT_EQ(version.osName(), std::to_string(version.majorVersion()) + "." + std::to_string(version.minorVersion()));
}

TEST(OsVersion, Wow64OnlyForA32BitProcess) {
    // This test binary is built for the machine's own word size.
    if (sizeof(void*) == 8) {
        EXPECT_FALSE(win::isWow64());
    }
}
