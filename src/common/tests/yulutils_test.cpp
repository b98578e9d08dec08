#include "common/datafolder.h"
#include "common/yulutils.h"
#include "logging/tests/logcapture.h"

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>
#include <log4cplus/appender.h>
#include <log4cplus/logger.h>
#include <log4cplus/spi/loggingevent.h>

#include <arpa/inet.h>
#include <cstdlib>
#include <fstream>
#include <set>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = boost::filesystem;
using namespace yul;

namespace {

// Environment variables a test changes, restored afterwards.
class ScopedEnv {
public:
    explicit ScopedEnv(std::initializer_list<const char*> names) {
        for (const char* name : names) {
            const char* value = std::getenv(name);
            m_saved.push_back({name, value != nullptr, value ? value : ""});
        }
    }
    ~ScopedEnv() {
        for (const Saved& s : m_saved) {
            if (s.set)
                setenv(s.name.c_str(), s.value.c_str(), 1);
            else
                unsetenv(s.name.c_str());
        }
    }

private:
    struct Saved {
        std::string name;
        bool set;
        std::string value;
    };
    std::vector<Saved> m_saved;
};

class TempDir {
public:
    TempDir() : m_path(fs::temp_directory_path() / fs::unique_path("yulutils-%%%%%%")) { fs::create_directories(m_path); }
    ~TempDir() { fs::remove_all(m_path); }
    const fs::path& path() const { return m_path; }

private:
    fs::path m_path;
};

void writeFile(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file.string()) << text;
}

std::string readFile(const fs::path& file) {
    std::ifstream in(file.string());
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(AppDataFolderTest, CreatedOwnerOnlyUnderTheDataHome) {
    ScopedEnv env({"XDG_DATA_HOME"});
    TempDir dir;
    setenv("XDG_DATA_HOME", (dir.path() / "data").c_str(), 1);
    fs::path folder = appDataFolder("ignored");
    EXPECT_EQ(folder, dir.path() / "data" / "TandrelDocumentEditor");
    ASSERT_TRUE(fs::is_directory(folder));
    EXPECT_EQ(fs::status(folder).permissions(), fs::owner_all);
    // Asking again finds the existing folder.
    EXPECT_EQ(appDataFolder(), folder);
}

TEST(AppDataFolderTest, ExistingFolderIsNarrowedToTheOwner) {
    ScopedEnv env({"XDG_DATA_HOME"});
    TempDir dir;
    setenv("XDG_DATA_HOME", dir.path().c_str(), 1);
    fs::create_directories(dir.path() / "TandrelDocumentEditor");
    fs::permissions(dir.path() / "TandrelDocumentEditor", fs::perms(0755));
    EXPECT_EQ(agentDataFolder(), dir.path() / "TandrelDocumentEditor");
    EXPECT_EQ(fs::status(dir.path() / "TandrelDocumentEditor").permissions(), fs::owner_all);
}

TEST(AppDataFolderTest, RelativeDataHomeIsIgnored) {
    ScopedEnv env({"XDG_DATA_HOME", "HOME"});
    TempDir dir;
    setenv("HOME", dir.path().c_str(), 1);
    setenv("XDG_DATA_HOME", "relative/data", 1);
    EXPECT_EQ(agentDataFolder(), dir.path() / ".local" / "share" / "TandrelDocumentEditor");
}

TEST(AppDataFolderTest, EmptyWhenTheFolderCannotBeCreated) {
    ScopedEnv env({"XDG_DATA_HOME"});
    TempDir dir;
    writeFile(dir.path() / "file", "not a directory");
    setenv("XDG_DATA_HOME", (dir.path() / "file").c_str(), 1);
    EXPECT_TRUE(appDataFolder().empty());
}

TEST(DesktopFolderTest, FollowsTheUserDirectories) {
    struct Case {
        const char* userDirs;  // nullptr: no file
        std::string expected;  // "~" stands for the home directory
    } cases[] = {
        {nullptr, "~/Desktop"},
        {"# comment\nXDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n", "~/Desktop"},
        {"XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n", "~/Schreibtisch"},
        {"  XDG_DESKTOP_DIR=\"$HOME\"\n", "~"},
        {"XDG_DESKTOP_DIR=\"/srv/desk\"\n", "/srv/desk"},
        {"XDG_DESKTOP_DIR=\"relative/desk\"\n", "~/Desktop"},
    };
    for (bool customConfig : {false, true}) {
        for (const Case& c : cases) {
            ScopedEnv env({"HOME", "XDG_CONFIG_HOME"});
            TempDir dir;
            fs::path home = dir.path() / "home";
            fs::path config = customConfig ? dir.path() / "cfg" : home / ".config";
            setenv("HOME", home.c_str(), 1);
            if (customConfig)
                setenv("XDG_CONFIG_HOME", config.c_str(), 1);
            else
                unsetenv("XDG_CONFIG_HOME");
            if (c.userDirs)
                writeFile(config / "user-dirs.dirs", c.userDirs);
            std::string expected = c.expected[0] == '~' ? home.string() + c.expected.substr(1) : c.expected;
            EXPECT_EQ(desktopFolder(), fs::path(expected)) << (c.userDirs ? c.userDirs : "no file") << customConfig;
            EXPECT_FALSE(fs::exists(home / "Desktop"));
        }
    }
}

class CopyToDesktopTest : public ::testing::Test {
protected:
    CopyToDesktopTest() : m_env({"HOME", "XDG_CONFIG_HOME"}), m_log("CopyToDesktopTest") {}
    void SetUp() override {
        setenv("HOME", (m_dir.path() / "home").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (m_dir.path() / "config").c_str(), 1);
        writeFile(m_dir.path() / "config" / "user-dirs.dirs", "XDG_DESKTOP_DIR=\"$HOME/Desk\"\n");
        m_desktop = m_dir.path() / "home" / "Desk";
        fs::create_directories(m_desktop);
    }
    fs::path source(const std::string& name, const std::string& text = "new content") {
        fs::path file = m_dir.path() / "docs" / name;
        writeFile(file, text);
        return file;
    }
    std::set<std::string> desktopNames() const {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(m_desktop))
            names.insert(entry.path().filename().string());
        return names;
    }

    ScopedEnv m_env;
    TempDir m_dir;
    LogCapture m_log;
    fs::path m_desktop;
};

