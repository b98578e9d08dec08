#pragma once

#include "win/network/iautoproxyfinder.h"
#include "win/network/ieproxyconfig.h"
#include "win/network/iproxysettingssource.h"
#include "win/network/proxyserver.h"

#include <log4cplus/logger.h>

#include <memory>
#include <string>
#include <vector>

namespace win {
namespace network {

// Answers which proxy, if any, to use for a URL, following the current user's
// proxy settings and, when they ask for it, automatic discovery or a proxy
// auto-configuration script.
//
// Each lookup appends to the per-scheme lists without clearing them, so a fresh
// resolver is meant to be used for every lookup.
class ProxyResolver {
public:
    // Indexes of the lists: all schemes first, then one per scheme name.
    enum ListIndex { AllSchemes = 0, HttpList = 1, HttpsList = 2, FtpList = 3, SocksList = 4, ListCount = 5 };

    // Uses the system's settings and lookup.
    ProxyResolver();
    ProxyResolver(std::unique_ptr<IProxySettingsSource> settings, std::unique_ptr<IAutoProxyFinder> finder);
    ~ProxyResolver();
    ProxyResolver(const ProxyResolver&) = delete;
    ProxyResolver& operator=(const ProxyResolver&) = delete;

    // The proxy for the URL, or the none value for a direct connection. Never fails.
    ProxyServerPtr getProxy(const std::string& url);

    // Picks the proxy for the URL from a configuration (parsing its proxy list
    // into the lists).
    ProxyServerPtr selectProxy(const std::string& url, const IeProxyConfig& config);

    // Parses one proxy-list entry and appends it to its list; false when the entry
    // is ignored (bad port or empty host).
    bool parseProxyEntry(const std::string& entry);

    const std::vector<ProxyServerPtr>& proxies(ListIndex list) const { return m_lists[list]; }

    // Whether the bypass list exempts the URL: an entry that begins with the whole
    // URL, or an entry that matches the URL's host as a host pattern ("*" and "?"
    // wildcards, optional "scheme://" and ":port", "<local>" for dot-less hosts).
    static bool isBypassed(const std::string& url, const std::string& bypassList);

    // The scheme name's index ("http" 0 .. "socks" 3), 4 when it is none of them.
    static int schemeIndex(const std::string& name);

    // Splits a list at every ";" and every blank, keeping empty entries.
    static std::vector<std::string> splitList(const std::string& list);

private:
    bool autoLookup(const std::string& url, const std::string& scriptUrl, IeProxyConfig& config);

    log4cplus::Logger m_logger;
    std::unique_ptr<IProxySettingsSource> m_settings;
    std::unique_ptr<IAutoProxyFinder> m_finder;
    bool m_sessionOpen = false;
    std::vector<ProxyServerPtr> m_lists[ListCount];
};

} // namespace network
} // namespace win
