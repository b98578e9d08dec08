#pragma once

#include "relay/ipcsessionlookup.h"
#include "relay/tcptable.h"

#include <log4cplus/logger.h>

#include <cstdint>
#include <vector>

namespace yul {

// Session lookup through the system's IPv4 TCP table with owning process ids:
// the row of the client's end of the connection names the client process, and
// that process's Windows session is the session.
class TcpTableSessionLookup : public IpcSessionLookup {
public:
    TcpTableSessionLookup();

    uint32_t sessionOf(const boost::asio::ip::tcp::endpoint& self,
                       const boost::asio::ip::tcp::endpoint& peer) override;

    // The table as it is now, each row's owner its process id; false (logged)
    // when the system cannot give it.
    bool readTable(std::vector<TcpTable::Row>& rows);
    // The Windows session of a process; false when it cannot be read.
    static bool sessionOfProcess(uint32_t processId, uint32_t& session);

private:
    log4cplus::Logger m_logger;
    bool m_reportedNoOwner = false;
};

} // namespace yul
