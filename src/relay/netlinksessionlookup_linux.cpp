#include "relay/netlinksessionlookup.h"

#include "relay/tcptable.h"

#include <log4cplus/loggingmacros.h>

#include <cerrno>
#include <cstring>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace yul {

namespace {

// A netlink socket to the kernel's socket-diagnostics family, closed on scope exit.
class DiagSocket {
public:
    DiagSocket() : m_fd(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG)) {
        if (m_fd >= 0) {
            // The kernel answers at once; a stuck answer must not stall the relay.
            timeval timeout{1, 0};
            ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        }
    }
    ~DiagSocket() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    DiagSocket(const DiagSocket&) = delete;
    DiagSocket& operator=(const DiagSocket&) = delete;
    int fd() const { return m_fd; }

private:
    int m_fd;
};

// The address in the form the request carries for the family: four 32-bit words
// in network byte order; IPv4 in the first word.
bool putAddress(int family, const boost::asio::ip::address& address, __be32 words[4]) {
    std::memset(words, 0, 4 * sizeof(__be32));
    if (family == AF_INET) {
        boost::asio::ip::address plain = TcpTable::normalize(address);
        if (!plain.is_v4())
            return false;
        auto bytes = plain.to_v4().to_bytes();
        std::memcpy(words, bytes.data(), bytes.size());
        return true;
    }
    boost::asio::ip::address_v6 v6 =
        address.is_v4() ? boost::asio::ip::make_address_v6(boost::asio::ip::v4_mapped, address.to_v4())
                        : address.to_v6();
    auto bytes = v6.to_bytes();
    std::memcpy(words, bytes.data(), bytes.size());
    return true;
}

} // namespace

NetlinkSessionLookup::NetlinkSessionLookup() : m_logger(log4cplus::Logger::getInstance("NetlinkSessionLookup")) {}

uint32_t NetlinkSessionLookup::sessionOf(const boost::asio::ip::tcp::endpoint& self,
                                         const boost::asio::ip::tcp::endpoint& peer) {
    uint32_t uid = 0;
    switch (query(self, peer, uid)) {
    case Answer::Found:
        return uid;
    case Answer::NotFound:
        LOG4CPLUS_DEBUG_FMT(m_logger, "No owner found for connection %s:%u", peer.address().to_string().c_str(),
                            static_cast<unsigned>(peer.port()));
        return kUnknownSession;
    case Answer::Failed:
        break;
    }
    if (!m_reportedFailure) {
        m_reportedFailure = true;
        LOG4CPLUS_WARN(m_logger, "The kernel cannot be asked for socket owners; reading the TCP tables instead");
    }
    return m_fallback.sessionOf(self, peer);
}

NetlinkSessionLookup::Answer NetlinkSessionLookup::query(const boost::asio::ip::tcp::endpoint& self,
                                                         const boost::asio::ip::tcp::endpoint& peer, uint32_t& uid) {
    // The client's socket is an IPv4 one, or a dual-stack IPv6 one connected to a
    // v4-mapped address; the kernel finds the latter under either family, but
    // both are asked so that an IPv6 connection is found too.
    Answer answer = queryFamily(AF_INET, self, peer, uid);
    if (answer == Answer::Found)
        return answer;
    Answer second = queryFamily(AF_INET6, self, peer, uid);
    if (second == Answer::Found)
        return second;
    return answer == Answer::Failed && second == Answer::Failed ? Answer::Failed : Answer::NotFound;
}

NetlinkSessionLookup::Answer NetlinkSessionLookup::queryFamily(int family, const boost::asio::ip::tcp::endpoint& self,
                                                               const boost::asio::ip::tcp::endpoint& peer,
                                                               uint32_t& uid) {
    struct Request {
        nlmsghdr header;
        inet_diag_req_v2 diag;
    } request{};
    request.header.nlmsg_len = sizeof request;
    request.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    // Without NLM_F_DUMP the kernel looks up exactly the one socket.
    request.header.nlmsg_flags = NLM_F_REQUEST;
    request.header.nlmsg_seq = 1;
    request.diag.sdiag_family = static_cast<__u8>(family);
    request.diag.sdiag_protocol = IPPROTO_TCP;
    request.diag.idiag_states = 1u << TCP_ESTABLISHED;
    // The client's socket: its local end is the relay's peer.
    request.diag.id.idiag_sport = htons(peer.port());
    request.diag.id.idiag_dport = htons(self.port());
    request.diag.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    request.diag.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    if (!putAddress(family, peer.address(), request.diag.id.idiag_src) ||
        !putAddress(family, self.address(), request.diag.id.idiag_dst))
        return Answer::NotFound;

    DiagSocket socket;
    if (socket.fd() < 0)
        return Answer::Failed;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(socket.fd(), &request, sizeof request, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) !=
        static_cast<ssize_t>(sizeof request))
        return Answer::Failed;

    alignas(nlmsghdr) char buffer[8192];
    ssize_t received;
    do {
        received = ::recv(socket.fd(), buffer, sizeof buffer, 0);
    } while (received < 0 && errno == EINTR);
    if (received < 0)
        return Answer::Failed;

    int length = static_cast<int>(received);
    for (auto* message = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(message, length);
         message = NLMSG_NEXT(message, length)) {
        if (message->nlmsg_type == NLMSG_ERROR) {
            const auto* error = static_cast<const nlmsgerr*>(NLMSG_DATA(message));
            // ENOENT: no such socket. Anything else: the kernel cannot answer.
            if (message->nlmsg_len >= NLMSG_LENGTH(sizeof(nlmsgerr)) && error->error == -ENOENT)
                return Answer::NotFound;
            return Answer::Failed;
        }
        if (message->nlmsg_type != SOCK_DIAG_BY_FAMILY ||
            message->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
            continue;
        const auto* diag = static_cast<const inet_diag_msg*>(NLMSG_DATA(message));
        if (diag->idiag_state != TCP_ESTABLISHED)
            return Answer::NotFound;
        uid = diag->idiag_uid;
        return Answer::Found;
    }
    return Answer::Failed;
}

} // namespace yul
