#pragma once

#include <string>

namespace win {
namespace network {

// The parts of a URL that proxy and connectivity decisions need.
//
// "scheme://user:pass@host:port/path?query#fragment"; the scheme is optional (a
// bare "host:port/path" has an empty scheme). Scheme and host are lower-cased;
// an IPv6 literal is given without its brackets.
struct UrlParts {
    std::string scheme;
    std::string host;
    int port = -1;           // -1 when the URL names none
    bool portValid = true;   // false when a port is present but is not a number in 0..65535

    static UrlParts parse(const std::string& url);

    // The named port, else the scheme's usual one (http/ws 80, https/wss 443,
    // ftp 21); -1 when neither is known.
    int effectivePort() const;
};

} // namespace network
} // namespace win
