// The environment helpers' Windows answers: shell folders, the workstation
// service's version, the session and account of the process, and the test
// connection on Winsock.
#include "common/datafolder.h"
#include "common/tests/scopeddatafolder.h"
#include "common/tests/scratchfolder.h"
#include "common/yulutils.h"
#include "logging/tests/logcapture.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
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

TEST(CopyToDesktopTest, CopiesUnderTheFirstFreeNameOnTheShellsDesktop) {
    test::TempFolder dir("yulutils copy");
    const fs::path desktop = dir.path() / "Desk";
    fs::create_directories(desktop);
    test::ScopedDesktopFolder moved(desktop, dir.path() / "config");
    const fs::path source = dir.path() / "docs" / "R\xc3\xa9sum\xc3\xa9 final.docx";
    fs::create_directories(source.parent_path());
    test::writeFile(source, "new content");
    test::writeFile(desktop / source.filename(), "first");
    LogCapture log("CopyToDesktopTest");
    EXPECT_TRUE(YulUtils::copyToDesktop(source, log.logger()));
    EXPECT_EQ(test::readFile(desktop / "R\xc3\xa9sum\xc3\xa9 final_copy.docx"), "new content");
    EXPECT_EQ(test::readFile(desktop / source.filename()), "first");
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

TEST(ConnectivityProbeTest, TestConnectionToLocalPorts) {
    using boost::asio::ip::tcp;
    boost::asio::io_context io;
    tcp::acceptor open(io, tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0));
    tcp::acceptor closing(io, tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0));
    const int openPort = open.local_endpoint().port();
    const int closedPort = closing.local_endpoint().port();
    closing.close();

    auto probe = systemConnectivityProbe();
    using R = IConnectivityProbe::CheckResult;
    EXPECT_EQ(probe->checkConnection("127.0.0.1", openPort), R::Reachable);
    EXPECT_EQ(probe->checkConnection("localhost", openPort), R::Reachable);
    // A refusal means the network works and the server said no.
    EXPECT_EQ(probe->checkConnection("127.0.0.1", closedPort), R::OtherError);
    EXPECT_EQ(probe->checkConnection("host.invalid", 80), R::NotConnected);
    EXPECT_EQ(probe->checkConnection("127.0.0.1", 99999), R::OtherError);
    EXPECT_EQ(probe->checkConnection("", 80), R::OtherError);
    // Targets on this machine are tested whatever the system's state says.
    EXPECT_TRUE(isConnected("127.0.0.1:" + std::to_string(openPort)));
}

} // namespace
