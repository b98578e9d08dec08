#pragma once

#include "relay/ipcpeer.h"

namespace yul {

// The agents' endpoint: takes each agent's registration of its session and
// forwards the agents' replies to the browser connections they are meant for.
class IpcBackEnd : public IpcPeer {
public:
    static constexpr uint16_t kPort = 23112;

    // Sets up the endpoint and starts listening; throws when the port cannot be used.
    IpcBackEnd(IpcProxy& proxy, unsigned kind, boost::asio::io_service& loop, const Deployment& settings);
    ~IpcBackEnd() override;

    bool start(websocketpp::lib::error_code& ec) override;
    void stop() override;

private:
    void onOpen(websocketpp::connection_hdl hdl);
    void onOpenDeadline(const ConnectionPtr& con) override;
    void onMessage(websocketpp::connection_hdl hdl, MessagePtr msg);
    void onClose(websocketpp::connection_hdl hdl);
    void onFail(websocketpp::connection_hdl hdl);
    void registerClient(websocketpp::connection_hdl hdl, const ConnectionPtr& con, const std::string& text);
    void forwardToFrontEnd(const ConnectionPtr& con, const std::string& text);
    void unregister(websocketpp::connection_hdl hdl, const char* unresolved);

    const uint16_t m_port = kPort;
    std::string m_listenError;
};

} // namespace yul
