/*
 * Linux versions of SocketIo's calls, made directly on file descriptors, with errno turned into
 * system error codes. Listening sockets need nothing here beyond address reuse.
 */
#include "relay/socketio.h"

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

namespace yul {

const SocketIo::Handle SocketIo::kInvalid = -1;

namespace {

// EINTR counts as a retry too: an interrupted call moved no data, so trying again later is all it
// needs.
bool wouldBlock(int error) {
    return error == EAGAIN || error == EWOULDBLOCK || error == EINTR;
}

} // namespace

long SocketIo::send(Handle socket, const char* data, std::size_t size, bool& retry, boost::system::error_code& error) {
    retry = false;
    // MSG_NOSIGNAL keeps a peer that has closed from raising SIGPIPE; the call fails with EPIPE
    // instead.
    const ssize_t sent = ::send(socket, data, size, MSG_NOSIGNAL);
    if (sent < 0) {
        const int code = errno;
        retry = wouldBlock(code);
        error = boost::system::error_code(code, boost::system::system_category());
    }
    return static_cast<long>(sent);
}

long SocketIo::receive(Handle socket, char* data, std::size_t size, bool& retry, boost::system::error_code& error) {
    retry = false;
    const ssize_t received = ::recv(socket, data, size, 0);
    if (received < 0) {
        const int code = errno;
        retry = wouldBlock(code);
        error = boost::system::error_code(code, boost::system::system_category());
    }
    return static_cast<long>(received);
}

bool SocketIo::reuseListeningAddress() {
    return true;
}

boost::system::error_code SocketIo::prepareListener(Handle) {
    return boost::system::error_code();
}

std::string SocketIo::cannotOpenSocket() {
    // Probes by opening a real socket and closing it at once, so the answer holds only for that
    // moment.
    const int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (probe < 0)
        return std::strerror(errno);
    ::close(probe);
    return std::string();
}

} // namespace yul