TEST_F(CopyToDesktopTest, FirstCopyKeepsTheFileName) {
    fs::path file = source("Report.docx");
    EXPECT_TRUE(YulUtils::copyToDesktop(file, m_log.logger()));
    EXPECT_EQ(readFile(m_desktop / "Report.docx"), "new content");
    EXPECT_TRUE(fs::exists(file));
    EXPECT_TRUE(m_log.messages().empty());
}

TEST_F(CopyToDesktopTest, TakenNamesAreSkippedWithoutOverwriting) {
    writeFile(m_desktop / "Report.docx", "first");
    writeFile(m_desktop / "Report_copy.docx", "second");
    EXPECT_TRUE(YulUtils::copyToDesktop(source("Report.docx"), m_log.logger()));
    EXPECT_EQ(readFile(m_desktop / "Report_copy_1.docx"), "new content");
    EXPECT_EQ(readFile(m_desktop / "Report.docx"), "first");
    EXPECT_EQ(readFile(m_desktop / "Report_copy.docx"), "second");
}

TEST_F(CopyToDesktopTest, OnlyTheLastDotStartsTheExtension) {
    writeFile(m_desktop / "archive.tar.gz", "old");
    EXPECT_TRUE(YulUtils::copyToDesktop(source("archive.tar.gz"), m_log.logger()));
    EXPECT_EQ(readFile(m_desktop / "archive.tar_copy.gz"), "new content");
}

