// A browser's connections, owned by a Windows process: forwards every TCP
// connection made to its own loopback port to the relay's browser port. The
// relay finds the session of a browser by the process that owns the other end
// of the connection; a browser of the Linux desktop owns no Windows process
// under wine, so its page reaches the relay through this program, a process of
// the wine session, as a Windows browser's page would.
//
//   browserbridge <relay port>
// prints "listening <port>" once it accepts connections, and ends when its
// standard input closes.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

namespace {

// Copies one direction until it ends, then ends the other side's sending.
void pump(SOCKET from, SOCKET to) {
    char buffer[16384];
    for (;;) {
        const int got = recv(from, buffer, sizeof buffer, 0);
        if (got <= 0)
            break;
        int sent = 0;
        while (sent < got) {
            const int n = send(to, buffer + sent, got - sent, 0);
            if (n <= 0) {
                shutdown(from, SD_BOTH);
                shutdown(to, SD_BOTH);
                return;
            }
            sent += n;
        }
    }
    shutdown(to, SD_SEND);
}

sockaddr_in loopback(unsigned short port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return address;
}

void serve(SOCKET client, unsigned short relayPort) {
    SOCKET relay = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    const sockaddr_in target = loopback(relayPort);
    if (relay == INVALID_SOCKET ||
        connect(relay, reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0) {
        std::fprintf(stderr, "cannot reach port %u: %d\n", relayPort, WSAGetLastError());
        if (relay != INVALID_SOCKET)
            closesocket(relay);
        closesocket(client);
        return;
    }
    std::thread back(pump, relay, client);
    pump(client, relay);
    back.join();
    closesocket(relay);
    closesocket(client);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: browserbridge <relay port>\n");
        return 2;
    }
    const unsigned short relayPort = static_cast<unsigned short>(std::atoi(argv[1]));
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0)
        return 3;
    SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address = loopback(0);
    int length = sizeof address;
    if (listener == INVALID_SOCKET || bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener, 64) != 0 || getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        std::fprintf(stderr, "cannot listen: %d\n", WSAGetLastError());
        return 4;
    }
    std::printf("listening %u\n", ntohs(address.sin_port));
    std::fflush(stdout);
    // Whoever started the bridge holds its input open for as long as it is needed.
    std::thread([] {
        while (std::fgetc(stdin) != EOF) {
        }
        std::_Exit(0);
    }).detach();
    for (;;) {
        SOCKET client = accept(listener, nullptr, nullptr);
        if (client == INVALID_SOCKET)
            continue;
        std::thread(serve, client, relayPort).detach();
    }
}
