#pragma once

#include <boost/asio/ip/tcp.hpp>

#include <cstdint>
#include <memory>

namespace yul {

// Finds the desktop session of the process on the other side of a loopback
// connection. On Linux a desktop session is a user, and its id is the user's uid;
// on Windows it is the Windows session the process runs in.
class IpcSessionLookup {
public:
    // No session could be determined. Never routed to an agent.
    static constexpr uint32_t kUnknownSession = 0xFFFFFFFFu;

    virtual ~IpcSessionLookup() = default;
    // `self` is the relay's end of the connection, `peer` the client's end.
    virtual uint32_t sessionOf(const boost::asio::ip::tcp::endpoint& self,
                               const boost::asio::ip::tcp::endpoint& peer) = 0;
};

// The lookup of the system the relay runs on.
std::shared_ptr<IpcSessionLookup> makeSystemSessionLookup();

} // namespace yul
