/*
 * Sets up one libcurl easy handle with the options shared by every call to the service, and owns
 * the header and connect-to lists that the handle points at. globalInit must have succeeded before
 * init is called. Each call to init builds a fresh handle and reads the low-speed time, proxy,
 * trust and connect-to settings again. The low-speed time is kept in a process-wide atomic, so a
 * change reaches only the contexts initialised after it. The lists are freed only once the handle
 * no longer points at them.
 */
#include "transfer/curlcontext.h"

#include "common/deployment.h"
#include "common/yulutils.h"

#include <boost/algorithm/string/classification.hpp>
#include <boost/algorithm/string/split.hpp>
#include <boost/algorithm/string/trim.hpp>
#include <log4cplus/loggingmacros.h>

#include <atomic>
#include <vector>

namespace yul {
namespace YulNet {

namespace {

std::atomic<long> g_lowSpeedTime{static_cast<long>(CurlContext::kLowSpeedTime.count())};

// Holds the result of curl_global_init and undoes it at process exit.
struct GlobalCurl {
    GlobalCurl() : ok(curl_global_init(CURL_GLOBAL_ALL) == CURLE_OK) {}
    ~GlobalCurl() {
        if (ok)
            curl_global_cleanup();
    }
    bool ok;
};

} // namespace

constexpr std::chrono::seconds CurlContext::kLowSpeedTime;

CurlContext::CurlContext() : m_logger(log4cplus::Logger::getInstance("CurlContext")) {}

CurlContext::~CurlContext() {
    if (m_handle)
        curl_easy_cleanup(m_handle);
    curl_slist_free_all(m_headers);
    curl_slist_free_all(m_connectTo);
}

bool CurlContext::globalInit() {
    // A function-local static is initialised once even when threads race, and is destroyed at
    // process exit. A failed set-up is never retried, and curl_global_cleanup then runs only after
    // a successful init.
    static GlobalCurl global;
    return global.ok;
}

void CurlContext::setLowSpeedTime(std::chrono::seconds time) { g_lowSpeedTime = static_cast<long>(time.count()); }

std::chrono::seconds CurlContext::lowSpeedTime() { return std::chrono::seconds(g_lowSpeedTime.load()); }

bool CurlContext::init(const std::string& url) {
    if (m_handle)
        curl_easy_cleanup(m_handle);
    m_handle = curl_easy_init();
    if (!m_handle)
        return false;
    curl_easy_setopt(m_handle, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(m_handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(m_handle, CURLOPT_VERBOSE, 1L);
    curl_easy_setopt(m_handle, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
    curl_easy_setopt(m_handle, CURLOPT_LOW_SPEED_LIMIT, kLowSpeedLimitBytes);
    // The value is read here, so setLowSpeedTime affects only handles set up afterwards. With the
    // defaults, a transfer that stays below 1024 bytes per second for 60 seconds is aborted.
    curl_easy_setopt(m_handle, CURLOPT_LOW_SPEED_TIME, g_lowSpeedTime.load());
    curl_easy_setopt(m_handle, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(m_handle, CURLOPT_TCP_KEEPIDLE, kKeepAliveSeconds);
    curl_easy_setopt(m_handle, CURLOPT_TCP_KEEPINTVL, kKeepAliveSeconds);
    applyProxy(url);
    applyServiceTrust();
    applyConnectTo();
    return true;
}

void CurlContext::setHeaders(curl_slist* headers) {
    if (m_handle)
        curl_easy_setopt(m_handle, CURLOPT_HTTPHEADER, headers);
    // The new list is set on the handle before the old one is freed, so the handle never points at
    // freed memory. From here on the context owns `headers`.
    curl_slist_free_all(m_headers);
    m_headers = headers;
}

void CurlContext::applyProxy(const std::string& url) {
    const ProxyInfo proxy = proxyForUrl(url);
    if (proxy.kind == 1 || proxy.kind == 2) {
        curl_easy_setopt(m_handle, CURLOPT_PROXY, proxy.host.c_str());
        curl_easy_setopt(m_handle, CURLOPT_PROXYPORT, static_cast<long>(proxy.port));
        // Kerberos (GSS-API) or NTLM as the logged-on user: empty user and password.
        curl_easy_setopt(m_handle, CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_NEGOTIATE | CURLAUTH_NTLM));
        curl_easy_setopt(m_handle, CURLOPT_PROXYUSERPWD, ":");
    } else {
        // Said explicitly: otherwise libcurl applies the proxy environment
        // variables on its own and could disagree with the discovery above.
        curl_easy_setopt(m_handle, CURLOPT_PROXY, "");
    }
}

void CurlContext::applyConnectTo() {
    curl_slist_free_all(m_connectTo);
    m_connectTo = nullptr;
    std::vector<std::string> entries;
    boost::split(entries, Deployment::instance().connectTo, boost::is_any_of(";"));
    for (std::string& entry : entries) {
        boost::trim(entry);
        if (entry.empty())
            continue;
        curl_slist* next = curl_slist_append(m_connectTo, entry.c_str());
        // curl_slist_append returns null on failure and leaves the list it was given intact, so
        // the entries gathered so far are still applied.
        if (!next)
            break;
        m_connectTo = next;
    }
    if (m_connectTo)
        curl_easy_setopt(m_handle, CURLOPT_CONNECT_TO, m_connectTo);
}

} // namespace YulNet
} // namespace yul
