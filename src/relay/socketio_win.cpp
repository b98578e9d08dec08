#include "relay/socketio.h"

#include <winsock2.h>

#include <climits>

namespace yul {

const SocketIo::Handle SocketIo::kInvalid = INVALID_SOCKET;

namespace {

int chunk(std::size_t size) {
    return static_cast<int>(size < static_cast<std::size_t>(INT_MAX) ? size : static_cast<std::size_t>(INT_MAX));
}

bool wouldBlock(int error) {
    return error == WSAEWOULDBLOCK || error == WSAEINTR;
}

} // namespace

// Windows sockets raise no signal when the peer has gone.
long SocketIo::send(Handle socket, const char* data, std::size_t size, bool& retry, boost::system::error_code& error) {
    retry = false;
    const int sent = ::send(socket, data, chunk(size), 0);
    if (sent == SOCKET_ERROR) {
        const int code = ::WSAGetLastError();
        retry = wouldBlock(code);
        error = boost::system::error_code(code, boost::system::system_category());
        return -1;
    }
    return sent;
}

long SocketIo::receive(Handle socket, char* data, std::size_t size, bool& retry, boost::system::error_code& error) {
    retry = false;
    const int received = ::recv(socket, data, chunk(size), 0);
    if (received == SOCKET_ERROR) {
        const int code = ::WSAGetLastError();
        retry = wouldBlock(code);
        error = boost::system::error_code(code, boost::system::system_category());
        return -1;
    }
    return received;
}

// SO_REUSEADDR on Windows lets any program bind a port in use and take over
// its connections; an exclusive port cannot be bound by anyone else.
bool SocketIo::reuseListeningAddress() {
    return false;
}

boost::system::error_code SocketIo::prepareListener(Handle socket) {
    const BOOL exclusive = TRUE;
    if (::setsockopt(socket, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive),
                     sizeof exclusive) == SOCKET_ERROR)
        return boost::system::error_code(::WSAGetLastError(), boost::system::system_category());
    return boost::system::error_code();
}

std::string SocketIo::cannotOpenSocket() {
    // The socket library is initialised by the relay's event loop.
    const SOCKET probe = ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    if (probe == INVALID_SOCKET)
        return boost::system::error_code(::WSAGetLastError(), boost::system::system_category()).message();
    ::closesocket(probe);
    return std::string();
}

} // namespace yul
