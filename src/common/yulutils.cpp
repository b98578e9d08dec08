/*
 * Works out how the agent reaches a service and whether it can. proxyForUrl asks the system
 * resolver and reduces its answer to a ProxyInfo. connectTarget picks that proxy, or else applies
 * the ConnectTo mapping to the URL's host and port. isConnected hands the resulting target to a
 * connectivity probe, and skips the system's network state when the target is a loopback host.
 * copyToDesktop tries the file's own name first, then numbered copy names until one is free.
 */
#include "yulutils.h"

#include "common/datafolder.h"
#include "common/deployment.h"
#include "win/network/proxyresolver.h"
#include "win/network/urlparts.h"

#include <boost/algorithm/string/case_conv.hpp>
#include <boost/algorithm/string/classification.hpp>
#include <boost/algorithm/string/predicate.hpp>
#include <boost/algorithm/string/split.hpp>
#include <boost/algorithm/string/trim.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/filesystem.hpp>
#include <log4cplus/loggingmacros.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <exception>
#include <vector>

namespace yul {

namespace fs = boost::filesystem;

std::string userName() {
    std::string name;
    // The name is returned only when currentAccount reports success; otherwise the answer is
    // empty.
    return currentAccount(&name, nullptr) ? name : std::string();
}

ProxyInfo toProxyInfo(const win::network::ProxyServer& proxy) {
    ProxyInfo info;
    // Any other proxy type leaves kind 0, and then host and port keep their defaults.
    if (proxy.type() == win::network::ProxyServer::Http)
        info.kind = 1;
    else if (proxy.type() == win::network::ProxyServer::Https)
        info.kind = 2;
    if (info.kind != 0) {
        info.host = proxy.host();
        info.port = proxy.port();
    }
    return info;
}

std::string proxyUrl(const ProxyInfo& info) {
    // Any kind other than 1 or 2, not only 0, yields the empty text.
    if (info.kind != 1 && info.kind != 2)
        return std::string();
    return (info.kind == 1 ? "http://" : "https://") + info.host + ":" + std::to_string(info.port);
}

ProxyInfo proxyForUrl(const std::string& url) {
    try {
        win::network::ProxyResolver resolver;
        win::network::ProxyServerPtr proxy = resolver.getProxy(url);
        if (proxy)
            return toProxyInfo(*proxy);
    } catch (const std::exception&) {
        // The resolver does not throw; a failure here leaves a direct connection.
    }
    return ProxyInfo();
}

namespace {

std::string withoutBrackets(const std::string& host) {
    // Brackets are removed only when they enclose the whole host: "[::1]" gives "::1", while
    // "[::1" stays as it is.
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        return host.substr(1, host.size() - 2);
    return host;
}

// A port written in decimal, 0 to 65535; -1 for anything else.
int portNumber(const std::string& text) {
    // The five-digit cap keeps stoi within int, so 99999 parses and the bound check below then
    // refuses it.
    if (text.empty() || text.size() > 5 || !std::all_of(text.begin(), text.end(), [](char c) {
            return std::isdigit(static_cast<unsigned char>(c)) != 0;
        }))
        return -1;
    const int port = std::stoi(text);
    return port <= 65535 ? port : -1;
}

// The host that starts at `pos` (a bracketed IPv6 address, or the text up to the
// next ":"), moving `pos` past it; false for an unclosed bracket.
bool readHost(const std::string& entry, size_t& pos, std::string& host) {
    // A bracketed host keeps its brackets: "[::1]:443" yields host "[::1]" and leaves pos at the
    // colon.
    if (pos < entry.size() && entry[pos] == '[') {
        const size_t close = entry.find(']', pos);
        if (close == std::string::npos)
            return false;
        host = entry.substr(pos, close + 1 - pos);
        pos = close + 1;
        return true;
    }
    // With no colon the host runs to the end and pos becomes entry.size(), which applyEntry treats
    // as not matched.
    const size_t colon = std::min(entry.find(':', pos), entry.size());
    host = entry.substr(pos, colon - pos);
    pos = colon;
    return true;
}

enum class Mapping { NotMatched, Matched, Invalid };

// One ConnectTo entry applied to the URL's host (as written in a URL, an IPv6
// address in brackets) and port, the way libcurl reads CURLOPT_CONNECT_TO. A
// matching entry that names neither a host nor a port counts as not matched,
// so the next entry is tried.
Mapping applyEntry(const std::string& entry, const std::string& urlHost, int urlPort, ConnectTarget& target) {
    size_t pos = 0;
    std::string host;
    // An entry with no colon after its host, including the empty entry left by a trailing ';', is
    // skipped, not refused.
    if (!readHost(entry, pos, host) || pos >= entry.size() || entry[pos] != ':')
        return Mapping::NotMatched;
    if (!host.empty() && !boost::iequals(host, urlHost))
        return Mapping::NotMatched;
    // Example: "example.com:443:backend:8443" with URL host example.com and port 443: host and
    // port match, pos moves past the second colon, and the target becomes backend:8443.
    const size_t portEnd = entry.find(':', ++pos);
    if (portEnd == std::string::npos)
        return Mapping::NotMatched;
    const std::string port = entry.substr(pos, portEnd - pos);
    // A malformed port gives -1, which never equals the caller's non-negative URL port, so such an
    // entry does not match.
    if (!port.empty() && portNumber(port) != urlPort)
        return Mapping::NotMatched;
    pos = portEnd + 1;

    std::string toHost;
    if (!readHost(entry, pos, toHost))
        return Mapping::Invalid;
    std::string toPort;
    // After the connect host only ':' and a port may follow; anything else makes the entry invalid
    // rather than unmatched.
    if (pos < entry.size()) {
        if (entry[pos] != ':')
            return Mapping::Invalid;
        toPort = entry.substr(pos + 1);
    }
    if (toHost.empty() && toPort.empty())
        return Mapping::NotMatched;
    if (!toHost.empty())
        target.host = withoutBrackets(toHost);
    if (!toPort.empty()) {
        // A connect port that is not a decimal number from 0 to 65535 makes the whole entry
        // invalid.
        target.port = portNumber(toPort);
        if (target.port < 0)
            return Mapping::Invalid;
    }
    return Mapping::Matched;
}

// A name or address of this machine, which no network is needed to reach.
bool isLoopbackHost(const std::string& host) {
    std::string name = boost::algorithm::to_lower_copy(host);
    if (!name.empty() && name.back() == '.')
        name.pop_back();
    if (name == "localhost" || boost::ends_with(name, ".localhost"))
        return true;
    boost::system::error_code ec;
    const boost::asio::ip::address address = boost::asio::ip::make_address(name, ec);
    return !ec && address.is_loopback();
}

std::string withScheme(const std::string& url) {
    // Only a URL without any scheme gets one; "https://host/" stays as it is.
    return url.find("://") == std::string::npos ? "http://" + url : url;
}

} // namespace

ConnectTarget connectTarget(const std::string& url, const ProxyInfo& proxy, const std::string& connectTo) {
    ConnectTarget target;
    // A proxy bypasses the mapping entirely, and a proxy port out of range becomes -1.
    if (proxy.kind == 1 || proxy.kind == 2) {
        target.host = withoutBrackets(proxy.host);
        target.port = proxy.port >= 0 && proxy.port <= 65535 ? proxy.port : -1;
        return target;
    }
    const win::network::UrlParts parts = win::network::UrlParts::parse(url);
    target.host = parts.host;
    target.port = parts.portValid ? parts.effectivePort() : -1;
    // Without a host or a usable port there is nothing to map, so the empty host or the -1 port is
    // returned as it is.
    if (parts.host.empty() || target.port < 0)
        return target;
    // The URL host is compared in its written form, so an IPv6 entry must keep its brackets to
    // match.
    const std::string urlHost = boost::starts_with(parts.rawHost, "[") ? "[" + parts.host + "]" : parts.host;
    std::vector<std::string> entries;
    boost::split(entries, connectTo, boost::is_any_of(";"));
    for (std::string& entry : entries) {
        boost::trim(entry);
        // target.port is read before applyEntry may rewrite the target, so each entry is matched
        // against the URL's own port.
        const Mapping mapping = applyEntry(entry, urlHost, target.port, target);
        if (mapping == Mapping::Invalid)
            target.port = -1; // libcurl refuses the transfer; nothing to test either
        if (mapping != Mapping::NotMatched)
            break;
    }
    return target;
}

bool isConnected(const std::string& url, const ProxyInfo& proxy, const std::string& connectTo,
                 IConnectivityProbe& probe) {
    try {
        const ConnectTarget target = connectTarget(withScheme(url), proxy, connectTo);
        // A service mapped onto this machine is reached without any network.
        if (!isLoopbackHost(target.host) && !probe.connectedState())
            return false;
        // OtherError counts as connected, because something answered even if it refused.
        return probe.checkConnection(target.host, target.port) != IConnectivityProbe::CheckResult::NotConnected;
    } catch (const std::exception&) {
        return false;
    }
}

bool isConnected(const std::string& url) {
    try {
        const std::string target = withScheme(url);
        std::unique_ptr<IConnectivityProbe> probe = systemConnectivityProbe();
        // A null probe counts as not connected. Applying withScheme again in the inner call
        // changes nothing, because the URL now contains "://".
        return probe && isConnected(target, proxyForUrl(target), Deployment::instance().connectTo, *probe);
    } catch (const std::exception&) {
        return false;
    }
}

bool YulUtils::copyToDesktop(const fs::path& path, log4cplus::Logger& logger) {
    try {
        const fs::path desktop = desktopFolder();
        if (desktop.empty()) {
            // ENOENT stands in the error field when there is no desktop, so this line has the same
            // shape as a copy failure.
            LOG4CPLUS_DEBUG_FMT(logger, "Cannot save file %s, error: %d", path.string().c_str(), ENOENT);
            return false;
        }
        const std::string stem = path.stem().string();
        const std::string extension = path.extension().string();
        // n = -1 is the file's own name, 0 the plain _copy name, 1 to 98 the numbered ones:
        // report.pdf, report_copy.pdf, report_copy_1.pdf and so on.
        for (int n = -1; n <= 98; ++n) {
            fs::path name;
            if (n == -1)
                name = path.filename();
            else if (n == 0)
                name = stem + "_copy" + extension;
            else
                name = stem + "_copy_" + std::to_string(n) + extension;
            boost::system::error_code ec;
            // With copy_options::none an existing target fails with file_exists instead of being
            // overwritten, which moves the loop on to the next name.
            fs::copy_file(path, desktop / name, fs::copy_options::none, ec);
            if (!ec)
                return true;
            if (ec == boost::system::errc::file_exists)
                continue;
            // Any other error ends the search at once, without trying further names.
            LOG4CPLUS_DEBUG_FMT(logger, "Cannot save file %s, error: %d", path.string().c_str(), ec.value());
            return false;
        }
        // Reached only when all 100 names are taken.
        LOG4CPLUS_DEBUG_FMT(logger, "Cannot save file %s, too much copies", path.string().c_str());
    } catch (const std::exception& e) {
        LOG4CPLUS_DEBUG_FMT(logger, "Cannot save file %s: %s", path.string().c_str(), e.what());
    }
    return false;
}

} // namespace yul
