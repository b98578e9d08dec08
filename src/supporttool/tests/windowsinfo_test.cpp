/*
 * Drives WindowsInfo with fixed system facts and a resolver built from one proxy string, so the
 * collected text and the written report depend only on each case's inputs. Each case makes a new
 * collector, collects, checks the one-line text, then dumps into a scratch folder that already
 * holds a longer stale Windows.txt. Because the expected file content is compared whole, leftover
 * bytes from the old file would fail the case.
 */
#include "supporttool/windowsinfo.h"
#include "supporttestsupport.h"

#include <gtest/gtest.h>

namespace fs = boost::filesystem;
using namespace yul;
using namespace yul::test;
using win::network::IeProxyConfig;
using win::network::ProxyResolver;

namespace {

class StaticSettings : public win::network::IProxySettingsSource {
public:
    explicit StaticSettings(std::string proxy) : m_proxy(std::move(proxy)) {}
    bool read(IeProxyConfig& config) override {
        config.proxy = m_proxy;
        return true;
    }

private:
    std::string m_proxy;
};

// Automatic proxy discovery that cannot open and fails every lookup, so the resolver is left with
// the static settings.
class NoDiscovery : public win::network::IAutoProxyFinder {
public:
    bool open() override { return false; }
    win::network::AutoProxyStatus findProxy(const std::string&, const std::string&, bool,
                                            win::network::AutoProxyAnswer&) override {
        return win::network::AutoProxyStatus::Failed;
    }
};

// Each call of the returned factory builds a new resolver around its own copy of proxyList;
// WindowsInfo::collect asks its factory for one resolver per collection.
WindowsInfo::ResolverFactory resolverWith(const std::string& proxyList) {
    return [proxyList] {
        return std::unique_ptr<ProxyResolver>(
            new ProxyResolver(std::unique_ptr<win::network::IProxySettingsSource>(new StaticSettings(proxyList)),
                              std::unique_ptr<win::network::IAutoProxyFinder>(new NoDiscovery)));
    };
}

WindowsInfo::FactsSource facts(bool error, const std::string& name, bool is64) {
    return [=] {
        WindowsInfo::SystemFacts f;
        f.error = error;
        f.versionName = name;
        f.is64Bit = is64;
        return f;
    };
}

} // namespace

TEST(WindowsInfoTest, SectionAndFileForSystemsAndProxies) {
    struct Case {
        const char* name;
        WindowsInfo::FactsSource facts;
        std::string proxyList;
        std::string text;
        std::string file;
    };
    // The socks case expects the port 1080 to appear where the list names none. The last case
    // expects collect to store nothing when the facts report an error: the text keeps an empty
    // version and the default 32-bit, and the report is empty because neither version nor proxy
    // was set.
    const Case cases[] = {
        {"64-bit without proxy", facts(false, "Debian GNU/Linux 12 (bookworm) 6.1.0-18-amd64", true), "",
         "version: Debian GNU/Linux 12 (bookworm) 6.1.0-18-amd64 64bit\r\nsystem proxy: No proxy detected",
         "Windows Debian GNU/Linux 12 (bookworm) 6.1.0-18-amd64\r\nBitness: 64\r\nNetwork: \r\n"
         "Proxy: No proxy detected\r\n"},
        {"32-bit behind an https proxy", facts(false, "Raspbian 11 5.10", false), "https=https://proxy.corp:8080",
         "version: Raspbian 11 5.10 32bit\r\nsystem proxy: https://proxy.corp:8080",
         "Windows Raspbian 11 5.10\r\nBitness: 32\r\nNetwork: \r\nProxy: https://proxy.corp:8080\r\n"},
        {"socks proxy without a port", facts(false, "X", true), "socks://sox.corp",
         "version: X 64bit\r\nsystem proxy: socks://sox.corp:1080",
         "Windows X\r\nBitness: 64\r\nNetwork: \r\nProxy: socks://sox.corp:1080\r\n"},
        {"unreadable system version", facts(true, "ignored", true), "http=p:3128", "version:  32bit", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WindowsInfo info(c.facts, resolverWith(c.proxyList), "https://www.tandrel.example/");
        EXPECT_EQ(info.name(), "Windows");
        EXPECT_TRUE(info.collect());
        EXPECT_EQ(info.text(), c.text);
        ScratchFolder out;
        writeFile(out.path() / "Windows.txt", "stale content that is longer than the report");
        EXPECT_TRUE(info.dump(out.path()));
        EXPECT_EQ(readFile(out.path() / "Windows.txt"), c.file);
    }
}