TEST_F(CopyToDesktopTest, GivesUpWhenAllHundredNamesAreTaken) {
    writeFile(m_desktop / "Report.docx", "x");
    writeFile(m_desktop / "Report_copy.docx", "x");
    for (int n = 1; n <= 97; ++n)
        writeFile(m_desktop / ("Report_copy_" + std::to_string(n) + ".docx"), "x");
    fs::path file = source("Report.docx");

    // The hundredth name is still free.
    EXPECT_TRUE(YulUtils::copyToDesktop(file, m_log.logger()));
    EXPECT_EQ(readFile(m_desktop / "Report_copy_98.docx"), "new content");

    EXPECT_FALSE(YulUtils::copyToDesktop(file, m_log.logger()));
    EXPECT_EQ(desktopNames().size(), 100u);
    EXPECT_EQ(desktopNames().count("Report_copy_99.docx"), 0u);
    ASSERT_EQ(m_log.messages().size(), 1u);
    EXPECT_EQ(m_log.messages()[0], "Cannot save file " + file.string() + ", too much copies");
}

TEST_F(CopyToDesktopTest, OtherErrorsAreLoggedWithTheirValue) {
    fs::path missing = m_dir.path() / "docs" / "missing.docx";
    EXPECT_FALSE(YulUtils::copyToDesktop(missing, m_log.logger()));
    ASSERT_EQ(m_log.messages().size(), 1u);
    EXPECT_EQ(m_log.messages()[0], "Cannot save file " + missing.string() + ", error: 2");

    fs::remove_all(m_desktop);
    EXPECT_FALSE(YulUtils::copyToDesktop(source("Report.docx"), m_log.logger()));
    EXPECT_EQ(m_log.messages().size(), 2u);
    EXPECT_FALSE(fs::exists(m_desktop));
}

TEST(SystemValuesTest, OsUserAndSession) {
    std::string name, version = "unchanged";
    osInfo(name, version, "ignored");
    EXPECT_EQ(name, "Linux");
    std::ifstream release("/etc/os-release");
    std::string line, versionId;
    while (std::getline(release, line))
        if (line.rfind("VERSION_ID=", 0) == 0)
            versionId = line.substr(11);
    if (versionId.size() >= 2 && versionId.front() == '"')
        versionId = versionId.substr(1, versionId.size() - 2);
    EXPECT_EQ(version, versionId.empty() ? "unchanged" : versionId);

    EXPECT_EQ(sessionId(), static_cast<uint32_t>(getuid()));
    const passwd* pw = getpwuid(getuid());
    ASSERT_NE(pw, nullptr);
    EXPECT_EQ(userName(), pw->pw_name);
}

TEST(ProxyForUrlTest, ResolverAnswerBecomesProxyInfo) {
    ScopedEnv env({"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy",
                   "NO_PROXY"});
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                             "no_proxy", "NO_PROXY"})
        unsetenv(name);
    setenv("http_proxy", "http://user:pw@plain.example:3128", 1);
    setenv("https_proxy", "https://secure.example:8443", 1);
    setenv("no_proxy", "intranet.example", 1);

    ProxyInfo plain = proxyForUrl("http://files.example/a");
    EXPECT_EQ(plain.kind, 1);
    EXPECT_EQ(plain.host, "plain.example");
    EXPECT_EQ(plain.port, 3128);
    EXPECT_TRUE(plain.userName.empty());
    EXPECT_TRUE(plain.password.empty());

    ProxyInfo secure = proxyForUrl("https://files.example/a");
    EXPECT_EQ(secure.kind, 2);
    EXPECT_EQ(secure.host, "secure.example");
    EXPECT_EQ(secure.port, 8443);

    EXPECT_EQ(proxyForUrl("https://intranet.example/").kind, 0);

    unsetenv("http_proxy");
    unsetenv("https_proxy");
    setenv("all_proxy", "socks5://socks.example:1080", 1);
    // A SOCKS proxy counts as none, and "none" is explicit for libcurl: an empty
    // proxy, so that it does not pick the SOCKS proxy from the environment itself.
    ProxyInfo socks = proxyForUrl("https://files.example/a");
    EXPECT_EQ(socks.kind, 0);
    EXPECT_EQ(socks.host, "");
    EXPECT_EQ(socks.port, 0);
    EXPECT_EQ(proxyUrl(socks), "");
    EXPECT_EQ(proxyUrl(plain), "http://plain.example:3128");
    EXPECT_EQ(proxyUrl(secure), "https://secure.example:8443");

    // An IPv6 proxy is used, and an IPv6 bypass entry matches its address.
    unsetenv("all_proxy");
    setenv("https_proxy", "http://[2001:db8::1]:3128", 1);
    setenv("no_proxy", "::1,fd00::5", 1);
    ProxyInfo v6 = proxyForUrl("https://files.example/a");
    EXPECT_EQ(v6.kind, 1);
    EXPECT_EQ(proxyUrl(v6), "http://[2001:db8::1]:3128");
    EXPECT_EQ(proxyForUrl("https://[fd00::5]/a").kind, 0);
    EXPECT_EQ(proxyForUrl("https://[::1]:8443/a").kind, 0);
    EXPECT_EQ(proxyForUrl("https://[fd00::6]/a").kind, 1);
}

