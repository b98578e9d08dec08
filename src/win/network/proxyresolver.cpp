#include "proxyresolver.h"

#include <log4cplus/loggingmacros.h>
#include "win/network/urlparts.h"

#include <boost/algorithm/string/case_conv.hpp>
#include <boost/algorithm/string/predicate.hpp>
#include <boost/make_shared.hpp>

#include <climits>
#include <exception>

namespace win {
namespace network {

namespace {

const char* const kSchemeNames[] = {"http", "https", "ftp", "socks"};
const int kDefaultPorts[] = {80, 443, 21, 1080};

// Optional sign followed by one or more decimal digits, within int range.
bool parseSignedInt(const std::string& text, int& value) {
    size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    if (i == text.size())
        return false;
    long long result = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
        result = result * 10 + (text[i] - '0');
        if (result > static_cast<long long>(INT_MAX) + 1)
            return false;
    }
    if (negative)
        result = -result;
    if (result < INT_MIN || result > INT_MAX)
        return false;
    value = static_cast<int>(result);
    return true;
}

// Glob match with "*" (any run) and "?" (one character).
bool wildcardMatch(const std::string& pattern, const std::string& text) {
    size_t p = 0, t = 0, star = std::string::npos, mark = 0;
    while (t < text.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
            ++p;
            ++t;
        } else if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            mark = t;
        } else if (star != std::string::npos) {
            p = star + 1;
            t = ++mark;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

bool matchesHostPattern(const std::string& entry, const UrlParts& url) {
    if (entry.empty() || url.host.empty())
        return false;
    if (boost::algorithm::to_lower_copy(entry) == "<local>")
        return url.host.find_first_of(".:") == std::string::npos;

    const UrlParts pattern = UrlParts::parsePattern(entry);
    if (pattern.hasScheme && pattern.scheme != url.scheme)
        return false;
    // A pattern with a path names a URL prefix, which the prefix rule handles.
    if (pattern.host.empty() || pattern.rawRest.find_first_not_of('/') != std::string::npos)
        return false;
    if (!pattern.rawPort.empty() && pattern.rawPort != "*" && pattern.rawPort != std::to_string(url.effectivePort()))
        return false;
    return wildcardMatch(pattern.host, url.host);
}

} // namespace

ProxyResolver::ProxyResolver(std::unique_ptr<IProxySettingsSource> settings, std::unique_ptr<IAutoProxyFinder> finder)
    : m_logger(log4cplus::Logger::getInstance("ProxyResolver")),
      m_settings(std::move(settings)),
      m_finder(std::move(finder)) {}

ProxyResolver::~ProxyResolver() = default;

int ProxyResolver::schemeIndex(const std::string& name) {
    std::string lower = boost::algorithm::to_lower_copy(name);
    for (int i = 0; i < 4; ++i)
        if (lower == kSchemeNames[i])
            return i;
    return 4;
}

std::vector<std::string> ProxyResolver::splitList(const std::string& list) {
    std::vector<std::string> entries(1);
    for (char c : list) {
        if (c == ';' || c == ' ')
            entries.emplace_back();
        else
            entries.back() += c;
    }
    return entries;
}

ProxyServerPtr ProxyResolver::getProxy(const std::string& url) {
    try {
        IeProxyConfig config;
        bool haveSettings = false;
        try {
            haveSettings = m_settings && m_settings->read(config);
        } catch (const std::exception& e) {
            LOG4CPLUS_WARN_FMT(m_logger, "Reading the proxy settings failed: %s", e.what());
        }
        if (!haveSettings) {
            LOG4CPLUS_DEBUG_FMT(m_logger, "No proxy settings, trying automatic discovery for %s", url.c_str());
            config.autoDetect = true;
        }
        if (config.autoDetect || !config.autoConfigUrl.empty()) {
            if (!m_sessionOpen && m_finder)
                m_sessionOpen = m_finder->open();
            if (!m_sessionOpen) {
                LOG4CPLUS_DEBUG(m_logger, "Automatic proxy lookup unavailable, using the static settings");
            } else {
                bool found = config.autoDetect && autoLookup(url, std::string(), config);
                if (!found && !config.autoConfigUrl.empty())
                    autoLookup(url, config.autoConfigUrl, config);
            }
        }
        ProxyServerPtr proxy = selectProxy(url, config);
        LOG4CPLUS_DEBUG_FMT(m_logger, "Proxy for %s: type %d, host '%s', port %d", url.c_str(), proxy->type(),
                            proxy->host().c_str(), proxy->port());
        return proxy;
    } catch (const std::exception& e) {
        LOG4CPLUS_ERROR_FMT(m_logger, "Proxy lookup for %s failed: %s", url.c_str(), e.what());
    } catch (...) {
        LOG4CPLUS_ERROR_FMT(m_logger, "Proxy lookup for %s failed", url.c_str());
    }
    return ProxyServer::none();
}

bool ProxyResolver::autoLookup(const std::string& url, const std::string& scriptUrl, IeProxyConfig& config) {
    AutoProxyAnswer answer;
    AutoProxyStatus status = AutoProxyStatus::Failed;
    try {
        status = m_finder->findProxy(url, scriptUrl, false, answer);
        if (status == AutoProxyStatus::LoginFailure) {
            answer = AutoProxyAnswer();
            status = m_finder->findProxy(url, scriptUrl, true, answer);
        }
    } catch (const std::exception& e) {
        LOG4CPLUS_WARN_FMT(m_logger, "Automatic proxy lookup threw: %s", e.what());
        status = AutoProxyStatus::Failed;
    }
    if (status != AutoProxyStatus::Ok) {
        LOG4CPLUS_DEBUG_FMT(m_logger, "Automatic proxy lookup for %s failed (script '%s')", url.c_str(),
                            scriptUrl.c_str());
        return false;
    }
    if (answer.direct)
        return true;
    config.proxyBypass = answer.bypassList;
    config.proxy = answer.proxyList;
    return true;
}

ProxyServerPtr ProxyResolver::selectProxy(const std::string& url, const IeProxyConfig& config) {
    if (!config.proxyBypass.empty() && isBypassed(url, config.proxyBypass))
        return ProxyServer::none();
    if (config.proxy.empty())
        return ProxyServer::none();
    for (const std::string& entry : splitList(config.proxy))
        parseProxyEntry(entry);
    if (!m_lists[AllSchemes].empty())
        return m_lists[AllSchemes].front();

    std::string lower = boost::algorithm::to_lower_copy(url);
    ListIndex list = SocksList;
    if (boost::algorithm::starts_with(lower, "http://"))
        list = HttpList;
    else if (boost::algorithm::starts_with(lower, "https://"))
        list = HttpsList;
    else if (boost::algorithm::starts_with(lower, "ftp://"))
        list = FtpList;
    return m_lists[list].empty() ? ProxyServer::none() : m_lists[list].front();
}

bool ProxyResolver::parseProxyEntry(const std::string& entry) {
    // "[scheme=][type://]host[:port]"; the host may be a bracketed IPv6 literal.
    std::string rest = entry;
    std::string scheme, type;
    const auto equals = rest.find('=');
    if (equals != std::string::npos) {
        scheme = rest.substr(0, equals);
        rest.erase(0, equals + 1);
    }
    const auto sep = rest.find("://");
    if (sep != std::string::npos) {
        type = rest.substr(0, sep);
        rest.erase(0, sep + 3);
    }
    std::string host = rest;
    std::string portText;
    bool hasPort = false;
    if (!rest.empty() && rest.front() == '[') {
        const auto close = rest.find(']');
        if (close == std::string::npos || close < 2 || (close + 1 < rest.size() && rest[close + 1] != ':')) {
            LOG4CPLUS_DEBUG_FMT(m_logger, "Ignoring proxy entry '%s': bad address", entry.c_str());
            return false;
        }
        host = rest.substr(0, close + 1);
        hasPort = close + 1 < rest.size();
        if (hasPort)
            portText = rest.substr(close + 2);
    } else if (const auto colon = rest.find(':'); colon != std::string::npos) {
        host = rest.substr(0, colon);
        hasPort = true;
        portText = rest.substr(colon + 1);
    }
    int port = -1;
    if (hasPort && !parseSignedInt(portText, port)) {
        LOG4CPLUS_DEBUG_FMT(m_logger, "Ignoring proxy entry '%s': bad port", entry.c_str());
        return false;
    }
    boost::algorithm::to_lower(host);
    if (host.empty())
        return false;
    int schemeIdx = scheme.empty() ? 4 : schemeIndex(scheme);
    int typeIdx = type.empty() ? 4 : schemeIndex(type);
    if (typeIdx == 4)
        typeIdx = ProxyServer::Http;
    if (!hasPort || port < 0)
        port = kDefaultPorts[typeIdx];
    ListIndex list = schemeIdx == 4 ? AllSchemes : static_cast<ListIndex>(schemeIdx + 1);
    m_lists[list].push_back(boost::make_shared<ProxyServer>(typeIdx, host, port));
    return true;
}

bool ProxyResolver::isBypassed(const std::string& url, const std::string& bypassList) {
    UrlParts parts = UrlParts::parse(url);
    for (const std::string& entry : splitList(bypassList)) {
        if (entry.compare(0, url.size(), url) == 0 && entry.size() >= url.size())
            return true;
        if (matchesHostPattern(entry, parts))
            return true;
    }
    return false;
}

} // namespace network
} // namespace win
