// The environment helpers' Windows answers: the shell's folders, the workstation
// service's version, and the session and account of the process.
#include "common/datafolder.h"
#include "common/tests/scopeddatafolder.h"
#include "common/tests/scratchfolder.h"
#include "common/yulutils.h"

#include <boost/filesystem.hpp>
#include <boost/nowide/convert.hpp>
#include <gtest/gtest.h>

#include <regex>

#include <windows.h>

namespace fs = boost::filesystem;
using namespace yul;

namespace {

TEST(AppDataFolderTest, TheRoamingApplicationDataFolderWithOurName) {
    test::TempFolder dir("yulutils roaming \xc3\xa9");
    test::ScopedDataFolder roaming(dir.path() / "Roaming");
    fs::create_directories(dir.path() / "Roaming");
    const fs::path folder = appDataFolder("ignored");
    EXPECT_EQ(folder, dir.path() / "Roaming" / "TandrelDocumentEditor");
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_EQ(appDataFolder(), folder);
}

// The shell answers for a desktop that exists; a missing one is an empty
// answer, and is not created.
TEST(DesktopFolderTest, TheShellsDesktopFolderWhenItExists) {
    test::TempFolder dir("yulutils desktop");
    const fs::path desktop = dir.path() / "Bureau \xd0\xa1\xd1\x82\xd0\xbe\xd0\xbb";
    test::ScopedDesktopFolder moved(desktop, dir.path() / "config");
    EXPECT_EQ(desktopFolder(), fs::path());
    EXPECT_FALSE(fs::exists(desktop));
    fs::create_directories(desktop);
    EXPECT_EQ(desktopFolder(), desktop);
}

TEST(SystemValuesTest, WindowsVersionSessionAndAccount) {
    std::string name, version = "unchanged";
    osInfo(name, version, "ignored");
    EXPECT_EQ(name, "Windows");
    EXPECT_TRUE(std::regex_match(version, std::regex(R"(7|8|8\.1|\d+\.\d+)"))) << version;
    EXPECT_NE(version, "6.1");

    DWORD session = 0xFFFFFFFF;
    ASSERT_TRUE(ProcessIdToSessionId(GetCurrentProcessId(), &session));
    EXPECT_EQ(sessionId(), session);
    // The logon name, as the environment of the session gives it too.
    const wchar_t* user = _wgetenv(L"USERNAME");
    ASSERT_NE(user, nullptr);
    EXPECT_EQ(userName(), boost::nowide::narrow(user));
}

} // namespace
