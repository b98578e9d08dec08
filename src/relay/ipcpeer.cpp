#include "relay/ipcpeer.h"

#include "relay/ipcproxy.h"

namespace yul {

IpcPeer::IpcPeer(const char* name, IpcProxy& proxy, unsigned kind, boost::asio::io_service& loop,
                 const Deployment& settings)
    : IpcServerBase<YulIpcProxy>(name, loop, settings), m_proxy(proxy), m_kind(kind) {}

websocketpp::connection_hdl IpcPeer::findConnection(uint32_t key) const {
    auto it = m_connections.find(key);
    return it == m_connections.end() ? websocketpp::connection_hdl() : it->second;
}

IpcPeer::ConnectionPtr IpcPeer::resolve(websocketpp::connection_hdl hdl) {
    if (hdl.expired())
        return ConnectionPtr();
    websocketpp::lib::error_code ec;
    ConnectionPtr con = m_server.get_con_from_hdl(hdl, ec);
    return ec ? ConnectionPtr() : con;
}

uint32_t IpcPeer::sessionIdOfPeer(const ConnectionPtr& con) {
    boost::system::error_code ec;
    auto& socket = con->get_raw_socket();
    boost::asio::ip::tcp::endpoint self = socket.local_endpoint(ec);
    if (ec)
        return IpcSessionLookup::kUnknownSession;
    boost::asio::ip::tcp::endpoint peer = socket.remote_endpoint(ec);
    if (ec)
        return IpcSessionLookup::kUnknownSession;
    return m_proxy.sessionLookup().sessionOf(self, peer);
}

IpcPeer& IpcPeer::otherPeer() {
    return *m_proxy.peer(m_kind ^ 1u);
}

bool IpcPeer::sameConnection(const websocketpp::connection_hdl& a, const websocketpp::connection_hdl& b) {
    return !a.owner_before(b) && !b.owner_before(a);
}

void IpcPeer::closeConnection(const ConnectionPtr& con) {
    websocketpp::lib::error_code ec;
    con->close(websocketpp::close::status::normal, "", ec);
}

} // namespace yul
