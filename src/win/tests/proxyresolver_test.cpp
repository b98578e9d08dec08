#include "win/network/proxyresolver.h"

#include <gtest/gtest.h>

#include <deque>
#include <tuple>

using namespace win::network;

namespace {

struct Expected {
    int type;
    const char* host;
    int port;
};
const Expected kNone{ProxyServer::None, "", -1};

struct SelectionCase {
    const char* name;
    const char* proxyList;
    const char* bypass;
    const char* url;
    Expected expected;
};

void PrintTo(const SelectionCase& c, std::ostream* os) { *os << c.name; }

class SelectionTest : public ::testing::TestWithParam<SelectionCase> {};

TEST_P(SelectionTest, PicksTheProxyForTheUrl) {
    const SelectionCase& c = GetParam();
    IeProxyConfig config;
    config.proxy = c.proxyList;
    config.proxyBypass = c.bypass;
    ProxyResolver resolver(nullptr, nullptr);
    ProxyServerPtr proxy = resolver.selectProxy(c.url, config);
    ASSERT_TRUE(proxy);
    EXPECT_EQ(proxy->type(), c.expected.type);
    EXPECT_EQ(proxy->host(), c.expected.host);
    EXPECT_EQ(proxy->port(), c.expected.port);
}

const SelectionCase kSelectionCases[] = {
    {"PlainEntryServesHttp", "proxy:3128", "", "http://a.example/x", {ProxyServer::Http, "proxy", 3128}},
    {"PlainEntryServesHttps", "proxy:3128", "", "https://a.example/x", {ProxyServer::Http, "proxy", 3128}},
    {"PlainEntryServesWss", "proxy:3128", "", "wss://a.example/x", {ProxyServer::Http, "proxy", 3128}},
    {"AllSchemesWinsOverSchemeEntry", "http=h:1;any:2", "", "http://a/", {ProxyServer::Http, "any", 2}},
    {"DefaultPortFollowsProxyType", "http=a:80;https=b", "", "https://x/", {ProxyServer::Http, "b", 80}},
    {"SocksOnlyGivesNoneForHttp", "socks=s:1080", "", "http://x/", kNone},
    {"SocksServesOtherSchemes", "socks=s:1080", "", "wss://x/", {ProxyServer::Http, "s", 1080}},
    {"BadPortEntryIgnored", "p:80x", "", "http://x/", kNone},
    {"BadPortSkippedLaterEntryUsed", "p:80x;q:81", "", "http://x/", {ProxyServer::Http, "q", 81}},
    {"EmptyPortIgnored", "p:", "", "http://x/", kNone},
    {"UpperCaseSchemeAndHost", "HTTP=Proxy:8080", "", "http://x/", {ProxyServer::Http, "proxy", 8080}},
    {"UpperCaseUrl", "https=b:9", "", "HTTPS://X/", {ProxyServer::Http, "b", 9}},
    {"TypedEntries", "https=https://sec:8443", "", "https://x/", {ProxyServer::Https, "sec", 8443}},
    {"SocksTypeDefaultPort", "socks://s", "", "http://x/", {ProxyServer::Socks, "s", 1080}},
    {"HttpsTypeDefaultPort", "https://s", "", "http://x/", {ProxyServer::Https, "s", 443}},
    {"UnknownTypeMeansHttp", "gopher://g", "", "http://x/", {ProxyServer::Http, "g", 80}},
    {"NegativePortGetsDefault", "p:-5", "", "http://x/", {ProxyServer::Http, "p", 80}},
    {"SignedPortAccepted", "p:+81", "", "http://x/", {ProxyServer::Http, "p", 81}},
    {"FtpList", "ftp=f;http=h", "", "ftp://x/", {ProxyServer::Http, "f", 80}},
    {"UnknownSchemeGoesToAllSchemes", "gopher=g:70", "", "https://x/", {ProxyServer::Http, "g", 70}},
    {"FirstEntryOfAListWins", "a:1 b:2", "", "http://x/", {ProxyServer::Http, "a", 1}},
    {"EmptyEntriesSkipped", ";;http=h:8;", "", "http://x/", {ProxyServer::Http, "h", 8}},
    {"NoListGivesNone", "", "", "http://x/", kNone},
    {"MissingSchemeListGivesNone", "https=b:1", "", "http://x/", kNone},
    {"BypassEqualToUrl", "proxy:3128", "http://intranet.example/doc", "http://intranet.example/doc", kNone},
    {"BypassLongerThanUrl", "proxy:3128", "x;http://intranet.example/doc/more", "http://intranet.example/doc", kNone},
    {"BypassShorterThanUrlDoesNotApply", "proxy:3128", "http://intranet.example/do", "http://intranet.example/doc",
     {ProxyServer::Http, "proxy", 3128}},
    {"BypassDomainWildcard", "proxy:3128", "*.corp.example", "https://files.corp.example/x", kNone},
    {"BypassWildcardNeedsTheDot", "proxy:3128", "*.corp.example", "https://corp.example/x",
     {ProxyServer::Http, "proxy", 3128}},
    {"BypassHostIgnoresCase", "proxy:3128", "Files.Corp.Example", "http://FILES.corp.example/", kNone},
    {"BypassLocalMatchesDotlessHost", "proxy:3128", "<local>", "http://intranet/x", kNone},
    {"BypassLocalSkipsDottedHost", "proxy:3128", "<local>", "http://intranet.example/x",
     {ProxyServer::Http, "proxy", 3128}},
    {"BypassWithPortMatches", "proxy:3128", "corp.example:8080", "http://corp.example:8080/", kNone},
    {"BypassWithOtherPort", "proxy:3128", "corp.example:8080", "http://corp.example/",
     {ProxyServer::Http, "proxy", 3128}},
    {"BypassWithScheme", "proxy:3128", "https://*.corp.example", "https://a.corp.example/", kNone},
    {"BypassWithOtherScheme", "proxy:3128", "https://*.corp.example", "http://a.corp.example/",
     {ProxyServer::Http, "proxy", 3128}},
    {"BypassIpPattern", "proxy:3128", "10.*", "http://10.1.2.3:81/", kNone},
    {"Ipv6ProxyEntry", "https=http://[2001:db8::1]:3128", "", "https://x/", {ProxyServer::Http, "[2001:db8::1]", 3128}},
    {"Ipv6ProxyEntryDefaultPort", "[2001:db8::1]", "", "http://x/", {ProxyServer::Http, "[2001:db8::1]", 80}},
    {"Ipv6ProxyEntryJunkAfterAddress", "[2001:db8::1]x:1", "", "http://x/", kNone},
    {"BypassIpv6Literal", "proxy:3128", "[fd00::5]", "http://[FD00::5]:8080/", kNone},
    {"BypassIpv6OtherAddress", "proxy:3128", "[::1]", "http://[::2]/", {ProxyServer::Http, "proxy", 3128}},
    {"BypassIpv6WithPort", "proxy:3128", "[::1]:8080", "http://[::1]:8080/", kNone},
    {"BypassAmongOtherEntries", "proxy:3128", "a.example; b.example;<local>", "http://b.example/", kNone},
    {"BypassDoesNotMatchSubstring", "proxy:3128", "corp.example", "http://notcorp.example/",
     {ProxyServer::Http, "proxy", 3128}},
};

INSTANTIATE_TEST_SUITE_P(Cases, SelectionTest, ::testing::ValuesIn(kSelectionCases),
                         [](const ::testing::TestParamInfo<SelectionCase>& info) { return info.param.name; });

TEST(ProxyEntryTest, EntriesLandInTheirSchemeListsInOrder) {
    ProxyResolver resolver(nullptr, nullptr);
    for (const char* entry : {"http=a:1", "HTTPS=b", "ftp=c:3", "socks=d", "socks=e:5", "f:6", "=g:7", ":8", "h:x"})
        resolver.parseProxyEntry(entry);
    ASSERT_EQ(resolver.proxies(ProxyResolver::HttpList).size(), 1u);
    ASSERT_EQ(resolver.proxies(ProxyResolver::HttpsList).size(), 1u);
    EXPECT_EQ(resolver.proxies(ProxyResolver::HttpsList)[0]->host(), "b");
    EXPECT_EQ(resolver.proxies(ProxyResolver::HttpsList)[0]->port(), 80);
    ASSERT_EQ(resolver.proxies(ProxyResolver::FtpList).size(), 1u);
    ASSERT_EQ(resolver.proxies(ProxyResolver::SocksList).size(), 2u);
    EXPECT_EQ(resolver.proxies(ProxyResolver::SocksList)[1]->host(), "e");
    // "f:6" and "=g:7" (empty scheme) go to the all-schemes list; ":8" has no host, "h:x" a bad port.
    ASSERT_EQ(resolver.proxies(ProxyResolver::AllSchemes).size(), 2u);
    EXPECT_EQ(resolver.proxies(ProxyResolver::AllSchemes)[1]->host(), "g");
}

// Records the calls of the resolver and plays back scripted answers.
class FakeFinder : public IAutoProxyFinder {
public:
    struct Call {
        std::string url, scriptUrl;
        bool autoLogon;
    };
    struct Reply {
        AutoProxyStatus status;
        AutoProxyAnswer answer;
    };

