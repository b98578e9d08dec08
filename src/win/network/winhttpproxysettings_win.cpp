#include "winhttpproxysettings.h"
#include "winhttpstring_win.h"

#include <log4cplus/loggingmacros.h>

#include <windows.h>
#include <winhttp.h>

namespace win {
namespace network {

WinHttpProxySettings::WinHttpProxySettings() : m_logger(log4cplus::Logger::getInstance("WinHttpProxySettings")) {}

bool WinHttpProxySettings::read(IeProxyConfig& config) {
    WINHTTP_CURRENT_USER_IE_PROXY_CONFIG settings = WINHTTP_CURRENT_USER_IE_PROXY_CONFIG();
    if (!WinHttpGetIEProxyConfigForCurrentUser(&settings)) {
        LOG4CPLUS_DEBUG_FMT(m_logger, "Cannot read the proxy settings (error %lu)", GetLastError());
        return false;
    }
    config.autoDetect = settings.fAutoDetect != FALSE;
    config.autoConfigUrl = takeWinHttpString(settings.lpszAutoConfigUrl);
    config.proxy = takeWinHttpString(settings.lpszProxy);
    config.proxyBypass = takeWinHttpString(settings.lpszProxyBypass);
    LOG4CPLUS_DEBUG_FMT(m_logger, "Proxy settings: auto-detect %d, script '%s', proxy '%s', bypass '%s'",
                        config.autoDetect ? 1 : 0, config.autoConfigUrl.c_str(), config.proxy.c_str(),
                        config.proxyBypass.c_str());
    return true;
}

} // namespace network
} // namespace win
