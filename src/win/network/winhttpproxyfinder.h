#pragma once

#include "win/network/iautoproxyfinder.h"

#include <log4cplus/logger.h>

#include <string>

namespace win {
namespace network {

// Automatic proxy lookup through WinHTTP: automatic discovery (DHCP and DNS) or
// the proxy auto-configuration script at a URL, run outside the process by the
// system's proxy service where it has one.
//
// open() makes the WinHTTP session ("DE_AGENT", no proxy, synchronous); the
// destructor closes it. WinHTTP speaks only to HTTP proxies: a script answer
// that names a SOCKS proxy alone means a direct connection.
class WinHttpProxyFinder : public IAutoProxyFinder {
public:
    WinHttpProxyFinder();
    ~WinHttpProxyFinder() override;
    WinHttpProxyFinder(const WinHttpProxyFinder&) = delete;
    WinHttpProxyFinder& operator=(const WinHttpProxyFinder&) = delete;

    bool open() override;
    AutoProxyStatus findProxy(const std::string& url, const std::string& scriptUrl, bool autoLogon,
                              AutoProxyAnswer& answer) override;

private:
    log4cplus::Logger m_logger;
    void* m_session = nullptr;
};

} // namespace network
} // namespace win
