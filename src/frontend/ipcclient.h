#pragma once

#include "common/wirejson.h"

#include "common/deployment.h"
#include "frontend/ipcclientconfig.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ssl/context.hpp>
#include <log4cplus/logger.h>

#include <cstdint>
#include <functional>
#include <string>

namespace yul {

class IYulIpcController;

// The agent's secure WebSocket connection to the relay's agent endpoint. Registers
// the agent's desktop session, hands every front-end message the relay forwards to
// the connection's YulFrontEndProto and sends the reply back in an envelope with
// the same tag. Reconnects 5 s after every close or failed attempt until stopped.
//
// Everything, the constructor included, runs on the thread that runs `loop`; the
// client must be destroyed only after that loop has stopped.
class IpcClient {
public:
    using Endpoint = websocketpp::client<IpcClientConfig>;
    using ConnectionPtr = Endpoint::connection_ptr;
    using MessagePtr = Endpoint::message_ptr;
    using ContextPtr = websocketpp::lib::shared_ptr<boost::asio::ssl::context>;

    static constexpr const char* kRelayUrl = "wss://localhost:23112";
    static constexpr const char* kSubprotocol = "yul-protocol";
    static constexpr long kReconnectDelayMs = 5000;
    // Largest message accepted from the relay. Front-end commands are a few
    // hundred bytes; the library's own limit (32 MB) lets one message hold the
    // event loop, and with it every document session, for seconds.
    static constexpr std::size_t kMaxMessageSize = WireJson::kMaxAgentInbound;
    // Largest relay CA file read. One certificate is under 2 kB; a file this
    // large is not a CA the installation made.
    static constexpr std::size_t kMaxRelayCaFileSize = 1024 * 1024;

    // Called on the loop thread when a connection attempt finds a relay CA other
    // than the one the previous attempt used (the relay's identity was renewed).
    using RelayCaChangedHandler = std::function<void()>;

    // Starts the first connection attempt. Throws websocketpp::exception when the
    // endpoint cannot be set up or the attempt cannot be prepared. The relay is
    // trusted through `deployment` (RelayCaFile, RelayHostName, AgentHostName):
    // with a RelayCaFile, that file alone, read again for every connection;
    // without one, the system's trust store (SystemTrust: on Windows the
    // machine's root store, where the installer puts the relay's authority).
    IpcClient(boost::asio::io_context& loop, IYulIpcController& controller,
              const Deployment& deployment = Deployment::instance(),
              RelayCaChangedHandler onRelayCaChanged = RelayCaChangedHandler());
    ~IpcClient();

    IpcClient(const IpcClient&) = delete;
    IpcClient& operator=(const IpcClient&) = delete;

    // Begins a connection attempt unless a connection exists. False when the
    // connection could not be prepared (`ec` says why).
    bool start(websocketpp::lib::error_code& ec);
    // Stops reconnecting and ends the current connection: an open one is closed,
    // one still being set up is abandoned at once. Nothing of it reaches the
    // controller afterwards.
    void stop();
    // Schedules a new attempt after the reconnect delay (nothing when stopped).
    void restart();
    bool registerToServer(const ConnectionPtr& connection);

    bool stopped() const { return m_stopped; }
    bool hasConnection() const { return static_cast<bool>(m_connection); }

private:
    ContextPtr onTlsInit(websocketpp::connection_hdl hdl);
    // Makes `context` trust the relay CA file as it is now; false when the file
    // cannot be read or holds no certificate (the context then trusts nothing).
    bool trustRelayCa(boost::asio::ssl::context& context);
    bool readRelayCa(std::string& text);
    void onSocketInit(websocketpp::connection_hdl hdl, boost::asio::ssl::stream<boost::asio::ip::tcp::socket>& stream);
    void onOpen(websocketpp::connection_hdl hdl);
    void onMessage(websocketpp::connection_hdl hdl, MessagePtr message);
    void onClose(websocketpp::connection_hdl hdl);
    void onFail(websocketpp::connection_hdl hdl);
    void onReconnectTimer(const websocketpp::lib::error_code& ec);
    void closeConnection(const ConnectionPtr& connection);
    // Closes an open connection, abandons one that is still being set up.
    void endConnection(const ConnectionPtr& connection);
    // The connection of `hdl` when it is the one this client currently wants;
    // empty for a connection let go by stop() or replaced by a later start().
    ConnectionPtr currentConnection(websocketpp::connection_hdl hdl, ConnectionPtr& connection);

    log4cplus::Logger m_logger;
    Endpoint m_endpoint;
    IYulIpcController& m_controller;
    ConnectionPtr m_connection;
    bool m_stopped = false;
    Endpoint::timer_ptr m_reconnectTimer;
    const std::string m_relayHostName;
    const std::string m_agentHostName;
    const std::string m_relayCaFile;
    RelayCaChangedHandler m_onRelayCaChanged;
    // The relay CA file's text as the last connection attempt loaded it.
    std::string m_relayCa;
};

} // namespace yul
