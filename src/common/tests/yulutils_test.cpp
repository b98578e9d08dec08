// The environment helpers' answers that are the same on every system: the data
// folder that cannot be made, copies to the desktop, where a request connects
// to, and the connectivity decision and test connection.
#include "common/datafolder.h"
#include "common/tests/environment.h"
#include "common/tests/scopeddatafolder.h"
#include "common/tests/scratchfolder.h"
#include "common/yulutils.h"
#include "logging/tests/logcapture.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace fs = boost::filesystem;
using namespace yul;

namespace {

// Pointing the data folder base at a regular file makes the folder impossible to create.
// appDataFolder then answers with an empty path.
TEST(AppDataFolderTest, EmptyWhenTheFolderCannotBeCreated) {
    test::TempFolder dir("yulutils");
    test::writeFile(dir.path() / "file", "not a directory");
    test::ScopedDataFolder base(dir.path() / "file");
    EXPECT_TRUE(appDataFolder().empty());
}

// Each test gets a scratch folder whose name holds a space, a Desk folder that stands in as the
// desktop, a docs folder for sources, and a log capture. Members are built in declaration order,
// so m_dir must stay first, because m_desktop and m_moved read its path.
class CopyToDesktopTest : public ::testing::Test {
protected:
    CopyToDesktopTest()
        : m_dir("yulutils copy"), m_desktop(m_dir.path() / "Desk"), m_moved(m_desktop, m_dir.path() / "config"),
          m_log("CopyToDesktopTest") {
        fs::create_directories(m_desktop);
        fs::create_directories(m_dir.path() / "docs");
    }
    // Writes a file under docs and returns its path. The default text lets a test tell the new
    // copy apart from older desktop files.
    fs::path source(const std::string& name, const std::string& text = "new content") {
        fs::path file = m_dir.path() / "docs" / name;
        test::writeFile(file, text);
        return file;
    }
    // Lists the names directly on the desktop, so tests can count them and check which were made.
    std::set<std::string> desktopNames() const {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(m_desktop))
            names.insert(entry.path().filename().string());
        return names;
    }

    test::TempFolder m_dir;
    fs::path m_desktop;
    // Makes desktop lookups use m_desktop, with a config path inside the scratch folder. It is
    // destroyed before m_dir removes those folders.
    test::ScopedDesktopFolder m_moved;
    LogCapture m_log;
};

// A free name is used as it is, the source stays in place, and nothing is logged on success.
TEST_F(CopyToDesktopTest, FirstCopyKeepsTheFileName) {
    fs::path file = source("Report.docx");
    EXPECT_TRUE(YulUtils::copyToDesktop(file, m_log.logger()));
    EXPECT_EQ(test::readFile(m_desktop / "Report.docx"), "new content");
    EXPECT_TRUE(fs::exists(file));
    EXPECT_TRUE(m_log.messages().empty());
}

// Names are tried in the order Report.docx, Report_copy.docx, Report_copy_1.docx and so on. Names
// already taken are skipped, and their contents are kept.
TEST_F(CopyToDesktopTest, TakenNamesAreSkippedWithoutOverwriting) {
    test::writeFile(m_desktop / "Report.docx", "first");
    test::writeFile(m_desktop / "Report_copy.docx", "second");
    EXPECT_TRUE(YulUtils::copyToDesktop(source("Report.docx"), m_log.logger()));
    EXPECT_EQ(test::readFile(m_desktop / "Report_copy_1.docx"), "new content");
    EXPECT_EQ(test::readFile(m_desktop / "Report.docx"), "first");
    EXPECT_EQ(test::readFile(m_desktop / "Report_copy.docx"), "second");
}

// Names with spaces and outside ASCII keep both through the copy.
TEST_F(CopyToDesktopTest, CopiesUnderTheFirstFreeNameOnTheShellsDesktop) {
    const fs::path file = source("R\xc3\xa9sum\xc3\xa9 final.docx");
    test::writeFile(m_desktop / file.filename(), "first");
    EXPECT_TRUE(YulUtils::copyToDesktop(file, m_log.logger()));
    EXPECT_EQ(test::readFile(m_desktop / "R\xc3\xa9sum\xc3\xa9 final_copy.docx"), "new content");
    EXPECT_EQ(test::readFile(m_desktop / file.filename()), "first");
}

