#pragma once

#include "logging/websocketlogbridge.h"
#include "relay/ipctlssocket.h"

#include <boost/asio/steady_timer.hpp>
#include <websocketpp/config/asio.hpp>

#include <cstdint>
#include <memory>

namespace yul {

class IpcProxy;
// The relay core that owns the endpoints built from this configuration.
using YulIpcProxy = IpcProxy;

// Data the relay keeps with every WebSocket connection of both endpoints.
struct IpcConnectionData {
    uint32_t connectionId = 0;     // front end: id of the browser connection
    uint32_t sessionId = 0;        // browser's session, or the session the agent registered
    bool hasConnectionId = false;
    bool hasSessionId = false;
    bool registered = false;       // agent endpoint: registration accepted

    // The session of the process on the other side, looked up when the TCP
    // connection is accepted; it counts towards that session's connection limit
    // while `counted` is set.
    uint32_t peerSession = 0;
    bool counted = false;
    // Ends a connection that takes too long to finish its handshake (or, on the
    // agent endpoint, to register).
    std::shared_ptr<boost::asio::steady_timer> deadline;
};

// WebSocket server configuration of the relay endpoints: TLS through IpcTlsSocket,
// library log output through the "Websockets" logger, IpcConnectionData attached
// to every connection, library defaults otherwise.
template <typename Owner>
struct IpcServerConfig : public websocketpp::config::asio_tls {
    using type = IpcServerConfig;
    using base = websocketpp::config::asio_tls;

    using concurrency_type = base::concurrency_type;
    using request_type = base::request_type;
    using response_type = base::response_type;
    using message_type = base::message_type;
    using con_msg_manager_type = base::con_msg_manager_type;
    using endpoint_msg_manager_type = base::endpoint_msg_manager_type;
    using rng_type = base::rng_type;

    using alog_type = WebsocketLogBridge<concurrency_type, websocketpp::log::alevel>;
    using elog_type = WebsocketLogBridge<concurrency_type, websocketpp::log::elevel>;

    struct transport_config : public base::transport_config {
        using concurrency_type = type::concurrency_type;
        using alog_type = type::alog_type;
        using elog_type = type::elog_type;
        using request_type = type::request_type;
        using response_type = type::response_type;
        // TLS without Boost.Asio's per-connection record buffers (see IpcTlsStream).
        using socket_type = IpcTlsSocket;

        // Time allowed for the TLS close_notify exchange after the WebSocket
        // closing handshake has completed. With the library's 5000 ms the close
        // handlers ran 5 seconds late (the TLS shutdown is reported as cancelled
        // and only its timer ends it), so an agent's browsers learned late that
        // it had gone.
        static const long timeout_socket_shutdown = 250;
    };

    using transport_type = websocketpp::transport::asio::endpoint<transport_config>;
    using connection_base = IpcConnectionData;

    // Bytes read from a connection at a time. Every open tab holds this buffer;
    // 4 KiB instead of the library's 16 KiB keeps a thousand idle tabs small,
    // and messages of any length are still read, in more steps.
    static const size_t connection_read_buffer_size = 4096;
};

} // namespace yul
