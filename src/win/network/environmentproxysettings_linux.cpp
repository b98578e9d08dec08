/*
 * Turns proxy environment variables into an IeProxyConfig in the Windows list syntax.
 * fromVariables reads http_proxy, https_proxy and all_proxy and moves WPAD and PAC values into
 * autoDetect and autoConfigUrl. It normalises the remaining values with proxyEntry, combines them
 * into per-scheme entries, and converts no_proxy with bypassList. The lookup is injected, so read
 * works alike on the real environment or on a test function, and it always returns true.
 */
#include "environmentproxysettings.h"

#include <log4cplus/loggingmacros.h>
#include "win/network/urlparts.h"

#include <boost/algorithm/string/case_conv.hpp>
#include <boost/algorithm/string/predicate.hpp>
#include <boost/algorithm/string/trim.hpp>

#include <cstdlib>
#include <utility>
#include <vector>

namespace win {
namespace network {

namespace {

std::string environmentValue(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    return value ? value : "";
}

// The variable in lower case, else in upper case, trimmed.
std::string variable(const EnvironmentProxySettings::Lookup& lookup, const std::string& lowerName) {
    std::string value = boost::algorithm::trim_copy(lookup(lowerName));
    // The upper-case name is consulted only when the lower-case value is empty after trimming, so
    // lower case wins.
    if (value.empty())
        value = boost::algorithm::trim_copy(lookup(boost::algorithm::to_upper_copy(lowerName)));
    return value;
}

bool isWpad(const std::string& value) {
    std::string lower = boost::algorithm::to_lower_copy(value);
    return lower == "wpad://" || lower == "wpad:";
}

bool isScript(const std::string& value) {
    return boost::algorithm::istarts_with(value, "pac+") && value.size() > 4;
}

std::string join(const std::vector<std::string>& parts) {
    std::string out;
    for (const std::string& p : parts) {
        if (p.empty())
            continue;
        if (!out.empty())
            out += ';';
        out += p;
    }
    return out;
}

} // namespace

EnvironmentProxySettings::EnvironmentProxySettings() : EnvironmentProxySettings(environmentValue) {}

EnvironmentProxySettings::EnvironmentProxySettings(Lookup lookup)
    : m_logger(log4cplus::Logger::getInstance("EnvironmentProxySettings")), m_lookup(std::move(lookup)) {}

bool EnvironmentProxySettings::read(IeProxyConfig& config) {
    config = fromVariables(m_lookup);
    LOG4CPLUS_DEBUG_FMT(m_logger, "Proxy settings: auto-detect %d, script '%s', proxy '%s', bypass '%s'",
                        config.autoDetect ? 1 : 0, config.autoConfigUrl.c_str(), config.proxy.c_str(),
                        config.proxyBypass.c_str());
    return true;
}

std::string EnvironmentProxySettings::proxyEntry(const std::string& value) {
    if (value.empty())
        return std::string();
    UrlParts parts = UrlParts::parse(value);
    // A value without a host, or with a port that does not parse, names no proxy and is dropped
    // rather than guessed at.
    if (parts.host.empty() || !parts.portValid)
        return std::string();
    std::string type;
    if (parts.scheme.empty() || parts.scheme == "http")
        type = "http";
    else if (parts.scheme == "https")
        type = "https";
    else if (boost::algorithm::starts_with(parts.scheme, "socks"))
        type = "socks";
    else
        return std::string();
    // A host containing ':' is taken as an IPv6 literal and bracketed, so the ':' before the port
    // stays unambiguous.
    std::string host = parts.host.find(':') != std::string::npos ? "[" + parts.host + "]" : parts.host;
    std::string entry = type + "://" + host;
    if (parts.port >= 0)
        entry += ":" + std::to_string(parts.port);
    return entry;
}

std::string EnvironmentProxySettings::bypassList(const std::string& noProxy) {
    std::vector<std::string> out;
    std::string current;
    auto flush = [&out, &current]() {
        // Entries are lower-cased, so matching ignores case, and current is cleared first, so
        // every return path leaves it empty for the next entry.
        std::string entry = boost::algorithm::to_lower_copy(current);
        current.clear();
        if (entry.empty() || entry.find('/') != std::string::npos)
            return;  // address ranges have no host-pattern form
        if (entry == "*") {
            out.push_back("*");
            return;
        }
        // An IPv6 literal, bare ("::1") or bracketed with an optional port
        // ("[fd00::5]:8080"), matches that address only; the bracketed form is
        // what the host patterns read.
        const bool bracketed = entry.front() == '[';
        // More than one ':' marks a bare IPv6 literal, while a single ':' is host:port; the first
        // and last positions differ only when there are two or more.
        if (bracketed || entry.find(':') != entry.rfind(':')) {
            const UrlParts literal = UrlParts::parsePattern(bracketed ? entry : "[" + entry + "]");
            // A literal that the pattern parser cannot read gives an empty host and is dropped.
            if (!literal.host.empty())
                out.push_back("[" + literal.host + "]");
            return;
        }
        // "*.corp.example" and ".corp.example" both reduce to corp.example, which then yields the
        // domain itself and every subdomain.
        if (boost::algorithm::starts_with(entry, "*."))
            entry.erase(0, 2);
        else if (entry.front() == '.')
            entry.erase(0, 1);
        // A trailing ":port" applies to every port here.
        if (entry.find(':') != std::string::npos)
            entry.erase(entry.find(':'));
        if (entry.empty())
            return;
        out.push_back(entry);
        // For example, "Corp.Example:443" becomes corp.example, giving
        // "corp.example;*.corp.example" once joined.
        out.push_back("*." + entry);
    };
    for (char c : noProxy) {
        // Commas, blanks, tabs and semicolons all separate entries; runs of separators only flush
        // empty entries, which are ignored.
        if (c == ',' || c == ' ' || c == '\t' || c == ';')
            flush();
        else
            current += c;
    }
    flush();
    return join(out);
}

IeProxyConfig EnvironmentProxySettings::fromVariables(const Lookup& lookup) {
    IeProxyConfig config;
    std::string http = variable(lookup, "http_proxy");
    std::string https = variable(lookup, "https_proxy");
    std::string all = variable(lookup, "all_proxy");

    // Special values are consumed here, so proxyEntry never sees them. Any WPAD value sets
    // autoDetect, and the first PAC URL in the order http, https, all wins.
    for (std::string* value : {&http, &https, &all}) {
        if (isWpad(*value)) {
            config.autoDetect = true;
            value->clear();
        } else if (isScript(*value)) {
            if (config.autoConfigUrl.empty())
                config.autoConfigUrl = value->substr(4);
            value->clear();
        }
    }

    std::string httpEntry = proxyEntry(http);
    std::string httpsEntry = proxyEntry(https);
    std::string allEntry = proxyEntry(all);
    // With neither scheme-specific proxy, the plain all_proxy entry, or an empty one, applies to
    // every scheme.
    if (httpEntry.empty() && httpsEntry.empty()) {
        config.proxy = allEntry;
    } else {
        // all_proxy fills in for the schemes without their own variable.
        const std::string& forHttp = httpEntry.empty() ? allEntry : httpEntry;
        const std::string& forHttps = httpsEntry.empty() ? allEntry : httpsEntry;
        config.proxy = join({forHttp.empty() ? "" : "http=" + forHttp, forHttps.empty() ? "" : "https=" + forHttps,
                             allEntry.empty() ? "" : "ftp=" + allEntry, allEntry.empty() ? "" : "socks=" + allEntry});
    }
    config.proxyBypass = bypassList(variable(lookup, "no_proxy"));
    return config;
}

} // namespace network
} // namespace win
