/*
 * Connection side of the relay's TLS socket policy for websocketpp. init_asio asks the endpoint's
 * TLS init handler for a context and builds an IpcTlsStream from it. post_init then starts the
 * handshake, and the shutdown and cancel calls act on that stream. Completions are wrapped in the
 * connection's strand when one was given. m_ec keeps the outcome that websocketpp reads through
 * get_ec.
 */
#include "relay/ipctlssocket.h"

#include <sstream>

namespace yul {

namespace socket_errors = websocketpp::transport::asio::socket;

std::string IpcTlsSocket::Connection::get_remote_endpoint(websocketpp::lib::error_code& ec) const {
    boost::system::error_code endpointError;
    // remote_endpoint is called with an error code, so a disconnected socket yields descriptive
    // text rather than an exception.
    const boost::asio::ip::tcp::endpoint peer = m_socket->lowest_layer().remote_endpoint(endpointError);
    std::ostringstream text;
    if (endpointError) {
        ec = websocketpp::transport::error::make_error_code(websocketpp::transport::error::pass_through);
        text << "Error getting remote endpoint: " << endpointError << " (" << endpointError.message() << ")";
    } else {
        ec = websocketpp::lib::error_code();
        text << peer;
    }
    return text.str();
}

websocketpp::lib::error_code IpcTlsSocket::Connection::init_asio(io_service_ptr service, strand_ptr strand,
                                                                 bool isServer) {
    // A client-side connection is refused with invalid_state.
    if (!isServer)
        return socket_errors::make_error_code(socket_errors::error::invalid_state);
    if (!m_tlsInitHandler)
        return socket_errors::make_error_code(socket_errors::error::missing_tls_init_handler);
    m_context = m_tlsInitHandler(m_hdl);
    if (!m_context)
        return socket_errors::make_error_code(socket_errors::error::invalid_tls_context);
    // The stream receives only the raw SSL_CTX. m_context holds the shared_ptr and, declared
    // before m_socket, is destroyed after the stream.
    m_socket = std::make_shared<IpcTlsStream>(*service, m_context->native_handle());
    m_strand = std::move(strand);
    return websocketpp::lib::error_code();
}

void IpcTlsSocket::Connection::pre_init(socket_errors::init_handler callback) {
    callback(websocketpp::lib::error_code());
}

void IpcTlsSocket::Connection::post_init(socket_errors::init_handler callback) {
    // What the transport reports if its handshake timer ends the handshake.
    m_ec = socket_errors::make_error_code(socket_errors::error::tls_handshake_timeout);
    // self keeps the connection alive until the handshake completion runs.
    auto self = get_shared();
    auto done = [self, callback](const boost::system::error_code& ec) { self->onHandshake(callback, ec); };
    if (m_strand)
        m_socket->async_handshake(m_strand->wrap(done));
    else
        m_socket->async_handshake(done);
}

void IpcTlsSocket::Connection::onHandshake(socket_errors::init_handler callback, const boost::system::error_code& ec) {
    // Every handshake error is reported as tls_handshake_failed; the underlying Boost error is not
    // kept.
    m_ec = ec ? socket_errors::make_error_code(socket_errors::error::tls_handshake_failed)
              : websocketpp::lib::error_code();
    callback(m_ec);
}

boost::system::error_code IpcTlsSocket::Connection::cancel_socket() {
    boost::system::error_code ec;
    // cancel with an error code does not throw; its error goes back to the transport.
    get_raw_socket().cancel(ec);
    return ec;
}

void IpcTlsSocket::Connection::async_shutdown(socket_errors::shutdown_handler callback) {
    if (m_strand)
        m_socket->async_shutdown(m_strand->wrap(callback));
    else
        m_socket->async_shutdown(callback);
}

} // namespace yul
