/*
 * Tests proxy lookup on Windows against the current user's Internet settings. Each test owns a
 * RegistryScratch, so writeUserSettings builds the binary DefaultConnectionSettings value in a
 * scratch HKEY_CURRENT_USER, where WinHttpProxySettings and ProxyResolver then read it.
 * ScriptServer serves a proxy auto-configuration script from a loopback port on its own thread.
 * This lets tests check that scripts are fetched and evaluated, that DIRECT or failed answers fall
 * back to the static proxy, and that WinHttpProxyFinder returns its list in the Windows syntax.
 */
#include "win/network/proxyresolver.h"
#include "win/network/winhttpproxyfinder.h"
#include "win/network/winhttpproxysettings.h"
#include "win/tests/registryscratch.h"

#include <boost/asio.hpp>
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

using namespace win::network;

namespace {

// Serves one proxy auto-configuration script over HTTP on a loopback port.
class ScriptServer {
public:
    // Binding to port 0 lets the system pick a free port; m_thread is the last member, so it
    // starts only after the script, io_context and acceptor exist.
    explicit ScriptServer(std::string script)
        : m_script(std::move(script)),
          m_acceptor(m_io, boost::asio::ip::tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0)),
          m_thread([this] { serve(); }) {}
    // accept blocks, so after setting m_stop the destructor connects once to its own port to wake
    // it; serve then sees m_stop and returns, and join completes.
    ~ScriptServer() {
        m_stop = true;
        boost::system::error_code ec;
        boost::asio::ip::tcp::socket wake(m_io);
        wake.connect(m_acceptor.local_endpoint(), ec);
        m_thread.join();
    }
    // Every server gets a URL of its own: WinHTTP keeps the answers of a script URL.
    std::string url() const {
        return "http://127.0.0.1:" + std::to_string(m_acceptor.local_endpoint().port()) + "/proxy.pac";
    }
    int requests() const { return m_requests; }

private:
    void serve() {
        while (!m_stop) {
            boost::asio::ip::tcp::socket socket(m_io);
            boost::system::error_code ec;
            m_acceptor.accept(socket, ec);
            if (ec || m_stop)
                return;
            std::string request;
            char chunk[1024];
            // Reads until the blank line that ends the headers, up to 64 KiB. The request is never
            // parsed, and every request gets the same script.
            while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
                size_t n = socket.read_some(boost::asio::buffer(chunk), ec);
                if (ec)
                    break;
                request.append(chunk, n);
            }
            // Counted even when the read failed, since the answer is still sent.
            ++m_requests;
            // HTTP/1.0 with Content-Length, and a shutdown after the write, mark the end of the
            // body for the client.
            const std::string answer = "HTTP/1.0 200 OK\r\nContent-Type: application/x-ns-proxy-autoconfig\r\n"
                                       "Content-Length: " + std::to_string(m_script.size()) + "\r\n\r\n" + m_script;
            boost::asio::write(socket, boost::asio::buffer(answer), ec);
            socket.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ec);
        }
    }

    std::string m_script;
    boost::asio::io_context m_io;
    boost::asio::ip::tcp::acceptor m_acceptor;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_requests{0};
    std::thread m_thread;
};

// The current user's Internet settings as Windows keeps them: the
// DefaultConnectionSettings value of the Connections key.
enum ConnectionFlags : uint32_t { Direct = 1, ManualProxy = 2, ScriptUrl = 4, AutoDetect = 8 };

// Builds the blob little-endian: three 32-bit header fields, then proxy, bypass and script URL,
// each as a 32-bit length followed by its bytes with no terminator, then 32 zero bytes. For proxy
// "a:80" that part is 04 00 00 00 followed by the four characters.
void writeUserSettings(uint32_t flags, const std::string& proxy, const std::string& bypass,
                       const std::string& scriptUrl) {
    std::vector<BYTE> blob;
    auto put32 = [&blob](uint32_t v) {
        for (int i = 0; i < 4; ++i)
            blob.push_back(static_cast<BYTE>(v >> (8 * i)));
    };
    auto putText = [&blob, &put32](const std::string& text) {
        put32(static_cast<uint32_t>(text.size()));
        blob.insert(blob.end(), text.begin(), text.end());
    };
    put32(0x46);  // structure version
    put32(1);     // change counter
    put32(flags);
    putText(proxy);
    putText(bypass);
    putText(scriptUrl);
    for (int i = 0; i < 8; ++i)
        put32(0);
    HKEY key = nullptr;
    // HKEY_CURRENT_USER is the scratch key the fixture's RegistryScratch put in its place, so the
    // real user settings stay as they are.
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER,
                              L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Connections", 0,
                              nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(RegSetValueExW(key, L"DefaultConnectionSettings", 0, REG_BINARY, blob.data(),
                             static_cast<DWORD>(blob.size())),
              ERROR_SUCCESS);
    RegCloseKey(key);
}

// Builds a new default ProxyResolver for every lookup.
ProxyServerPtr lookup(const std::string& url) { return ProxyResolver().getProxy(url); }

// Each test has settings of its own in a scratch HKEY_CURRENT_USER.
class WinHttpProxyTest : public ::testing::Test {
protected:
    // Constructed before each test body and destroyed after it, so every writeUserSettings call
    // lands in a scratch that is deleted when the test ends.
    win::test::RegistryScratch m_scratch;
};

} // namespace

