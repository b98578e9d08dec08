#pragma once

#include <string>

namespace win {
namespace network {

// The one reader of URLs for proxy, bypass, connectivity and store decisions.
//
// "scheme://user:pass@host:port/path?query#fragment"; the scheme is optional (a
// bare "host:port/path" has an empty scheme). `scheme` and `host` are
// lower-cased and an IPv6 literal is given without its brackets; the raw
// fields keep the text as written.
struct UrlParts {
    std::string scheme;
    std::string host;
    int port = -1;           // -1 when the URL names none
    bool portValid = true;   // false when a port is present but is not a number in 0..65535

    bool hasScheme = false;  // "://" follows a scheme
    std::string rawScheme;   // as written
    std::string rawHost;     // as written, an IPv6 literal with its brackets
    std::string rawPort;     // the text after the host's ":", as written
    std::string rawRest;     // path, query and fragment, as written
    // The text is an absolute URL as the store accepts it: a scheme of a letter
    // followed by letters, digits, "+", "-" or "."; no blank or control
    // character; a host (a bracketed literal of hexadecimal digits, ":" and ".",
    // or text without brackets); an all-digit port when there is one.
    bool absolute = false;

    static UrlParts parse(const std::string& url);
    // A bypass-list pattern: as parse, but "?" is a wildcard, not a query.
    static UrlParts parsePattern(const std::string& pattern);

    // The named port, else the scheme's usual one (http/ws 80, https/wss 443,
    // ftp 21); -1 when neither is known.
    int effectivePort() const;
};

} // namespace network
} // namespace win
