#pragma once

#include "relay/ipcpeer.h"

namespace yul {

// The browsers' endpoint: gives every connection an id and the session of the
// browser process, and forwards the browsers' messages to their session's agent.
class IpcFrontEnd : public IpcPeer {
public:
    static constexpr uint16_t kFirstPort = 22112;
    static constexpr unsigned kPortCount = 3;

    // Sets up the endpoint and starts listening; throws when no port can be used.
    IpcFrontEnd(IpcProxy& proxy, unsigned kind, boost::asio::io_service& loop, const Deployment& settings);
    ~IpcFrontEnd() override;

    bool start(websocketpp::lib::error_code& ec) override;
    void stop() override;

    // Closes every browser connection of the session.
    void closeSession(uint32_t sessionId);

    // The port listened on, 0 before a successful start.
    uint16_t port() const { return m_port; }

private:
    void onOpen(websocketpp::connection_hdl hdl);
    void onMessage(websocketpp::connection_hdl hdl, MessagePtr msg);
    void onClose(websocketpp::connection_hdl hdl);
    void onFail(websocketpp::connection_hdl hdl);
    void forget(websocketpp::connection_hdl hdl, const char* unresolved);

    const uint16_t m_firstPort = kFirstPort;
    const unsigned m_portCount = kPortCount;
    uint32_t m_lastConnectionId = 65535;
    uint16_t m_port = 0;
    std::string m_listenError;
};

} // namespace yul
