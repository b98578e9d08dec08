#include "proxyresolver.h"

#include "win/network/winhttpproxyfinder.h"
#include "win/network/winhttpproxysettings.h"

namespace win {
namespace network {

ProxyResolver::ProxyResolver()
    : ProxyResolver(std::make_unique<WinHttpProxySettings>(), std::make_unique<WinHttpProxyFinder>()) {}

} // namespace network
} // namespace win