    bool open() override {
        ++opens;
        return openResult;
    }
    AutoProxyStatus findProxy(const std::string& url, const std::string& scriptUrl, bool autoLogon,
                              AutoProxyAnswer& answer) override {
        calls.push_back({url, scriptUrl, autoLogon});
        if (replies.empty())
            return AutoProxyStatus::Failed;
        Reply r = replies.front();
        replies.pop_front();
        answer = r.answer;
        return r.status;
    }

    bool openResult = true;
    int opens = 0;
    std::vector<Call> calls;
    std::deque<Reply> replies;
};

class FakeSettings : public IProxySettingsSource {
public:
    FakeSettings(bool ok, IeProxyConfig config) : m_ok(ok), m_config(std::move(config)) {}
    bool read(IeProxyConfig& config) override {
        if (m_ok)
            config = m_config;
        return m_ok;
    }

private:
    bool m_ok;
    IeProxyConfig m_config;
};

AutoProxyAnswer proxyAnswer(const std::string& list, const std::string& bypass = "") {
    AutoProxyAnswer a;
    a.direct = false;
    a.proxyList = list;
    a.bypassList = bypass;
    return a;
}

IeProxyConfig makeConfig(bool autoDetect, const std::string& script, const std::string& proxy,
                         const std::string& bypass = "") {
    IeProxyConfig c;
    c.autoDetect = autoDetect;
    c.autoConfigUrl = script;
    c.proxy = proxy;
    c.proxyBypass = bypass;
    return c;
}

class GetProxyTest : public ::testing::Test {
protected:
    ProxyServerPtr run(bool settingsOk, const IeProxyConfig& config, const std::string& url = "http://a.example/") {
        auto finder = std::make_unique<FakeFinder>();
        finder->openResult = openResult;
        finder->replies = replies;
        FakeFinder* raw = finder.get();
        ProxyResolver resolver(std::make_unique<FakeSettings>(settingsOk, config), std::move(finder));
        ProxyServerPtr proxy = resolver.getProxy(url);
        opens = raw->opens;
        calls = raw->calls;
        return proxy;
    }

