#pragma once

#include "win/network/ieproxyconfig.h"
#include "win/network/iproxysettingssource.h"

#include <log4cplus/logger.h>

namespace win {
namespace network {

// The current user's Internet proxy settings on Windows, as WinHTTP reads them
// (WinHttpGetIEProxyConfigForCurrentUser): the auto-detect flag, the script URL,
// the static proxy list and the bypass list.
class WinHttpProxySettings : public IProxySettingsSource {
public:
    WinHttpProxySettings();

    bool read(IeProxyConfig& config) override;

private:
    log4cplus::Logger m_logger;
};

} // namespace network
} // namespace win
