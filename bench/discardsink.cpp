/*
 * Serves as a throwaway HTTP upstream in a forked child. It takes loopback connections one at a
 * time, reads each header, drops the number of body bytes given by Content-Length and answers with
 * the count it received. The constructor binds an ephemeral port before fork, so the parent reads
 * the port through getsockname while the child inherits the listening socket. The destructor kills
 * and reaps the child. The child reuses one malloc'd buffer for every connection.
 */
#include "discardsink.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <strings.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace transferbench {

namespace {

constexpr size_t kHeaderLimit = 16 * 1024;
constexpr size_t kBufferBytes = 256 * 1024;

// send may write only part of the data, so this loops. MSG_NOSIGNAL makes a closed peer return an
// error instead of raising SIGPIPE.
bool sendAll(int fd, const char* data, size_t size)
{
    while (size > 0) {
        const ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent <= 0)
            return false;
        data += sent;
        size -= static_cast<size_t>(sent);
    }
    return true;
}

// The value of Content-Length in a header block, or -1.
long long contentLength(const char* header, size_t size)
{
    // The leading "\r\n" matches only at the start of a header line, so a name such as
    // "X-Content-Length" is not taken. The request line always comes before it.
    // "...\r\nContent-Length: 42\r\n" gives 42, and a value with no digits gives -1.
    static const char kName[] = "\r\ncontent-length:";
    const size_t nameSize = sizeof kName - 1;
    for (size_t i = 0; i + nameSize <= size; ++i) {
        if (::strncasecmp(header + i, kName, nameSize) != 0)
            continue;
        size_t at = i + nameSize;
        while (at < size && header[at] == ' ')
            ++at;
        long long value = -1;
        for (; at < size && header[at] >= '0' && header[at] <= '9'; ++at)
            value = (value < 0 ? 0 : value * 10) + (header[at] - '0');
        return value;
    }
    return -1;
}

// One request on one connection: header, body dropped, answer.
void serve(int fd, char* buffer)
{
    size_t have = 0;
    const char* end = nullptr;
    // Reading the header stops at 16 KiB. If the header is larger, or the peer closes first, the
    // connection is dropped without an answer.
    while (!end && have < kHeaderLimit) {
        const ssize_t got = ::recv(fd, buffer + have, kHeaderLimit - have, 0);
        if (got <= 0)
            return;
        have += static_cast<size_t>(got);
        end = static_cast<const char*>(::memmem(buffer, have, "\r\n\r\n", 4));
    }
    if (!end)
        return;
    const size_t headerSize = static_cast<size_t>(end - buffer) + 4;
    const long long length = contentLength(buffer, headerSize);
    if (length < 0) {
        static const char kRefusal[] = "HTTP/1.1 411 Length Required\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        sendAll(fd, kRefusal, sizeof kRefusal - 1);
        return;
    }
    // Body bytes that arrived with the header count too. For example, 100 bytes read with an
    // 80-byte header counts 20.
    long long received = static_cast<long long>(have - headerSize);
    // Reads into the whole 256 KiB buffer and overwrites the header, which is no longer needed. A
    // close ends the loop early, so X-Received can be less than Content-Length.
    while (received < length) {
        const ssize_t got = ::recv(fd, buffer, kBufferBytes, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        received += got;
    }
    char answer[160];
    const int size = std::snprintf(answer, sizeof answer,
                                   "HTTP/1.1 200 OK\r\nX-Received: %lld\r\nContent-Length: 0\r\nConnection: close\r\n\r\n",
                                   received);
    sendAll(fd, answer, static_cast<size_t>(size));
}

[[noreturn]] void runChild(int listener, pid_t parent)
{
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent)
        ::_exit(0);
    char* buffer = static_cast<char*>(std::malloc(kBufferBytes));
    for (;;) {
        const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            ::_exit(1);
        }
        serve(fd, buffer);
        ::close(fd);
    }
}

} // namespace

DiscardSink::DiscardSink()
{
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    // The port is zero, so the kernel picks a free one, and getsockname reads it back into
    // `address`.
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, 16) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        if (listener >= 0)
            ::close(listener);
        return;
    }
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    // runChild never returns, so only the parent runs the lines below. The parent closes its copy
    // of the listener either way.
    if (pid == 0)
        runChild(listener, parent);
    ::close(listener);
    // If fork fails, m_pid stays -1 and started() reports false.
    if (pid > 0) {
        m_pid = pid;
        m_port = ntohs(address.sin_port);
    }
}

DiscardSink::~DiscardSink()
{
    if (m_pid > 0) {
        ::kill(m_pid, SIGKILL);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
    }
}

} // namespace transferbench
