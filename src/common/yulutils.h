#pragma once

#include "win/network/proxyserver.h"

#include <boost/filesystem/path.hpp>
#include <log4cplus/logger.h>

#include <cstdint>
#include <memory>
#include <string>

namespace yul {

// Proxy to use for a request. kind: 0 none (connect directly; host and port
// are then empty and 0), 1 HTTP proxy, 2 HTTPS proxy. An IPv6 host keeps its
// brackets ("[2001:db8::1]").
struct ProxyInfo {
    int kind = 0;
    std::string host;
    int port = 0;
    std::string userName;
    std::string password;
};

// The agent's data folder (agentDataFolder()), created owner-only when missing;
// empty when it cannot be determined or created. The argument is not used.
boost::filesystem::path appDataFolder(const std::string& unused = std::string());

// The user's desktop directory. Linux: XDG_DESKTOP_DIR from user-dirs.dirs in
// $XDG_CONFIG_HOME (default ~/.config), else ~/Desktop; empty when there is no
// home directory. Windows: the shell's desktop directory (CSIDL_DESKTOPDIRECTORY).
// Not created.
boost::filesystem::path desktopFolder();

// Linux: name "Linux", version the distribution's version ("12"). Windows: name
// "Windows", version from the workstation service: "7", "8", "8.1", else
// "major.minor" ("10.0"). The version is left unchanged when unknown. The third
// argument is not used.
void osInfo(std::string& name, std::string& version, const std::string& unused = std::string());

// Linux: the real user id of the process. Windows: the process's Terminal
// Services session id; 0 when it cannot be asked.
uint32_t sessionId();

// The name of the account the process runs as; empty when unknown.
std::string userName();

// The proxy the system settings give for the URL.
ProxyInfo proxyForUrl(const std::string& url);
// The answer of the proxy resolver reduced to a ProxyInfo (ftp and socks count as none).
ProxyInfo toProxyInfo(const win::network::ProxyServer& proxy);
// The proxy as a URL ("http://host:port", "https://host:port"); empty for kind
// 0. Meant for CURLOPT_PROXY as it is: the empty text tells libcurl to connect
// directly instead of consulting the proxy environment variables itself, which
// could pick a proxy (a SOCKS all_proxy, say) that the agent decided against.
std::string proxyUrl(const ProxyInfo& info);

// Where a request for a URL opens its TCP connection.
struct ConnectTarget {
    std::string host; // a name or an address; an IPv6 address without brackets
    int port = -1;    // -1 when the URL or the mapping gives no usable port
};

// The place the transfers' libcurl connects to for the URL: the proxy when one
// applies; else the first of the `connectTo` entries ("HOST:PORT:CONNECT-HOST:
// CONNECT-PORT", separated by ";") that matches the URL's host (case aside) and
// port, where an empty HOST or PORT matches any and an empty CONNECT-HOST or
// CONNECT-PORT keeps the URL's; else the URL's own host and port (80 or 443 by
// scheme).
ConnectTarget connectTarget(const std::string& url, const ProxyInfo& proxy, const std::string& connectTo);

// What isConnected asks of the system.
class IConnectivityProbe {
public:
    enum class CheckResult { Reachable, NotConnected, OtherError };

    virtual ~IConnectivityProbe() = default;
    // Whether the system has a network beyond this machine.
    virtual bool connectedState() = 0;
    // A test connection to host and port, in bounded time: NotConnected when the
    // name cannot be looked up, no route leads there or time runs out;
    // OtherError when something answered with a refusal or the target is unusable.
    virtual CheckResult checkConnection(const std::string& host, int port) = 0;
};

// The system's probe. The state: on Linux an interface other than loopback that
// is up and has an address, on Windows InternetGetConnectedState. The test: a
// name look-up and TCP connection with a short time-out.
std::unique_ptr<IConnectivityProbe> systemConnectivityProbe();

// Whether the service at the URL can be reached the way the transfers reach it
// (through the proxy for the URL and the deployment's ConnectTo mapping): false
// when the system has no network for a target beyond this machine or the test
// connection finds no way there; true when it connects or something refuses it.
// "http://" is put in front of a URL without a scheme.
bool isConnected(const std::string& url);
bool isConnected(const std::string& url, const ProxyInfo& proxy, const std::string& connectTo,
                 IConnectivityProbe& probe);

class YulUtils {
public:
    // Copies the file to the desktop under its own name or, when that is taken,
    // the first free one of stem_copy.ext, stem_copy_1.ext .. stem_copy_98.ext.
    // Never overwrites; false (logged through the given logger) on failure.
    static bool copyToDesktop(const boost::filesystem::path& path, log4cplus::Logger& logger);
};

} // namespace yul
