#include "relay/tcptablesessionlookup.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>

#include <log4cplus/loggingmacros.h>

namespace yul {

namespace {

// The table grows between asking for its size and reading it; a few attempts
// are enough unless something is very wrong.
constexpr int kReadAttempts = 8;

boost::asio::ip::tcp::endpoint endpointOf(DWORD address, DWORD port) {
    // Both are in network byte order; the port in the low 16 bits.
    const boost::asio::ip::address_v4 v4(ntohl(address));
    return boost::asio::ip::tcp::endpoint(v4, ntohs(static_cast<u_short>(port & 0xFFFF)));
}

} // namespace

TcpTableSessionLookup::TcpTableSessionLookup()
    : m_logger(log4cplus::Logger::getInstance("TcpTableSessionLookup")) {}

bool TcpTableSessionLookup::readTable(std::vector<TcpTable::Row>& rows) {
    rows.clear();
    std::vector<unsigned char> buffer;
    ULONG size = 0;
    ULONG result = ::GetTcpTable2(nullptr, &size, TRUE);
    for (int attempt = 0; attempt < kReadAttempts && result == ERROR_INSUFFICIENT_BUFFER; ++attempt) {
        // Room for rows that appear meanwhile.
        size += 16 * sizeof(MIB_TCPROW2);
        buffer.assign(size, 0);
        result = ::GetTcpTable2(reinterpret_cast<PMIB_TCPTABLE2>(buffer.data()), &size, TRUE);
    }
    if (result != NO_ERROR) {
        LOG4CPLUS_ERROR_FMT(m_logger, "Cannot read the TCP table, error: %08lx", static_cast<unsigned long>(result));
        return false;
    }
    if (buffer.empty())
        return true; // no rows at all
    const auto* table = reinterpret_cast<const MIB_TCPTABLE2*>(buffer.data());
    rows.reserve(table->dwNumEntries);
    for (DWORD i = 0; i < table->dwNumEntries; ++i) {
        const MIB_TCPROW2& entry = table->table[i];
        TcpTable::Row row;
        row.local = endpointOf(entry.dwLocalAddr, entry.dwLocalPort);
        row.remote = endpointOf(entry.dwRemoteAddr, entry.dwRemotePort);
        row.state = entry.dwState == MIB_TCP_STATE_ESTAB ? TcpTable::kEstablished : 0;
        row.owner = entry.dwOwningPid;
        rows.push_back(row);
    }
    return true;
}

bool TcpTableSessionLookup::sessionOfProcess(uint32_t processId, uint32_t& session) {
    DWORD id = 0;
    if (!::ProcessIdToSessionId(processId, &id))
        return false;
    session = id;
    return true;
}

uint32_t TcpTableSessionLookup::sessionOf(const boost::asio::ip::tcp::endpoint& self,
                                          const boost::asio::ip::tcp::endpoint& peer) {
    std::vector<TcpTable::Row> rows;
    if (!readTable(rows))
        return kUnknownSession;
    uint32_t processId = 0;
    if (!TcpTable::findOwner(rows, self, peer, processId))
        return kUnknownSession;
    // Process 0 owns no connection of a user: the system did not say who does.
    if (processId == 0) {
        if (!m_reportedNoOwner) {
            m_reportedNoOwner = true;
            LOG4CPLUS_WARN(m_logger, "The TCP table names no owning process; sessions of such connections are unknown");
        }
        return kUnknownSession;
    }
    uint32_t session = 0;
    if (!sessionOfProcess(processId, session))
        return kUnknownSession;
    return session;
}

} // namespace yul