// The suffix goes before the last dot only, so archive.tar.gz becomes archive.tar_copy.gz.
TEST_F(CopyToDesktopTest, OnlyTheLastDotStartsTheExtension) {
    test::writeFile(m_desktop / "archive.tar.gz", "old");
    EXPECT_TRUE(YulUtils::copyToDesktop(source("archive.tar.gz"), m_log.logger()));
    EXPECT_EQ(test::readFile(m_desktop / "archive.tar_copy.gz"), "new content");
}

// The base name, the _copy name, and _copy_1 to _copy_98 make a hundred candidates. The setup
// fills 99 of them, so one copy still succeeds as _copy_98, and the next finds every name taken.
TEST_F(CopyToDesktopTest, GivesUpWhenAllHundredNamesAreTaken) {
    test::writeFile(m_desktop / "Report.docx", "x");
    test::writeFile(m_desktop / "Report_copy.docx", "x");
    for (int n = 1; n <= 97; ++n)
        test::writeFile(m_desktop / ("Report_copy_" + std::to_string(n) + ".docx"), "x");
    fs::path file = source("Report.docx");

    // The hundredth name is still free.
    EXPECT_TRUE(YulUtils::copyToDesktop(file, m_log.logger()));
    EXPECT_EQ(test::readFile(m_desktop / "Report_copy_98.docx"), "new content");

    // The refused copy writes no _copy_99, leaves exactly a hundred files, and logs one message in
    // this exact wording.
    EXPECT_FALSE(YulUtils::copyToDesktop(file, m_log.logger()));
    EXPECT_EQ(desktopNames().size(), 100u);
    EXPECT_EQ(desktopNames().count("Report_copy_99.docx"), 0u);
    ASSERT_EQ(m_log.messages().size(), 1u);
    EXPECT_EQ(m_log.messages()[0], "Cannot save file " + file.string() + ", too much copies");
}

// The value is the system's error number, which is 2 for a missing file on
// both systems (ENOENT, ERROR_FILE_NOT_FOUND).
TEST_F(CopyToDesktopTest, OtherErrorsAreLoggedWithTheirValue) {
    // A missing source logs the system error number. Once the desktop folder is removed, the copy
    // fails with a second message, and the folder is not created again.
    fs::path missing = m_dir.path() / "docs" / "missing.docx";
    EXPECT_FALSE(YulUtils::copyToDesktop(missing, m_log.logger()));
    ASSERT_EQ(m_log.messages().size(), 1u);
    EXPECT_EQ(m_log.messages()[0], "Cannot save file " + missing.string() + ", error: 2");

    fs::remove_all(m_desktop);
    EXPECT_FALSE(YulUtils::copyToDesktop(source("Report.docx"), m_log.logger()));
    EXPECT_EQ(m_log.messages().size(), 2u);
    EXPECT_FALSE(fs::exists(m_desktop));
}

