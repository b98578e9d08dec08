#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

#include <cstddef>
#include <string>

namespace yul {

// The few socket calls the relay makes itself, below Boost.Asio: on the
// system's own socket handles, with the system's own error codes.
class SocketIo {
public:
    // A socket handle of the system (an int descriptor, or a SOCKET).
    using Handle = boost::asio::ip::tcp::socket::native_handle_type;
    static const Handle kInvalid;

    // Sends up to `size` bytes without ever raising a signal. Returns the bytes
    // sent, or -1 with `error` set; `retry` is true when the socket is full and
    // the send should be tried again once it can be written.
    static long send(Handle socket, const char* data, std::size_t size, bool& retry,
                     boost::system::error_code& error);
    // Receives up to `size` bytes: the count, 0 at the end of the stream, or -1
    // with `error` set; `retry` is true when nothing has arrived yet.
    static long receive(Handle socket, char* data, std::size_t size, bool& retry,
                        boost::system::error_code& error);

    // Listening sockets: whether to set address reuse (so that a restarted relay
    // can listen while connections of the last one wait out their close), and
    // what else to set before binding. Where address reuse would let another
    // program bind the same port (Windows), the port is taken for exclusive
    // use instead.
    static bool reuseListeningAddress();
    static boost::system::error_code prepareListener(Handle socket);

    // Empty when the process can open one more socket now, else the system's
    // reason why not (out of descriptors, out of buffers...).
    static std::string cannotOpenSocket();
};

} // namespace yul
