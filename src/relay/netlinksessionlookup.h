#pragma once

#include "relay/ipcsessionlookup.h"
#include "relay/procnetsessionlookup.h"

#include <log4cplus/logger.h>

#include <cstdint>

namespace yul {

// Session lookup by asking the kernel for exactly the one socket
// (NETLINK_SOCK_DIAG): the client's end of the connection, established, and the
// uid that owns it. The cost does not grow with the number of sockets on the
// machine, unlike reading the whole TCP table. When the kernel cannot be asked,
// the TCP tables are read instead.
class NetlinkSessionLookup : public IpcSessionLookup {
public:
    NetlinkSessionLookup();

    uint32_t sessionOf(const boost::asio::ip::tcp::endpoint& self,
                       const boost::asio::ip::tcp::endpoint& peer) override;

    enum class Answer { Found, NotFound, Failed };
    // The kernel's answer alone: the uid owning the established socket whose local
    // end is `peer` and whose remote end is `self`.
    Answer query(const boost::asio::ip::tcp::endpoint& self, const boost::asio::ip::tcp::endpoint& peer,
                 uint32_t& uid);

private:
    Answer queryFamily(int family, const boost::asio::ip::tcp::endpoint& self,
                       const boost::asio::ip::tcp::endpoint& peer, uint32_t& uid);

    log4cplus::Logger m_logger;
    ProcNetSessionLookup m_fallback;
    bool m_reportedFailure = false;
};

} // namespace yul