// connectTarget uses the proxy when one is given. Otherwise it uses the first connect-to entry
// that matches the URL's host and port, and failing that, the URL's own host and port, with 443
// for https and 80 for http when none is written.
TEST(ConnectTargetTest, ProxyThenConnectToThenTheUrlItself) {
    ProxyInfo none;
    ProxyInfo proxy;
    proxy.kind = 1;
    proxy.host = "proxy.example";
    proxy.port = 3128;
    ProxyInfo proxy6 = proxy;
    proxy6.kind = 2;
    proxy6.host = "[2001:db8::1]";
    // Entries take the form host:port:connecthost:connectport and are separated by semicolons,
    // with spaces trimmed and hosts compared without regard to case. An empty match field matches
    // anything, and an empty connect field keeps the URL's value. An entry that names neither
    // connect field is skipped. IPv6 brackets are dropped, and an unusable mapped port such as
    // 99999 gives -1.
    struct Case {
        const char* name;
        const char* url;
        ProxyInfo proxy;
        const char* connectTo;
        const char* host;
        int port;
    } cases[] = {
        {"https default port", "https://files.example/a", none, "", "files.example", 443},
        {"http with its own port", "http://files.example:8080/a", none, "", "files.example", 8080},
        {"mapped", "https://files.example/", none, "files.example:443:127.0.0.1:8443", "127.0.0.1", 8443},
        {"host case aside", "https://Files.Example/", none, "FILES.example:443:127.0.0.1:8443", "127.0.0.1", 8443},
        {"other port", "https://files.example/", none, "files.example:80:127.0.0.1:8443", "files.example", 443},
        {"other host", "https://files.example/", none, "cdn.files.example:443:127.0.0.1:1", "files.example", 443},
        {"first match wins", "https://files.example/", none,
         "other.example:443:10.0.0.1:1; files.example:443:10.0.0.2:2 ;files.example:443:10.0.0.3:3", "10.0.0.2", 2},
        {"any host, any port", "https://files.example:9443/", none, "::127.0.0.1:", "127.0.0.1", 9443},
        {"host kept", "https://files.example/", none, "files.example:443::8443", "files.example", 8443},
        {"port kept", "https://files.example/", none, "files.example:443:127.0.0.1", "127.0.0.1", 443},
        {"naming nothing goes on", "https://files.example/", none, "files.example:443::;:443:10.0.0.9:9", "10.0.0.9",
         9},
        {"IPv6 both sides", "https://[::1]:8443/", none, "[::1]:8443:[fd00::5]:9443", "fd00::5", 9443},
        {"IPv6 entry, named URL", "https://files.example/", none, "[::1]:443:127.0.0.1:1", "files.example", 443},
        {"bad mapped port", "https://files.example/", none, "files.example:443:127.0.0.1:99999", "127.0.0.1", -1},
        {"proxy over mapping", "https://files.example/", proxy, "files.example:443:127.0.0.1:8443", "proxy.example",
         3128},
        {"IPv6 proxy", "https://files.example/", proxy6, "", "2001:db8::1", 3128},
        {"no host", "http:///path", none, "::127.0.0.1:1", "", 80},
    };
    // A URL with no host is not mapped, even by the any-host entry, so it gives an empty host with
    // port 80.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ConnectTarget target = connectTarget(c.url, c.proxy, c.connectTo);
        EXPECT_EQ(target.host, c.host);
        EXPECT_EQ(target.port, c.port);
    }
}

// Stands in for the system: it gives the state and test result that a case sets, and records
// whether the state was asked and which host:port was tested.
class FakeProbe : public IConnectivityProbe {
public:
    bool connectedState() override {
        stateAsked = true;
        return connected;
    }
    CheckResult checkConnection(const std::string& host, int port) override {
        checked = host + ":" + std::to_string(port);
        return result;
    }

    bool connected = true;
    CheckResult result = CheckResult::Reachable;
    bool stateAsked = false;
    std::string checked;
};

