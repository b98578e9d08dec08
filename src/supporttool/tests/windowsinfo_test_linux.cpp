/*
 * Checks the real systemFacts on Linux against uname: the version name must end with the kernel
 * release, and on x86_64 or aarch64 machines the bitness must be 64.
 */
#include "supporttool/windowsinfo.h"

#include <gtest/gtest.h>
#include <sys/utsname.h>

using namespace yul;

TEST(WindowsInfoTest, SystemFactsNameTheDistributionAndKernelWithTheSystemsBitness) {
    WindowsInfo::SystemFacts facts = WindowsInfo::systemFacts();
    struct utsname system;
    ASSERT_EQ(::uname(&system), 0);
    ASSERT_FALSE(facts.error);
    const std::string release = system.release;
    ASSERT_GE(facts.versionName.size(), release.size());
    EXPECT_EQ(facts.versionName.substr(facts.versionName.size() - release.size()), release);
    if (std::string(system.machine) == "x86_64" || std::string(system.machine) == "aarch64") {
        EXPECT_TRUE(facts.is64Bit);
    }
}
