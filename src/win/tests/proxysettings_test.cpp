#include "win/network/environmentproxysettings.h"
#include "win/network/libproxyfinder.h"
#include "win/network/proxyresolver.h"

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>

using namespace win::network;
namespace fs = boost::filesystem;

namespace {

struct VariablesCase {
    const char* name;
    std::map<std::string, std::string> variables;
    bool autoDetect;
    const char* script;
    const char* proxy;
    const char* bypass;
};

void PrintTo(const VariablesCase& c, std::ostream* os) { *os << c.name; }

class EnvironmentSettingsTest : public ::testing::TestWithParam<VariablesCase> {};

TEST_P(EnvironmentSettingsTest, VariablesBecomeTheConfiguration) {
    const VariablesCase& c = GetParam();
    IeProxyConfig config = EnvironmentProxySettings::fromVariables([&c](const std::string& name) {
        auto it = c.variables.find(name);
        return it == c.variables.end() ? std::string() : it->second;
    });
    EXPECT_EQ(config.autoDetect, c.autoDetect);
    EXPECT_EQ(config.autoConfigUrl, c.script);
    EXPECT_EQ(config.proxy, c.proxy);
    EXPECT_EQ(config.proxyBypass, c.bypass);
}

const VariablesCase kVariablesCases[] = {
    {"Nothing", {}, false, "", "", ""},
    {"HttpOnly", {{"http_proxy", "http://p.example:3128/"}}, false, "", "http=http://p.example:3128", ""},
    {"UpperCaseName", {{"HTTPS_PROXY", "s.example:8443"}}, false, "", "https=http://s.example:8443", ""},
    {"LowerCaseWins", {{"http_proxy", "low:1"}, {"HTTP_PROXY", "up:2"}}, false, "", "http=http://low:1", ""},
    {"CredentialsDropped", {{"http_proxy", "http://user:secret@P.Example:3128"}}, false, "",
     "http=http://p.example:3128", ""},
    {"AllProxyAlone", {{"all_proxy", "socks5://s.example:1080"}}, false, "", "socks://s.example:1080", ""},
    {"AllProxyFillsIn", {{"http_proxy", "h:1"}, {"all_proxy", "a:2"}}, false, "",
     "http=http://h:1;https=http://a:2;ftp=http://a:2;socks=http://a:2", ""},
    {"HttpsTypedProxy", {{"https_proxy", "https://sec:443"}}, false, "", "https=https://sec:443", ""},
    {"UnsupportedSchemeIgnored", {{"http_proxy", "ftp://f:21"}}, false, "", "", ""},
    {"BadPortIgnored", {{"http_proxy", "p:99999"}}, false, "", "", ""},
    {"Wpad", {{"http_proxy", "wpad://"}}, true, "", "", ""},
    {"Script", {{"http_proxy", "pac+http://cfg.example/proxy.pac"}, {"https_proxy", "s:1"}}, false,
     "http://cfg.example/proxy.pac", "https=http://s:1", ""},
    {"NoProxy", {{"no_proxy", "localhost, .corp.example,*.lan,10.0.0.0/8,host:8080,*"}}, false, "", "",
     "localhost;*.localhost;corp.example;*.corp.example;lan;*.lan;host;*.host;*"},
    {"Ipv6Proxy", {{"https_proxy", "http://[2001:DB8::1]:3128"}}, false, "", "https=http://[2001:db8::1]:3128", ""},
    {"Ipv6NoProxy", {{"no_proxy", "::1,[fd00::5]:8080,[fe80::1"}}, false, "", "", "[::1];[fd00::5]"},
};

INSTANTIATE_TEST_SUITE_P(Cases, EnvironmentSettingsTest, ::testing::ValuesIn(kVariablesCases),
                         [](const ::testing::TestParamInfo<VariablesCase>& info) { return info.param.name; });

TEST(LibproxyAnswerTest, AnswerUrlsBecomeAProxyList) {
    struct Case {
        std::vector<std::string> urls;
        bool direct;
        const char* list;
    } cases[] = {
        {{"direct://"}, true, ""},
        {{}, true, ""},
        {{"http://p.example:3128"}, false, "http://p.example:3128"},
        {{"http://a:1", "socks5://s:1080", "direct://", "http://after:2"}, false, "http://a:1;socks://s:1080"},
        {{"direct://", "http://a:1"}, true, ""},
        {{"https://user:pw@sec"}, false, "https://sec"},
        {{"gopher://g:70"}, true, ""},
    };
    for (const Case& c : cases) {
        AutoProxyAnswer answer = LibproxyFinder::answerFromUrls(c.urls);
        EXPECT_EQ(answer.direct, c.direct) << c.list;
        EXPECT_EQ(answer.proxyList, c.list);
        EXPECT_EQ(answer.bypassList, "");
    }
}

// Runs the real resolver against the process environment.
class SystemResolverTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : kNames)
            unsetenv(name);
        m_dir = fs::temp_directory_path() / fs::unique_path("pac-%%%%%%");
        fs::create_directories(m_dir);
    }
    void TearDown() override {
        for (const char* name : kNames)
            unsetenv(name);
        fs::remove_all(m_dir);
    }
    std::string writePac(const std::string& body) {
        fs::path file = m_dir / "proxy.pac";
        std::ofstream(file.string()) << body;
        return "file://" + file.string();
    }
    static ProxyServerPtr lookup(const std::string& url) { return ProxyResolver().getProxy(url); }

    static constexpr const char* kNames[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                                             "all_proxy",  "ALL_PROXY",  "no_proxy",    "NO_PROXY"};
    fs::path m_dir;
};

