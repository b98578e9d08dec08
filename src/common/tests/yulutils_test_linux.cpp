// The environment helpers' Linux answers: the XDG data and desktop folders, the
// distribution's version and the real user, and the proxy environment variables.
#include "common/datafolder.h"
#include "common/tests/scratchfolder.h"
#include "common/yulutils.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <pwd.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = boost::filesystem;
using namespace yul;

namespace {

// Environment variables a test changes, restored afterwards.
class ScopedEnv {
public:
    // Records, for each name, whether it is set and what its value is. The destructor can then
    // tell a variable to restore from one to remove.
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

// Unlike test::writeFile, this creates the parent folders first, because user-dirs.dirs goes into
// a config folder that does not exist yet.
void writeFile(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    test::writeFile(file, text);
}

// With an absolute XDG_DATA_HOME, the folder is $XDG_DATA_HOME/TandrelDocumentEditor whatever
// argument is passed. It is created along with its missing parents, with owner-only permissions,
// 0700.
TEST(AppDataFolderTest, CreatedOwnerOnlyUnderTheDataHome) {
    ScopedEnv env({"XDG_DATA_HOME"});
    test::TempFolder dir("yulutils");
    setenv("XDG_DATA_HOME", (dir.path() / "data").c_str(), 1);
    fs::path folder = appDataFolder("ignored");
    EXPECT_EQ(folder, dir.path() / "data" / "TandrelDocumentEditor");
    ASSERT_TRUE(fs::is_directory(folder));
    EXPECT_EQ(fs::status(folder).permissions(), fs::owner_all);
    // Asking again finds the existing folder.
    EXPECT_EQ(appDataFolder(), folder);
}

// An existing folder set to 0755 is narrowed to owner-only when agentDataFolder finds it, and it
// resolves to the same place.
TEST(AppDataFolderTest, ExistingFolderIsNarrowedToTheOwner) {
    ScopedEnv env({"XDG_DATA_HOME"});
    test::TempFolder dir("yulutils");
    setenv("XDG_DATA_HOME", dir.path().c_str(), 1);
    fs::create_directories(dir.path() / "TandrelDocumentEditor");
    fs::permissions(dir.path() / "TandrelDocumentEditor", fs::perms(0755));
    EXPECT_EQ(agentDataFolder(), dir.path() / "TandrelDocumentEditor");
    EXPECT_EQ(fs::status(dir.path() / "TandrelDocumentEditor").permissions(), fs::owner_all);
}

// A relative XDG_DATA_HOME is disregarded, and $HOME/.local/share is used instead.
TEST(AppDataFolderTest, RelativeDataHomeIsIgnored) {
    ScopedEnv env({"XDG_DATA_HOME", "HOME"});
    test::TempFolder dir("yulutils");
    setenv("HOME", dir.path().c_str(), 1);
    setenv("XDG_DATA_HOME", "relative/data", 1);
    EXPECT_EQ(agentDataFolder(), dir.path() / ".local" / "share" / "TandrelDocumentEditor");
}

// desktopFolder reads XDG_DESKTOP_DIR from user-dirs.dirs, found in XDG_CONFIG_HOME or else in
// ~/.config. It expands $HOME and allows leading spaces. An absolute value is taken as it is,
// while a relative value, a missing entry or a missing file gives ~/Desktop.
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
    // Runs every case once with each config location, each time in a fresh scratch home.
    for (bool customConfig : {false, true}) {
        for (const Case& c : cases) {
            ScopedEnv env({"HOME", "XDG_CONFIG_HOME"});
            test::TempFolder dir("yulutils");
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
            // The answer is only a path: desktopFolder does not create ~/Desktop.
            EXPECT_FALSE(fs::exists(home / "Desktop"));
        }
    }
}

// osInfo names the system Linux and takes the version from VERSION_ID in /etc/os-release, without
// its quotes. When there is no such line, the version is left as it was, which the sentinel
// "unchanged" detects. sessionId is the real user id, and userName is its passwd name.
TEST(SystemValuesTest, OsUserAndSession) {
    std::string name, version = "unchanged";
    osInfo(name, version, "ignored");
    EXPECT_EQ(name, "Linux");
    std::ifstream release("/etc/os-release");
    std::string line, versionId;
    while (std::getline(release, line))
        if (line.rfind("VERSION_ID=", 0) == 0)
            versionId = line.substr(11);
    // Strips the surrounding double quotes, so "12" becomes 12.
    if (versionId.size() >= 2 && versionId.front() == '"')
        versionId = versionId.substr(1, versionId.size() - 2);
    EXPECT_EQ(version, versionId.empty() ? "unchanged" : versionId);

    EXPECT_EQ(sessionId(), static_cast<uint32_t>(getuid()));
    const passwd* pw = getpwuid(getuid());
    ASSERT_NE(pw, nullptr);
    EXPECT_EQ(userName(), pw->pw_name);
}

// Clears every proxy variable first so that the machine's own settings cannot leak in. http URLs
// take http_proxy and https URLs take https_proxy. kind is 1 for an http proxy, 2 for an https
// proxy, and 0 for a host listed in no_proxy.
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
    // The user and password in http_proxy do not reach userName or password.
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
    // fd00::6 is not in the bypass list, so the proxy applies.
    EXPECT_EQ(proxyForUrl("https://[fd00::6]/a").kind, 1);
}

// Checks isConnected with the system probe through environment proxies, after clearing every proxy
// variable.
TEST(ConnectivityProbeTest, SystemAnswersTestTheProxyTheSettingsGive) {
    ScopedEnv env({"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"});
    for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"})
        unsetenv(name);
    using boost::asio::ip::tcp;
    boost::asio::io_context io;
    tcp::acceptor open(io, tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0));
    tcp::acceptor closing(io, tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0));
    const std::string openUrl = "127.0.0.1:" + std::to_string(open.local_endpoint().port());
    const std::string closedUrl = "127.0.0.1:" + std::to_string(closing.local_endpoint().port());
    closing.close();

    // Targets on this machine are tested whatever the interfaces say.
    EXPECT_TRUE(isConnected(openUrl));
    EXPECT_TRUE(isConnected(closedUrl));
    // Through a proxy, the proxy is what has to be reached.
    setenv("http_proxy", ("http://" + openUrl).c_str(), 1);
    // With http_proxy pointing at the open local port, only the proxy is tested, so an
    // unresolvable target still counts as connected.
    EXPECT_TRUE(isConnected("http://host.invalid/"));
    setenv("http_proxy", "http://proxy.invalid:3128", 1);
    // An unresolvable proxy makes even a loopback target unreachable, because no_proxy is cleared
    // and the proxy is what gets tested.
    EXPECT_FALSE(isConnected(openUrl));
    unsetenv("http_proxy");

    // With no interface up, the offline state alone answers false and the test stops there.
    // Otherwise, the unresolvable name fails the test connection.
    if (!systemConnectivityProbe()->connectedState()) {
        EXPECT_FALSE(isConnected("http://host.invalid/"));
        GTEST_SKIP() << "no network interface is up";
    }
    EXPECT_FALSE(isConnected("http://host.invalid/"));
}

} // namespace
