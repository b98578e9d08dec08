#include "proxyserver.h"

#include <boost/make_shared.hpp>

#include <utility>

namespace win {
namespace network {

ProxyServer::ProxyServer() : m_type(None), m_port(-1) {}

ProxyServer::ProxyServer(int type, std::string host, int port)
    : m_type(type), m_port(port), m_host(std::move(host)) {}

boost::shared_ptr<ProxyServer> ProxyServer::none() {
    return boost::make_shared<ProxyServer>();
}

} // namespace network
} // namespace win
