#pragma once

#include "relay/socketio.h"

#include <boost/asio/buffer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/system/error_code.hpp>
#include <log4cplus/logger.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

namespace yul {

// The server side of a TLS connection over a TCP socket, in which OpenSSL reads
// from and writes to the socket itself.
//
// Boost.Asio's TLS stream keeps two 17 KB record buffers per connection, zeroed
// when the stream is made, and hands records to OpenSSL through a pair of 17 KB
// ring buffers: about 70 KB for every open tab, idle or not, which with a
// thousand tabs was most of the relay's memory. Here the only buffers are
// OpenSSL's own record buffers, which it frees while a connection is idle
// (SSL_MODE_RELEASE_BUFFERS on the context).
//
// The stream offers what websocketpp's transport asks of a socket: handshake,
// read_some, write_some and shutdown, each asynchronous. All of them run on one
// thread (the relay's network thread); a read and a write may be outstanding at
// once. OpenSSL reaches the socket only through this object, so once the socket
// is closed (a dropped connection) nothing more is read or written.
class IpcTlsStream {
public:
    using lowest_layer_type = boost::asio::ip::tcp::socket;
    using next_layer_type = boost::asio::ip::tcp::socket;
    using executor_type = boost::asio::ip::tcp::socket::executor_type;

    // A stream that cannot have its OpenSSL session (no memory, no context)
    // fails every operation with an error.
    IpcTlsStream(boost::asio::io_context& io, SSL_CTX* context);
    ~IpcTlsStream();
    IpcTlsStream(const IpcTlsStream&) = delete;
    IpcTlsStream& operator=(const IpcTlsStream&) = delete;

    executor_type get_executor() { return m_socket.get_executor(); }
    lowest_layer_type& lowest_layer() { return m_socket; }
    next_layer_type& next_layer() { return m_socket; }
    SSL* native_handle() { return m_ssl; }

    // The handlers are taken by forwarding reference: Boost.Asio's composed
    // operations pass themselves as the handler, moving their own copy of the
    // buffers with them, so the buffers are read before the handler is moved.

    // handler(error_code)
    template <typename Handler>
    void async_handshake(Handler&& handler) {
        perform(Operation::Handshake, nullptr, 0,
                [handler = std::decay_t<Handler>(std::forward<Handler>(handler))](const boost::system::error_code& ec, std::size_t) mutable { handler(ec); });
    }

    // handler(error_code, bytes); reads into the first non-empty buffer.
    template <typename MutableBuffers, typename Handler>
    void async_read_some(const MutableBuffers& buffers, Handler&& handler) {
        const boost::asio::mutable_buffer first = firstBuffer<boost::asio::mutable_buffer>(buffers);
        perform(Operation::Read, first.data(), first.size(), std::decay_t<Handler>(std::forward<Handler>(handler)));
    }

    // handler(error_code, bytes). Small buffers are gathered into one record:
    // websocketpp sends a frame's header and payload as two buffers, and two
    // records would be two TCP segments, the second held back by Nagle's
    // algorithm until the first is acknowledged (tens of milliseconds).
    template <typename ConstBuffers, typename Handler>
    void async_write_some(const ConstBuffers& buffers, Handler&& handler) {
        const boost::asio::const_buffer first = firstBuffer<boost::asio::const_buffer>(buffers);
        const std::size_t total = boost::asio::buffer_size(buffers);
        if (first.size() >= kGatherLimit || first.size() == total) {
            perform(Operation::Write, const_cast<void*>(first.data()), first.size(),
                    std::decay_t<Handler>(std::forward<Handler>(handler)));
            return;
        }
        // Lives until the write is done: a write that must wait is retried with the same bytes.
        auto gathered = std::make_shared<std::vector<unsigned char>>(std::min(total, kGatherLimit));
        boost::asio::buffer_copy(boost::asio::buffer(*gathered), buffers);
        perform(Operation::Write, gathered->data(), gathered->size(),
                [gathered, handler = std::decay_t<Handler>(std::forward<Handler>(handler))](
                    const boost::system::error_code& ec, std::size_t bytes) mutable { handler(ec, bytes); });
    }

    // Sends our close_notify and completes; the peer's own close_notify is not
    // waited for (the connection is closed next anyway). handler(error_code)
    template <typename Handler>
    void async_shutdown(Handler&& handler) {
        perform(Operation::Shutdown, nullptr, 0,
                [handler = std::decay_t<Handler>(std::forward<Handler>(handler))](const boost::system::error_code& ec, std::size_t) mutable { handler(ec); });
    }

private:
    // The plaintext of one TLS record.
    static constexpr std::size_t kGatherLimit = 16384;

    enum class Operation { Handshake, Read, Write, Shutdown };
    enum class Next { Complete, WaitRead, WaitWrite };

    template <typename Buffer, typename Buffers>
    static Buffer firstBuffer(const Buffers& buffers) {
        for (auto it = boost::asio::buffer_sequence_begin(buffers); it != boost::asio::buffer_sequence_end(buffers);
             ++it) {
            Buffer buffer(*it);
            if (buffer.size() != 0)
                return buffer;
        }
        return Buffer();
    }

    // One attempt at the operation: how many bytes it moved, its error, and
    // whether it must wait for the socket first.
    Next attempt(Operation operation, void* data, std::size_t size, std::size_t& transferred,
                 boost::system::error_code& ec);

    // Attempts the operation, waits for the socket as OpenSSL asks, and calls
    // the handler when it is done. A handler is never called from within the
    // function that started the operation (`resumed` tells the two apart).
    template <typename Handler>
    void perform(Operation operation, void* data, std::size_t size, Handler handler, bool resumed = false) {
        std::size_t transferred = 0;
        boost::system::error_code ec;
        const Next next = attempt(operation, data, size, transferred, ec);
        if (next == Next::Complete) {
            if (resumed)
                handler(ec, transferred);
            else
                boost::asio::post(m_socket.get_executor(),
                                  [handler = std::move(handler), ec, transferred]() mutable { handler(ec, transferred); });
            return;
        }
        const auto wait = next == Next::WaitRead ? boost::asio::ip::tcp::socket::wait_read
                                                 : boost::asio::ip::tcp::socket::wait_write;
        m_socket.async_wait(wait, [this, operation, data, size, handler = std::move(handler)](
                                      const boost::system::error_code& waitError) mutable {
            if (waitError)
                handler(waitError, 0);
            else
                perform(operation, data, size, std::move(handler), true);
        });
    }

    // OpenSSL's way to the socket (see the .cpp).
    friend struct IpcTlsStreamBio;
    SocketIo::Handle socketHandle() { return m_socket.is_open() ? m_socket.native_handle() : SocketIo::kInvalid; }

    log4cplus::Logger m_logger;
    boost::asio::ip::tcp::socket m_socket;
    SSL* m_ssl = nullptr;
    // The error of the socket's last failed send or receive.
    boost::system::error_code m_socketError;
};

} // namespace yul