    bool openResult = true;
    std::deque<FakeFinder::Reply> replies;
    int opens = 0;
    std::vector<FakeFinder::Call> calls;
};

TEST_F(GetProxyTest, StaticSettingsNeverStartALookup) {
    ProxyServerPtr proxy = run(true, makeConfig(false, "", "proxy:3128"));
    EXPECT_EQ(proxy->host(), "proxy");
    EXPECT_EQ(proxy->port(), 3128);
    EXPECT_EQ(opens, 0);
    EXPECT_TRUE(calls.empty());
}

TEST_F(GetProxyTest, UnreadableSettingsRunDiscovery) {
    replies.push_back({AutoProxyStatus::Ok, proxyAnswer("found:8080")});
    ProxyServerPtr proxy = run(false, makeConfig(false, "", "ignored:1"));
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].url, "http://a.example/");
    EXPECT_EQ(calls[0].scriptUrl, "");
    EXPECT_FALSE(calls[0].autoLogon);
    EXPECT_EQ(proxy->host(), "found");
    EXPECT_EQ(proxy->port(), 8080);
}

TEST_F(GetProxyTest, DirectDiscoveryKeepsTheStaticList) {
    replies.push_back({AutoProxyStatus::Ok, AutoProxyAnswer()});
    ProxyServerPtr proxy = run(true, makeConfig(true, "http://wpad/script.pac", "proxy:3128"));
    EXPECT_EQ(proxy->host(), "proxy");
    // A successful discovery, even a direct one, skips the script.
    EXPECT_EQ(calls.size(), 1u);
}

