#include "proxyresolver.h"

#include "win/network/environmentproxysettings.h"
#include "win/network/libproxyfinder.h"

namespace win {
namespace network {

ProxyResolver::ProxyResolver()
    : ProxyResolver(std::make_unique<EnvironmentProxySettings>(), std::make_unique<LibproxyFinder>()) {}

} // namespace network
} // namespace win
