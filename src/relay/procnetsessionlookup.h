#pragma once

#include "relay/ipcsessionlookup.h"

#include <log4cplus/logger.h>

#include <string>

namespace yul {

// Session lookup through the kernel's TCP tables (/proc/net/tcp and
// /proc/net/tcp6): the uid owning the client's socket is the session.
class ProcNetSessionLookup : public IpcSessionLookup {
public:
    // Table files to read; the defaults are the kernel's.
    explicit ProcNetSessionLookup(std::string tcpTable = "/proc/net/tcp",
                                  std::string tcp6Table = "/proc/net/tcp6");

    uint32_t sessionOf(const boost::asio::ip::tcp::endpoint& self,
                       const boost::asio::ip::tcp::endpoint& peer) override;

private:
    log4cplus::Logger m_logger;
    std::string m_tcpTable;
    std::string m_tcp6Table;
};

} // namespace yul
