#pragma once

#include "relay/ipctlsstream.h"

#include <boost/asio/io_service.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/strand.hpp>
#include <websocketpp/common/asio.hpp>
#include <websocketpp/common/connection_hdl.hpp>
#include <websocketpp/transport/asio/security/base.hpp>
#include <websocketpp/transport/base/connection.hpp>
#include <websocketpp/uri.hpp>

#include <functional>
#include <memory>
#include <string>

namespace yul {

// The socket policy of the relay's WebSocket endpoints: websocketpp's TLS policy
// with IpcTlsStream in place of Boost.Asio's TLS stream (see there for why).
// Server side only. The endpoint hands each new connection the TLS init handler,
// whose context (the relay's identity and TLS settings) the connection's stream
// uses.
class IpcTlsSocket {
public:
    // The same handler as for websocketpp's own TLS policy.
    using tls_init_handler =
        std::function<std::shared_ptr<boost::asio::ssl::context>(websocketpp::connection_hdl)>;

    // The part of a websocketpp connection that owns its TLS stream.
    class Connection : public std::enable_shared_from_this<Connection> {
    public:
        using type = Connection;
        using ptr = std::shared_ptr<Connection>;
        using socket_type = IpcTlsStream;
        using socket_ptr = std::shared_ptr<IpcTlsStream>;
        using io_service_ptr = boost::asio::io_service*;
        using strand_ptr = std::shared_ptr<boost::asio::io_service::strand>;
        using context_ptr = std::shared_ptr<boost::asio::ssl::context>;

        ptr get_shared() { return shared_from_this(); }
        bool is_secure() const { return true; }
        boost::asio::ip::tcp::socket& get_raw_socket() { return m_socket->lowest_layer(); }
        boost::asio::ip::tcp::socket& get_next_layer() { return m_socket->next_layer(); }
        IpcTlsStream& get_socket() { return *m_socket; }
        void set_tls_init_handler(tls_init_handler handler) { m_tlsInitHandler = std::move(handler); }
        // "address:port" of the peer, or a text saying why it is not known.
        std::string get_remote_endpoint(websocketpp::lib::error_code& ec) const;

        // websocketpp's names for the errors of this policy.
        template <typename ErrorCode>
        static websocketpp::lib::error_code translate_ec(ErrorCode ec) {
            if (ec.category() == boost::asio::error::get_ssl_category())
                return websocketpp::transport::error::make_error_code(websocketpp::transport::error::tls_error);
            return websocketpp::transport::error::make_error_code(websocketpp::transport::error::pass_through);
        }
        static websocketpp::lib::error_code translate_ec(websocketpp::lib::error_code ec) { return ec; }

    protected:
        // Called by websocketpp's transport, in this order.
        websocketpp::lib::error_code init_asio(io_service_ptr service, strand_ptr strand, bool isServer);
        void set_uri(websocketpp::uri_ptr) {}
        void set_handle(websocketpp::connection_hdl hdl) { m_hdl = hdl; }
        void pre_init(websocketpp::transport::asio::socket::init_handler callback);
        // Runs the TLS handshake.
        void post_init(websocketpp::transport::asio::socket::init_handler callback);
        websocketpp::lib::error_code get_ec() const { return m_ec; }
        boost::system::error_code cancel_socket();
        void async_shutdown(websocketpp::transport::asio::socket::shutdown_handler callback);

    private:
        void onHandshake(websocketpp::transport::asio::socket::init_handler callback,
                         const boost::system::error_code& ec);

        strand_ptr m_strand;
        context_ptr m_context;
        socket_ptr m_socket;
        websocketpp::lib::error_code m_ec;
        websocketpp::connection_hdl m_hdl;
        tls_init_handler m_tlsInitHandler;
    };

    using socket_con_type = Connection;
    using socket_con_ptr = Connection::ptr;

    bool is_secure() const { return true; }
    void set_tls_init_handler(tls_init_handler handler) { m_tlsInitHandler = std::move(handler); }
    // Gives a new connection what it needs to make its stream.
    websocketpp::lib::error_code init(socket_con_ptr connection) {
        connection->set_tls_init_handler(m_tlsInitHandler);
        return websocketpp::lib::error_code();
    }

private:
    tls_init_handler m_tlsInitHandler;
};

} // namespace yul