TEST_F(GetProxyTest, FailedDiscoveryFallsBackToTheScript) {
    replies.push_back({AutoProxyStatus::Failed, AutoProxyAnswer()});
    replies.push_back({AutoProxyStatus::Ok, proxyAnswer("pac:3128", "a.example")});
    ProxyServerPtr proxy = run(true, makeConfig(true, "http://cfg/proxy.pac", "proxy:1"));
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].scriptUrl, "http://cfg/proxy.pac");
    // The script's bypass list replaced the settings' one and exempts the URL's host.
    EXPECT_TRUE(proxy->isNone());
}

TEST_F(GetProxyTest, LoginFailureIsRetriedOnceWithAutomaticLogon) {
    replies.push_back({AutoProxyStatus::LoginFailure, AutoProxyAnswer()});
    replies.push_back({AutoProxyStatus::Ok, proxyAnswer("https=sec:443;http=plain:80")});
    ProxyServerPtr proxy = run(true, makeConfig(false, "http://cfg/proxy.pac", ""), "https://files.example/");
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_FALSE(calls[0].autoLogon);
    EXPECT_TRUE(calls[1].autoLogon);
    EXPECT_EQ(proxy->host(), "sec");
}

TEST_F(GetProxyTest, SecondLoginFailureKeepsTheStaticList) {
    replies.push_back({AutoProxyStatus::LoginFailure, AutoProxyAnswer()});
    replies.push_back({AutoProxyStatus::LoginFailure, proxyAnswer("wrong:1")});
    ProxyServerPtr proxy = run(true, makeConfig(false, "http://cfg/proxy.pac", "proxy:3128"));
    EXPECT_EQ(calls.size(), 2u);
    EXPECT_EQ(proxy->host(), "proxy");
}

TEST_F(GetProxyTest, SessionThatCannotOpenUsesTheStaticList) {
    openResult = false;
    ProxyServerPtr proxy = run(true, makeConfig(true, "http://cfg/proxy.pac", "proxy:3128"));
    EXPECT_EQ(opens, 1);
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(proxy->host(), "proxy");
}

TEST(GetProxySessionTest, SessionIsOpenedOncePerResolver) {
    auto finder = std::make_unique<FakeFinder>();
    FakeFinder* raw = finder.get();
    ProxyResolver resolver(std::make_unique<FakeSettings>(true, makeConfig(true, "", "")), std::move(finder));
    EXPECT_TRUE(resolver.getProxy("http://a/")->isNone());
    EXPECT_TRUE(resolver.getProxy("http://b/")->isNone());
    EXPECT_EQ(raw->opens, 1);
    EXPECT_EQ(raw->calls.size(), 2u);
}

} // namespace
