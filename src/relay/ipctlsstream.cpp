#include "relay/ipctlsstream.h"

#include <boost/asio/error.hpp>
#include <boost/asio/ssl/error.hpp>
#include <log4cplus/loggingmacros.h>
#include <openssl/bio.h>
#include <openssl/err.h>

#include <climits>

namespace yul {

// A BIO that reads and writes the stream's socket as it is now: after the
// socket is closed its descriptor number may belong to another connection, so
// OpenSSL never holds the number itself. Writes never raise SIGPIPE.
struct IpcTlsStreamBio {
    static IpcTlsStream* stream(BIO* bio) { return static_cast<IpcTlsStream*>(BIO_get_data(bio)); }

    static int write(BIO* bio, const char* data, int size) {
        BIO_clear_retry_flags(bio);
        IpcTlsStream* owner = stream(bio);
        const SocketIo::Handle socket = owner->socketHandle();
        if (socket == SocketIo::kInvalid) {
            owner->m_socketError = boost::asio::error::bad_descriptor;
            return -1;
        }
        bool retry = false;
        const long sent = SocketIo::send(socket, data, static_cast<std::size_t>(size), retry, owner->m_socketError);
        if (sent < 0 && retry)
            BIO_set_retry_write(bio);
        return static_cast<int>(sent);
    }

    static int read(BIO* bio, char* data, int size) {
        BIO_clear_retry_flags(bio);
        IpcTlsStream* owner = stream(bio);
        const SocketIo::Handle socket = owner->socketHandle();
        if (socket == SocketIo::kInvalid) {
            owner->m_socketError = boost::asio::error::bad_descriptor;
            return -1;
        }
        bool retry = false;
        const long received =
            SocketIo::receive(socket, data, static_cast<std::size_t>(size), retry, owner->m_socketError);
        if (received < 0 && retry)
            BIO_set_retry_read(bio);
        return static_cast<int>(received);
    }

    static long control(BIO*, int command, long, void*) {
        // OpenSSL flushes after each record; there is nothing buffered here.
        return command == BIO_CTRL_FLUSH ? 1 : 0;
    }

    static int create(BIO* bio) {
        BIO_set_init(bio, 1);
        return 1;
    }

    static const BIO_METHOD* method() {
        static BIO_METHOD* const kMethod = [] {
            BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "relay socket");
            if (m) {
                BIO_meth_set_write(m, &IpcTlsStreamBio::write);
                BIO_meth_set_read(m, &IpcTlsStreamBio::read);
                BIO_meth_set_ctrl(m, &IpcTlsStreamBio::control);
                BIO_meth_set_create(m, &IpcTlsStreamBio::create);
            }
            return m;
        }();
        return kMethod;
    }
};

IpcTlsStream::IpcTlsStream(boost::asio::io_context& io, SSL_CTX* context)
    : m_logger(log4cplus::Logger::getInstance("IpcTlsStream")), m_socket(io) {
    const BIO_METHOD* method = IpcTlsStreamBio::method();
    m_ssl = context && method ? SSL_new(context) : nullptr;
    BIO* bio = m_ssl ? BIO_new(method) : nullptr;
    if (!bio) {
        LOG4CPLUS_ERROR(m_logger, "Cannot create a TLS session");
        SSL_free(m_ssl);
        m_ssl = nullptr;
        return;
    }
    BIO_set_data(bio, this);
    SSL_set_bio(m_ssl, bio, bio);  // the session owns the BIO
    SSL_set_accept_state(m_ssl);
    // A write resumed after the socket was full may come from a moved buffer
    // (websocketpp's write queue), and may end after a part of the data.
    SSL_set_mode(m_ssl, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
}

IpcTlsStream::~IpcTlsStream() {
    SSL_free(m_ssl);
}

IpcTlsStream::Next IpcTlsStream::attempt(Operation operation, void* data, std::size_t size, std::size_t& transferred,
                                         boost::system::error_code& ec) {
    transferred = 0;
    if (!m_ssl) {
        ec = boost::asio::error::no_memory;
        return Next::Complete;
    }
    if (!m_socket.is_open()) {
        ec = boost::asio::error::bad_descriptor;
        return Next::Complete;
    }
    // OpenSSL must get "try again" from the socket, never wait in it: the
    // network thread serves every connection. OpenSSL sends each record as it
    // is made (a handshake flight is several), so Nagle's algorithm would hold
    // the later ones back until the peer acknowledges, tens of milliseconds.
    if (!m_socket.non_blocking()) {
        m_socket.non_blocking(true, ec);
        if (!ec)
            m_socket.set_option(boost::asio::ip::tcp::no_delay(true), ec);
        if (ec)
            return Next::Complete;
    }
    const int length = static_cast<int>(std::min<std::size_t>(size, INT_MAX));
    if ((operation == Operation::Read || operation == Operation::Write) && length == 0)
        return Next::Complete;  // nothing asked for: done at once, as for any stream

    ERR_clear_error();
    m_socketError.clear();
    int result = 0;
    switch (operation) {
    case Operation::Handshake:
        result = SSL_do_handshake(m_ssl);
        break;
    case Operation::Read:
        result = SSL_read(m_ssl, data, length);
        break;
    case Operation::Write:
        result = SSL_write(m_ssl, data, length);
        break;
    case Operation::Shutdown:
        // 0: our close_notify is sent, the peer's has not come; that is enough.
        result = SSL_shutdown(m_ssl);
        if (result == 0)
            result = 1;
        break;
    }
    if (result > 0) {
        if (operation == Operation::Read || operation == Operation::Write)
            transferred = static_cast<std::size_t>(result);
        return Next::Complete;
    }

    switch (SSL_get_error(m_ssl, result)) {
    case SSL_ERROR_WANT_READ:
        return Next::WaitRead;
    case SSL_ERROR_WANT_WRITE:
        return Next::WaitWrite;
    case SSL_ERROR_ZERO_RETURN:
        // The peer sent close_notify.
        ec = boost::asio::error::eof;
        break;
    case SSL_ERROR_SYSCALL:
        if (ERR_peek_error() == 0 && m_socketError)
            ec = m_socketError;
        else
            ec = boost::asio::ssl::error::stream_truncated;  // the peer went without close_notify
        break;
    default: {
        const unsigned long error = ERR_get_error();
        if (ERR_GET_REASON(error) == SSL_R_UNEXPECTED_EOF_WHILE_READING)
            ec = boost::asio::ssl::error::stream_truncated;
        else
            ec = boost::system::error_code(static_cast<int>(error), boost::asio::error::get_ssl_category());
        break;
    }
    }
    ERR_clear_error();
    return Next::Complete;
}

} // namespace yul
