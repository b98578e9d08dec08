#pragma once

#include <boost/shared_ptr.hpp>

#include <string>

namespace win {
namespace network {

// One proxy server: its type, host and port. The none value (type None, port -1,
// empty host) stands for a direct connection.
class ProxyServer {
public:
    // Type values double as indexes into the scheme names "http", "https", "ftp", "socks".
    enum Type { Http = 0, Https = 1, Ftp = 2, Socks = 3, None = 4 };

    ProxyServer();
    ProxyServer(int type, std::string host, int port);

    static boost::shared_ptr<ProxyServer> none();

    int type() const { return m_type; }
    int port() const { return m_port; }
    const std::string& host() const { return m_host; }
    bool isNone() const { return m_type == None; }

private:
    int m_type;
    int m_port;
    std::string m_host;
};

typedef boost::shared_ptr<ProxyServer> ProxyServerPtr;

} // namespace network
} // namespace win
