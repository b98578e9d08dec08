#include "urlparts.h"

#include <boost/algorithm/string/case_conv.hpp>

namespace win {
namespace network {

UrlParts UrlParts::parse(const std::string& url) {
    UrlParts parts;
    std::string rest = url;
    auto sep = url.find("://");
    if (sep != std::string::npos) {
        parts.scheme = boost::algorithm::to_lower_copy(url.substr(0, sep));
        rest = url.substr(sep + 3);
    }
    std::string authority = rest.substr(0, rest.find_first_of("/?#"));
    auto at = authority.rfind('@');
    if (at != std::string::npos)
        authority = authority.substr(at + 1);

    std::string portText;
    bool hasPort = false;
    if (!authority.empty() && authority.front() == '[') {
        auto close = authority.find(']');
        if (close == std::string::npos) {
            parts.host = authority.substr(1);
        } else {
            parts.host = authority.substr(1, close - 1);
            if (close + 1 < authority.size() && authority[close + 1] == ':') {
                hasPort = true;
                portText = authority.substr(close + 2);
            }
        }
    } else {
        auto colon = authority.find(':');
        parts.host = authority.substr(0, colon);
        if (colon != std::string::npos) {
            hasPort = true;
            portText = authority.substr(colon + 1);
        }
    }
    boost::algorithm::to_lower(parts.host);

    if (hasPort && !portText.empty()) {
        long value = 0;
        bool ok = portText.size() <= 5;
        for (char c : portText) {
            if (c < '0' || c > '9') {
                ok = false;
                break;
            }
            value = value * 10 + (c - '0');
        }
        if (ok && value <= 65535)
            parts.port = static_cast<int>(value);
        else
            parts.portValid = false;
    }
    return parts;
}

int UrlParts::effectivePort() const {
    if (port >= 0)
        return port;
    if (scheme == "http" || scheme == "ws")
        return 80;
    if (scheme == "https" || scheme == "wss")
        return 443;
    if (scheme == "ftp")
        return 21;
    return -1;
}

} // namespace network
} // namespace win
