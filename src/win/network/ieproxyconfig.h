#pragma once

#include <string>

namespace win {
namespace network {

// A copy of the user's proxy settings.
//
// proxy and proxyBypass use the Windows list syntax: entries separated by ";" or
// blanks; a proxy entry is [scheme "="] [type "://"] host [":" port], a bypass
// entry a URL prefix, a host pattern ("*.corp.example", "host:8080") or "<local>".
struct IeProxyConfig {
    bool autoDetect = false;
    std::string autoConfigUrl;
    std::string proxy;
    std::string proxyBypass;
};

} // namespace network
} // namespace win