TEST_F(SystemResolverTest, EnvironmentProxyAndNoProxy) {
    setenv("http_proxy", "http://user:pw@p.example:3128/", 1);
    setenv("NO_PROXY", ".corp.example", 1);
    ProxyServerPtr proxy = lookup("http://www.example/");
    EXPECT_EQ(proxy->type(), ProxyServer::Http);
    EXPECT_EQ(proxy->host(), "p.example");
    EXPECT_EQ(proxy->port(), 3128);
    EXPECT_TRUE(lookup("http://files.corp.example/doc")->isNone());
    EXPECT_TRUE(lookup("https://www.example/")->isNone());
}

TEST_F(SystemResolverTest, NoSettingsMeansDirect) {
    EXPECT_TRUE(lookup("https://www.example/")->isNone());
}

TEST_F(SystemResolverTest, ProxyScriptIsEvaluated) {
    std::string pac = writePac(
        "function FindProxyForURL(url, host) {\n"
        "  if (shExpMatch(host, \"*.direct.example\")) return \"DIRECT\";\n"
        "  if (url.substring(0, 6) == \"https:\") return \"PROXY secure.example:8443; DIRECT\";\n"
        "  return \"SOCKS5 socks.example:1085\";\n"
        "}\n");
    setenv("http_proxy", ("pac+" + pac).c_str(), 1);

    ProxyServerPtr secure = lookup("https://files.example/a");
    EXPECT_EQ(secure->type(), ProxyServer::Http);
    EXPECT_EQ(secure->host(), "secure.example");
    EXPECT_EQ(secure->port(), 8443);

    ProxyServerPtr socks = lookup("http://files.example/a");
    EXPECT_EQ(socks->type(), ProxyServer::Socks);
    EXPECT_EQ(socks->host(), "socks.example");
    EXPECT_EQ(socks->port(), 1085);

    EXPECT_TRUE(lookup("http://x.direct.example/")->isNone());
}

TEST_F(SystemResolverTest, DirectScriptAnswerKeepsTheStaticProxy) {
    setenv("http_proxy", ("pac+" + writePac("function FindProxyForURL(u, h) { return \"DIRECT\"; }\n")).c_str(), 1);
    setenv("https_proxy", "http://static.example:3128", 1);
    ProxyServerPtr proxy = lookup("https://files.example/");
    EXPECT_EQ(proxy->host(), "static.example");
    EXPECT_EQ(proxy->port(), 3128);
}

} // namespace
