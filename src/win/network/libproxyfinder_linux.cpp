#include "libproxyfinder.h"

#include <log4cplus/loggingmacros.h>
#include "win/network/urlparts.h"

#include <boost/algorithm/string/predicate.hpp>

#include <proxy.h>

namespace win {
namespace network {

namespace {

// One factory for the whole process, created on first use and never freed:
// freeing it unloads libproxy's script-runner plugin, whose JavaScript engine
// keeps helper threads running that then crash in unloaded code. libproxy
// serialises the lookups of one factory itself.
pxProxyFactory* processFactory() {
    static pxProxyFactory* const factory = px_proxy_factory_new();
    return factory;
}

} // namespace

LibproxyFinder::LibproxyFinder() : m_logger(log4cplus::Logger::getInstance("LibproxyFinder")) {}

LibproxyFinder::~LibproxyFinder() = default;

bool LibproxyFinder::open() {
    if (!m_factory)
        m_factory = processFactory();
    if (!m_factory)
        LOG4CPLUS_WARN(m_logger, "Cannot create the libproxy factory");
    return m_factory != nullptr;
}

AutoProxyStatus LibproxyFinder::findProxy(const std::string& url, const std::string& scriptUrl, bool,
                                          AutoProxyAnswer& answer) {
    if (!m_factory)
        return AutoProxyStatus::Failed;
    LOG4CPLUS_DEBUG_FMT(m_logger, "Looking up the proxy for %s (%s)", url.c_str(),
                        scriptUrl.empty() ? "automatic discovery" : scriptUrl.c_str());
    char** proxies = px_proxy_factory_get_proxies(m_factory, url.c_str());
    if (!proxies) {
        LOG4CPLUS_DEBUG_FMT(m_logger, "libproxy gave no answer for %s", url.c_str());
        return AutoProxyStatus::Failed;
    }
    std::vector<std::string> urls;
    for (char** p = proxies; *p; ++p)
        urls.emplace_back(*p);
    px_proxy_factory_free_proxies(proxies);
    answer = answerFromUrls(urls);
    LOG4CPLUS_DEBUG_FMT(m_logger, "libproxy answer for %s: %s", url.c_str(),
                        answer.direct ? "direct" : answer.proxyList.c_str());
    return AutoProxyStatus::Ok;
}

AutoProxyAnswer LibproxyFinder::answerFromUrls(const std::vector<std::string>& urls) {
    AutoProxyAnswer answer;
    for (const std::string& url : urls) {
        if (boost::algorithm::istarts_with(url, "direct://"))
            break;
        UrlParts parts = UrlParts::parse(url);
        if (parts.host.empty() || !parts.portValid)
            continue;
        std::string type;
        if (parts.scheme == "http" || parts.scheme == "https")
            type = parts.scheme;
        else if (boost::algorithm::starts_with(parts.scheme, "socks"))
            type = "socks";
        else
            continue;
        std::string entry = type + "://" + parts.host;
        if (parts.port >= 0)
            entry += ":" + std::to_string(parts.port);
        if (!answer.proxyList.empty())
            answer.proxyList += ";";
        answer.proxyList += entry;
    }
    answer.direct = answer.proxyList.empty();
    return answer;
}

} // namespace network
} // namespace win