TEST(ConnectTargetTest, ProxyThenConnectToThenTheUrlItself) {
    ProxyInfo none;
    ProxyInfo proxy;
    proxy.kind = 1;
    proxy.host = "proxy.example";
    proxy.port = 3128;
    ProxyInfo proxy6 = proxy;
    proxy6.kind = 2;
    proxy6.host = "[2001:db8::1]";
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
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ConnectTarget target = connectTarget(c.url, c.proxy, c.connectTo);
        EXPECT_EQ(target.host, c.host);
        EXPECT_EQ(target.port, c.port);
    }
}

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

// A listening socket on a free loopback port.
class Listener {
public:
    Listener() {
        m_fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(addr);
        if (bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 && listen(m_fd, 4) == 0 &&
            getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &length) == 0)
            m_port = ntohs(addr.sin_port);
    }
    ~Listener() { stop(); }
    void stop() {
        if (m_fd >= 0)
            close(m_fd);
        m_fd = -1;
    }
    int port() const { return m_port; }

private:
    int m_fd = -1;
    int m_port = 0;
};

TEST(ConnectivityProbeTest, TestConnectionToLocalPorts) {
    auto probe = systemConnectivityProbe();
    Listener open, closed;
    ASSERT_NE(open.port(), 0);
    ASSERT_NE(closed.port(), 0);
    closed.stop();
    using R = IConnectivityProbe::CheckResult;
    EXPECT_EQ(probe->checkConnection("127.0.0.1", open.port()), R::Reachable);
    EXPECT_EQ(probe->checkConnection("localhost", open.port()), R::Reachable);
    // A refusal means the network works and the server said no.
    EXPECT_EQ(probe->checkConnection("127.0.0.1", closed.port()), R::OtherError);
    EXPECT_EQ(probe->checkConnection("host.invalid", 80), R::NotConnected);
    EXPECT_EQ(probe->checkConnection("127.0.0.1", 99999), R::OtherError);
    EXPECT_EQ(probe->checkConnection("127.0.0.1", -1), R::OtherError);
    EXPECT_EQ(probe->checkConnection("", 80), R::OtherError);
}

TEST(ConnectivityProbeTest, SystemAnswersTestTheProxyTheSettingsGive) {
    ScopedEnv env({"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"});
    for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"})
        unsetenv(name);
    Listener open, closed;
    closed.stop();
    const std::string openUrl = "127.0.0.1:" + std::to_string(open.port());
    const std::string closedUrl = "127.0.0.1:" + std::to_string(closed.port());

    // Targets on this machine are tested whatever the interfaces say.
    EXPECT_TRUE(isConnected(openUrl));
    EXPECT_TRUE(isConnected(closedUrl));
    // Through a proxy, the proxy is what has to be reached.
    setenv("http_proxy", ("http://" + openUrl).c_str(), 1);
    EXPECT_TRUE(isConnected("http://host.invalid/"));
    setenv("http_proxy", "http://proxy.invalid:3128", 1);
    EXPECT_FALSE(isConnected(openUrl));
    unsetenv("http_proxy");

    if (!systemConnectivityProbe()->connectedState()) {
        EXPECT_FALSE(isConnected("http://host.invalid/"));
        GTEST_SKIP() << "no network interface is up";
    }
    EXPECT_FALSE(isConnected("http://host.invalid/"));
}

} // namespace
