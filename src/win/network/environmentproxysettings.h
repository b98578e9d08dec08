#pragma once

#include "win/network/ieproxyconfig.h"
#include "win/network/iproxysettingssource.h"

#include <log4cplus/logger.h>

#include <functional>
#include <string>

namespace win {
namespace network {

// The user's proxy settings on Linux: the proxy environment variables, each read
// in lower case first and then in upper case.
//
//   http_proxy, https_proxy   proxy for that scheme: [type://][user[:pass]@]host[:port][/]
//                             (type http, https or socks*; none means http)
//   all_proxy                 proxy for every scheme that has no variable of its own
//   no_proxy                  comma-separated hosts or domains that go direct ("*" for all)
//
// A value "wpad://" (or "wpad:") in one of the proxy variables asks for automatic
// discovery and a value "pac+<url>" names a proxy auto-configuration script; both
// follow libproxy's convention, so libproxy's own lookup reads the same settings.
class EnvironmentProxySettings : public IProxySettingsSource {
public:
    typedef std::function<std::string(const std::string& name)> Lookup;

    // Reads the process environment.
    EnvironmentProxySettings();
    // Reads through the given lookup (tests).
    explicit EnvironmentProxySettings(Lookup lookup);

    bool read(IeProxyConfig& config) override;

    // The configuration the variables describe.
    static IeProxyConfig fromVariables(const Lookup& lookup);
    // One proxy variable's value as a proxy-list entry without scheme prefix
    // ("http://host:3128"); empty when the value names no usable proxy.
    static std::string proxyEntry(const std::string& value);
    // no_proxy as a bypass list ("corp.example" gives "corp.example;*.corp.example").
    static std::string bypassList(const std::string& noProxy);

private:
    log4cplus::Logger m_logger;
    Lookup m_lookup;
};

} // namespace network
} // namespace win
