#pragma once

#include "relay/ipclimits.h"
#include "relay/ipcserverbase.h"

#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <cstdint>
#include <string>
#include <unordered_map>

namespace yul {

// A relay endpoint with its connection map. The map's key is the browser
// connection id on the front end and the desktop session id on the agent endpoint.
//
// Every endpoint also guards the relay against its clients: it accepts
// connections itself (pausing when descriptors run out), looks up the session of
// each accepted connection at once and refuses a session's connections beyond
// its limit, ends connections that do not finish their handshake in time, and
// closes connections that stop reading.
class IpcPeer : public IpcServerBase<YulIpcProxy> {
public:
    using ConnectionMap = std::unordered_map<uint32_t, websocketpp::connection_hdl>;

    static constexpr unsigned kFrontEnd = 0;
    static constexpr unsigned kBackEnd = 1;

    IpcPeer(const char* name, IpcProxy& proxy, unsigned kind, boost::asio::io_service& loop,
            const Deployment& settings, std::string exactOrigin, size_t maxConnectionsPerSession);

    // The handle stored under the key, or an empty handle.
    websocketpp::connection_hdl findConnection(uint32_t key) const;
    // The connection behind a handle of this endpoint, or null.
    ConnectionPtr resolve(websocketpp::connection_hdl hdl);
    // The desktop session of the process on the other side of the connection, or
    // IpcSessionLookup::kUnknownSession.
    uint32_t sessionIdOfPeer(const ConnectionPtr& con);

    unsigned kind() const { return m_kind; }

    // Sends a text frame unless the connection has more than its limit waiting
    // to be sent already: such a connection is dropped and false returned, as
    // for a connection that is closing.
    bool sendBounded(const ConnectionPtr& con, const std::string& text);

protected:
    // The other endpoint of the proxy.
    IpcPeer& otherPeer();
    const IpcLimits& limits() const;
    static bool sameConnection(const websocketpp::connection_hdl& a, const websocketpp::connection_hdl& b);
    void closeConnection(const ConnectionPtr& con,
                         websocketpp::close::status::value code = websocketpp::close::status::normal);

    // Listens on 127.0.0.1 at the port and starts accepting. On failure `error`
    // names the port and the system's reason.
    bool listenOn(uint16_t port, websocketpp::lib::error_code& ec, std::string& error);
    // Arms the connection's deadline; when it passes, onDeadline runs.
    void armDeadline(const ConnectionPtr& con, std::chrono::milliseconds after);
    void cancelDeadline(const ConnectionPtr& con);
    // A connection ended (close or fail handler): it no longer counts for its session.
    void release(const ConnectionPtr& con);
    // The deadline of an open connection passed (nothing to do by default).
    virtual void onOpenDeadline(const ConnectionPtr& con);
    // Refuses a binary frame: the relay's messages are text (true when refused).
    bool refuseBinary(const ConnectionPtr& con, const MessagePtr& msg);

    ConnectionMap m_connections;
    IpcProxy& m_proxy;
    const unsigned m_kind;

private:
    void acceptNext();
    void onAccepted(const ConnectionPtr& con, const websocketpp::lib::error_code& ec);
    void pauseAccepting(const std::string& reason);
    // The TCP connection is accepted: its session, the session's limit, the
    // handshake deadline.
    void onTcpAccepted(websocketpp::connection_hdl hdl);
    void onDeadline(websocketpp::connection_hdl hdl);
    static void dropSocket(const ConnectionPtr& con);

    const size_t m_maxPerSession;
    std::unordered_map<uint32_t, size_t> m_perSession;
    boost::asio::steady_timer m_acceptPause;
};

} // namespace yul