TEST_F(WinHttpProxyTest, SettingsAreTheUsersInternetSettings) {
    // All four flags are set, so every text is expected back in the config.
    writeUserSettings(Direct | ManualProxy | ScriptUrl | AutoDetect, "http=a:80;https=b", "<local>;*.corp.example",
                      "http://cfg.example/proxy.pac");
    IeProxyConfig config;
    ASSERT_TRUE(WinHttpProxySettings().read(config));
    EXPECT_TRUE(config.autoDetect);
    EXPECT_EQ(config.autoConfigUrl, "http://cfg.example/proxy.pac");
    EXPECT_EQ(config.proxy, "http=a:80;https=b");
    EXPECT_EQ(config.proxyBypass, "<local>;*.corp.example");

    // Proxy and script switched off: their texts do not count.
    writeUserSettings(Direct, "http=a:80", "<local>", "http://cfg.example/proxy.pac");
    ASSERT_TRUE(WinHttpProxySettings().read(config));
    EXPECT_FALSE(config.autoDetect);
    EXPECT_EQ(config.autoConfigUrl, "");
    EXPECT_EQ(config.proxy, "");
}

TEST_F(WinHttpProxyTest, StaticProxyListAndBypass) {
    // Per-scheme list: https URLs take b and http URLs take a; b names no port, yet it reports 80.
    writeUserSettings(Direct | ManualProxy, "http=a:80;https=b", "*.corp.example", "");
    ProxyServerPtr secure = lookup("https://www.example/");
    EXPECT_EQ(secure->type(), ProxyServer::Http);
    EXPECT_EQ(secure->host(), "b");
    EXPECT_EQ(secure->port(), 80);
    EXPECT_EQ(lookup("http://www.example/")->host(), "a");
    // The bypass pattern matches this host, so the lookup goes direct.
    EXPECT_TRUE(lookup("http://files.corp.example/doc")->isNone());
}

TEST_F(WinHttpProxyTest, NoSettingsMeansDirect) {
    writeUserSettings(Direct, "", "", "");
    EXPECT_TRUE(lookup("https://www.example/")->isNone());
}

TEST_F(WinHttpProxyTest, ProxyScriptIsEvaluated) {
    ScriptServer server(
        "function FindProxyForURL(url, host) {\n"
        "  if (shExpMatch(host, \"*.direct.example\")) return \"DIRECT\";\n"
        "  if (url.substring(0, 6) == \"https:\") return \"PROXY secure.example:8443; DIRECT\";\n"
        "  return \"SOCKS5 socks.example:1085\";\n"
        "}\n");
    // Only the script flag is set besides Direct, so every answer below comes from evaluating the
    // script.
    writeUserSettings(Direct | ScriptUrl, "", "", server.url());

    ProxyServerPtr secure = lookup("https://files.example/a");
    EXPECT_EQ(secure->type(), ProxyServer::Http);
    EXPECT_EQ(secure->host(), "secure.example");
    EXPECT_EQ(secure->port(), 8443);
    // WinHTTP uses HTTP proxies only: a script answer naming a SOCKS proxy means direct.
    EXPECT_TRUE(lookup("http://files.example/a")->isNone());
    // The shExpMatch branch answers DIRECT before the https check is reached.
    EXPECT_TRUE(lookup("http://x.direct.example/")->isNone());
    // GE rather than EQ: the test does not fix how often the script is fetched.
    EXPECT_GE(server.requests(), 1);
}

TEST_F(WinHttpProxyTest, DirectOrFailedLookupsKeepTheStaticProxy) {
    ScriptServer direct("function FindProxyForURL(u, h) { return \"DIRECT\"; }\n");
    // With both a static proxy and a script, a DIRECT script answer still yields the static proxy.
    writeUserSettings(Direct | ManualProxy | ScriptUrl, "static.example:3128", "", direct.url());
    ProxyServerPtr proxy = lookup("https://files.example/");
    EXPECT_EQ(proxy->host(), "static.example");
    EXPECT_EQ(proxy->port(), 3128);
    EXPECT_GE(direct.requests(), 1);

    // Nothing to discover on this network, and a script nobody serves.
    writeUserSettings(Direct | ManualProxy | ScriptUrl | AutoDetect, "static.example:3128", "",
                      "http://127.0.0.1:1/none.pac");
    proxy = lookup("https://files.example/");
    EXPECT_EQ(proxy->host(), "static.example");
    EXPECT_EQ(proxy->port(), 3128);
}

TEST_F(WinHttpProxyTest, FinderAnswersInTheWindowsListSyntax) {
    ScriptServer server("function FindProxyForURL(u, h) { return \"PROXY one.example:81; PROXY two.example:82\"; }\n");
    WinHttpProxyFinder finder;
    AutoProxyAnswer answer;
    // Before open, the finder fails the lookup outright.
    EXPECT_EQ(finder.findProxy("http://x.example/", server.url(), false, answer), AutoProxyStatus::Failed);
    ASSERT_TRUE(finder.open());
    ASSERT_EQ(finder.findProxy("http://x.example/", server.url(), false, answer), AutoProxyStatus::Ok);
    EXPECT_FALSE(answer.direct);
    // find == 0 checks that the list starts with the first proxy; the separator between entries is
    // not pinned here.
    EXPECT_EQ(answer.proxyList.find("one.example:81"), 0u) << answer.proxyList;
    // The resolver takes the first entry.
    ProxyResolver resolver(nullptr, nullptr);
    IeProxyConfig config;
    config.proxy = answer.proxyList;
    // Only the first entry of the list counts, so the host is one.example rather than two.example.
    EXPECT_EQ(resolver.selectProxy("http://x.example/", config)->host(), "one.example");
}
