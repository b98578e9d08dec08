#include "winhttpproxyfinder.h"
#include "winhttpstring_win.h"

#include <log4cplus/loggingmacros.h>

#include <boost/nowide/convert.hpp>

#include <windows.h>
#include <winhttp.h>

namespace win {
namespace network {

WinHttpProxyFinder::WinHttpProxyFinder() : m_logger(log4cplus::Logger::getInstance("WinHttpProxyFinder")) {}

WinHttpProxyFinder::~WinHttpProxyFinder() {
    if (m_session)
        WinHttpCloseHandle(m_session);
}

bool WinHttpProxyFinder::open() {
    if (!m_session)
        m_session = WinHttpOpen(L"DE_AGENT", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                                WINHTTP_NO_PROXY_BYPASS, 0);
    if (!m_session)
        LOG4CPLUS_WARN_FMT(m_logger, "Cannot open the WinHTTP session (error %lu)", GetLastError());
    return m_session != nullptr;
}

AutoProxyStatus WinHttpProxyFinder::findProxy(const std::string& url, const std::string& scriptUrl, bool autoLogon,
                                              AutoProxyAnswer& answer) {
    if (!m_session)
        return AutoProxyStatus::Failed;
    const std::wstring wideUrl = boost::nowide::widen(url);
    const std::wstring wideScript = boost::nowide::widen(scriptUrl);
    WINHTTP_AUTOPROXY_OPTIONS options = WINHTTP_AUTOPROXY_OPTIONS();
    if (scriptUrl.empty()) {
        options.dwFlags = WINHTTP_AUTOPROXY_AUTO_DETECT | WINHTTP_AUTOPROXY_RUN_OUTPROCESS_ONLY;
        options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
    } else {
        options.dwFlags = WINHTTP_AUTOPROXY_CONFIG_URL | WINHTTP_AUTOPROXY_RUN_OUTPROCESS_ONLY;
        options.lpszAutoConfigUrl = wideScript.c_str();
    }
    options.fAutoLogonIfChallenged = autoLogon ? TRUE : FALSE;

    WINHTTP_PROXY_INFO info = WINHTTP_PROXY_INFO();
    if (!WinHttpGetProxyForUrl(m_session, wideUrl.c_str(), &options, &info)) {
        const DWORD error = GetLastError();
        LOG4CPLUS_DEBUG_FMT(m_logger, "Proxy lookup for %s (%s) failed: error %lu", url.c_str(),
                            scriptUrl.empty() ? "automatic discovery" : scriptUrl.c_str(), error);
        return error == ERROR_WINHTTP_LOGIN_FAILURE ? AutoProxyStatus::LoginFailure : AutoProxyStatus::Failed;
    }
    const std::string proxy = takeWinHttpString(info.lpszProxy);
    const std::string bypass = takeWinHttpString(info.lpszProxyBypass);
    answer = AutoProxyAnswer();
    if (info.dwAccessType != WINHTTP_ACCESS_TYPE_NO_PROXY && !proxy.empty()) {
        answer.direct = false;
        answer.proxyList = proxy;
        answer.bypassList = bypass;
    }
    LOG4CPLUS_DEBUG_FMT(m_logger, "Proxy lookup answer for %s: %s", url.c_str(),
                        answer.direct ? "direct" : answer.proxyList.c_str());
    return AutoProxyStatus::Ok;
}

} // namespace network
} // namespace win
