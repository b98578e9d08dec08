#pragma once

#include "relay/ipcserverbase.h"

#include <cstdint>
#include <unordered_map>

namespace yul {

// A relay endpoint with its connection map. The map's key is the browser
// connection id on the front end and the desktop session id on the agent endpoint.
class IpcPeer : public IpcServerBase<YulIpcProxy> {
public:
    using ConnectionMap = std::unordered_map<uint32_t, websocketpp::connection_hdl>;

    static constexpr unsigned kFrontEnd = 0;
    static constexpr unsigned kBackEnd = 1;

    IpcPeer(const char* name, IpcProxy& proxy, unsigned kind, boost::asio::io_service& loop,
            const Deployment& settings);

    // The handle stored under the key, or an empty handle.
    websocketpp::connection_hdl findConnection(uint32_t key) const;
    // The connection behind a handle of this endpoint, or null.
    ConnectionPtr resolve(websocketpp::connection_hdl hdl);
    // The desktop session of the process on the other side of the connection, or
    // IpcSessionLookup::kUnknownSession.
    uint32_t sessionIdOfPeer(const ConnectionPtr& con);

    unsigned kind() const { return m_kind; }

protected:
    // The other endpoint of the proxy.
    IpcPeer& otherPeer();
    static bool sameConnection(const websocketpp::connection_hdl& a, const websocketpp::connection_hdl& b);
    void closeConnection(const ConnectionPtr& con);

    ConnectionMap m_connections;
    IpcProxy& m_proxy;
    const unsigned m_kind;
};

} // namespace yul
