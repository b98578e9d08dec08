#include "urlparts.h"

#include <boost/algorithm/string/case_conv.hpp>

namespace win {
namespace network {

namespace {

bool isAsciiAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }
bool isAsciiHexDigit(char c) { return isAsciiDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool isSchemeText(const std::string& scheme) {
    if (scheme.empty() || !isAsciiAlpha(scheme[0]))
        return false;
    for (char c : scheme)
        if (!isAsciiAlpha(c) && !isAsciiDigit(c) && c != '+' && c != '-' && c != '.')
            return false;
    return true;
}

bool hasBlankOrControl(const std::string& text) {
    for (unsigned char c : text)
        if (c <= 0x20 || c == 0x7f)
            return true;
    return false;
}

UrlParts parseText(const std::string& url, const char* authorityEnd) {
    UrlParts parts;
    std::string rest = url;
    const auto sep = url.find("://");
    if (sep != std::string::npos) {
        parts.hasScheme = true;
        parts.rawScheme = url.substr(0, sep);
        parts.scheme = boost::algorithm::to_lower_copy(parts.rawScheme);
        rest = url.substr(sep + 3);
    }
    const auto authorityLength = rest.find_first_of(authorityEnd);
    std::string authority = rest.substr(0, authorityLength);
    if (authorityLength != std::string::npos)
        parts.rawRest = rest.substr(authorityLength);
    const auto at = authority.rfind('@');
    if (at != std::string::npos)
        authority = authority.substr(at + 1);

    bool hasPort = false;
    bool hostOk = true;
    if (!authority.empty() && authority.front() == '[') {
        const auto close = authority.find(']');
        if (close == std::string::npos) {
            hostOk = false; // an unfinished literal names no host
        } else {
            parts.rawHost = authority.substr(0, close + 1);
            parts.host = authority.substr(1, close - 1);
            hostOk = !parts.host.empty();
            for (char c : parts.host)
                hostOk = hostOk && (isAsciiHexDigit(c) || c == ':' || c == '.');
            const std::string after = authority.substr(close + 1);
            if (!after.empty() && after[0] == ':') {
                hasPort = true;
                parts.rawPort = after.substr(1);
            } else if (!after.empty()) {
                hostOk = false;
            }
        }
    } else {
        const auto colon = authority.find(':');
        parts.rawHost = authority.substr(0, colon);
        parts.host = parts.rawHost;
        hostOk = parts.host.find_first_of("[]") == std::string::npos;
        if (colon != std::string::npos) {
            hasPort = true;
            parts.rawPort = authority.substr(colon + 1);
        }
    }
    boost::algorithm::to_lower(parts.host);

    bool allDigits = true;
    for (char c : parts.rawPort)
        allDigits = allDigits && isAsciiDigit(c);
    if (hasPort && !parts.rawPort.empty()) {
        if (allDigits && parts.rawPort.size() <= 5 && std::stol(parts.rawPort) <= 65535)
            parts.port = static_cast<int>(std::stol(parts.rawPort));
        else
            parts.portValid = false;
    }
    parts.absolute = parts.hasScheme && isSchemeText(parts.rawScheme) && !hasBlankOrControl(url) && hostOk &&
                     !parts.host.empty() && allDigits;
    if (!hostOk)
        parts.host.clear();
    return parts;
}

} // namespace

UrlParts UrlParts::parse(const std::string& url) {
    return parseText(url, "/?#");
}

UrlParts UrlParts::parsePattern(const std::string& pattern) {
    return parseText(pattern, "/#");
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
