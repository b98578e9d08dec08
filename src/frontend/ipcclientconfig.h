#pragma once

#include "frontend/yulfrontendproto.h"
#include "logging/websocketlogbridge.h"

#include <websocketpp/client.hpp>
#include <websocketpp/config/asio_client.hpp>

namespace yul {

// TLS socket of the relay connection. The library would send the URL's host
// ("localhost") as the TLS server name; the relay is reached on localhost but
// identifies itself by its own host name, so the server name is set by the
// client's socket-init handler instead and left alone here.
class IpcClientTlsConnection : public websocketpp::transport::asio::tls_socket::connection {
public:
    using type = IpcClientTlsConnection;
    using ptr = websocketpp::lib::shared_ptr<type>;

    void pre_init(websocketpp::transport::asio::socket::init_handler callback)
    {
        callback(websocketpp::lib::error_code());
    }
};

class IpcClientTlsEndpoint : public websocketpp::transport::asio::tls_socket::endpoint {
public:
    using socket_con_type = IpcClientTlsConnection;
    using socket_con_ptr = socket_con_type::ptr;
};

// WebSocket client configuration of the relay connection: TLS over the caller's
// event loop, one YulFrontEndProto per connection, library logs to "Websockets".
struct IpcClientConfig : public websocketpp::config::asio_tls_client {
    using type = IpcClientConfig;
    using base = websocketpp::config::asio_tls_client;

    using concurrency_type = base::concurrency_type;
    using request_type = base::request_type;
    using response_type = base::response_type;
    using message_type = base::message_type;
    using con_msg_manager_type = base::con_msg_manager_type;
    using endpoint_msg_manager_type = base::endpoint_msg_manager_type;
    using rng_type = base::rng_type;

    using alog_type = WebsocketLogBridge<concurrency_type, websocketpp::log::alevel>;
    using elog_type = WebsocketLogBridge<concurrency_type, websocketpp::log::elevel>;

    // Per-connection data: the connection's front-end protocol state.
    using connection_base = YulFrontEndProto;

    struct transport_config : public base::transport_config {
        using concurrency_type = type::concurrency_type;
        using alog_type = type::alog_type;
        using elog_type = type::elog_type;
        using request_type = type::request_type;
        using response_type = type::response_type;
        using socket_type = IpcClientTlsEndpoint;
    };

    using transport_type = websocketpp::transport::asio::endpoint<transport_config>;
};

} // namespace yul