// isConnected tests the place that connectTarget gives for the URL. An offline state answers false
// without any test, unless that place is on this machine, such as 127.0.0.1. NotConnected gives
// false, while Reachable or OtherError gives true, since even a refusal shows there is a route.
TEST(IsConnectedTest, DecisionFollowsStateAndTestOfWhereTransfersConnect) {
    using R = IConnectivityProbe::CheckResult;
    ProxyInfo none;
    ProxyInfo proxy;
    proxy.kind = 1;
    proxy.host = "proxy.example";
    proxy.port = 3128;
    ProxyInfo localProxy = proxy;
    localProxy.host = "127.0.0.1";
    const std::string pinned = "files.example:443:127.0.0.1:8443";
    struct Case {
        const char* name;
        ProxyInfo proxy;
        std::string connectTo;
        bool connected;
        R result;
        bool expected;
        const char* checked; // empty: no test connection
    } cases[] = {
        {"no network", none, "", false, R::Reachable, false, ""},
        {"reached", none, "", true, R::Reachable, true, "files.example:443"},
        {"no way there", none, "", true, R::NotConnected, false, "files.example:443"},
        {"refused", none, "", true, R::OtherError, true, "files.example:443"},
        {"pinned, reached", none, pinned, true, R::Reachable, true, "127.0.0.1:8443"},
        {"pinned to this machine, no network", none, pinned, false, R::Reachable, true, "127.0.0.1:8443"},
        {"pinned, no way there", none, pinned, false, R::NotConnected, false, "127.0.0.1:8443"},
        {"proxy reached", proxy, pinned, true, R::Reachable, true, "proxy.example:3128"},
        {"proxy not found", proxy, "", true, R::NotConnected, false, "proxy.example:3128"},
        {"proxy, no network", proxy, "", false, R::Reachable, false, ""},
        {"proxy on this machine, no network", localProxy, "", false, R::OtherError, true, "127.0.0.1:3128"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeProbe probe;
        probe.connected = c.connected;
        probe.result = c.result;
        EXPECT_EQ(isConnected("https://files.example/", c.proxy, c.connectTo, probe), c.expected);
        EXPECT_EQ(probe.checked, c.checked);
    }
}

// Text without a scheme is read as http, so it gets port 80 unless it names a port; wss is treated
// as secure and gets 443.
TEST(IsConnectedTest, OnlyUrlsWithoutSchemeGetHttpInFront) {
    const std::pair<const char*, const char*> cases[] = {
        {"files.example", "files.example:80"},
        {"files.example:8080/x", "files.example:8080"},
        {"http://files.example/", "files.example:80"},
        {"https://files.example/", "files.example:443"},
        {"wss://files.example/", "files.example:443"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        FakeProbe probe;
        isConnected(c.first, ProxyInfo(), "", probe);
        EXPECT_EQ(probe.checked, c.second);
    }
}

// The proxy variables of the environment, removed for a test and put back
// afterwards, so that a proxy of the machine that runs the tests does not stand
// between a request and a port of this machine. Windows does not consult them.
class NoProxyVariables {
public:
    // Saves only the variables that are set, then removes all four. The destructor puts back only
    // the saved ones.
    NoProxyVariables() {
        for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) {
            if (const char* value = std::getenv(name))
                m_saved.emplace_back(name, value);
            test::unsetEnvironment(name);
        }
    }
    ~NoProxyVariables() {
        for (const auto& saved : m_saved)
            test::setEnvironment(saved.first, saved.second);
    }
    NoProxyVariables(const NoProxyVariables&) = delete;
    NoProxyVariables& operator=(const NoProxyVariables&) = delete;

private:
    std::vector<std::pair<std::string, std::string>> m_saved;
};

// Asks the real probe about loopback ports. Binding to port 0 lets the system choose free ports,
// and closing the second acceptor once its port is read leaves a port that nothing listens on.
TEST(ConnectivityProbeTest, TestConnectionToLocalPorts) {
    NoProxyVariables noProxy;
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
    // A name that cannot be resolved means there is no route. A port outside 0 to 65535, or an
    // empty host, counts as some other error.
    EXPECT_EQ(probe->checkConnection("host.invalid", 80), R::NotConnected);
    EXPECT_EQ(probe->checkConnection("127.0.0.1", 99999), R::OtherError);
    EXPECT_EQ(probe->checkConnection("127.0.0.1", -1), R::OtherError);
    EXPECT_EQ(probe->checkConnection("", 80), R::OtherError);
    // Targets on this machine are tested whatever the system's state says.
    EXPECT_TRUE(isConnected("127.0.0.1:" + std::to_string(openPort)));
    // The closed port still gives true, because the refusal is an OtherError.
    EXPECT_TRUE(isConnected("127.0.0.1:" + std::to_string(closedPort)));
}

} // namespace
