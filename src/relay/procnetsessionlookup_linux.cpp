/*
 * Finds the uid that owns the client's end of a loopback connection by reading the kernel's TCP
 * tables as text. The IPv4 table is read first, then the IPv6 one; each is parsed and searched
 * through TcpTable, and the first match ends the search.
 */
#include "relay/procnetsessionlookup.h"

#include "relay/tcptable.h"

#include <log4cplus/loggingmacros.h>

#include <fstream>
#include <sstream>

namespace yul {

namespace {

// Reads the whole file into `text`. It returns false only when the file cannot be opened, and the
// caller then skips that table.
bool readTable(const std::string& path, std::string& text) {
    std::ifstream in(path);
    if (!in)
        return false;
    std::ostringstream content;
    content << in.rdbuf();
    text = content.str();
    return true;
}

} // namespace

ProcNetSessionLookup::ProcNetSessionLookup(std::string tcpTable, std::string tcp6Table)
    : m_logger(log4cplus::Logger::getInstance("ProcNetSessionLookup")),
      m_tcpTable(std::move(tcpTable)),
      m_tcp6Table(std::move(tcp6Table)) {}

uint32_t ProcNetSessionLookup::sessionOf(const boost::asio::ip::tcp::endpoint& self,
                                         const boost::asio::ip::tcp::endpoint& peer) {
    // The client's socket is usually an IPv4 one; a dual-stack client shows up in
    // tcp6 with v4-mapped addresses.
    for (const std::string* path : {&m_tcpTable, &m_tcp6Table}) {
        std::string text;
        if (!readTable(*path, text))
            continue;
        uint32_t uid = 0;
        if (TcpTable::findOwner(TcpTable::parse(text), self, peer, uid))
            return uid;
    }
    LOG4CPLUS_DEBUG_FMT(m_logger, "No owner found for connection %s:%u",
                        peer.address().to_string().c_str(), static_cast<unsigned>(peer.port()));
    // Reached when neither table could be read or neither held an established row for this pair of
    // endpoints.
    return kUnknownSession;
}

} // namespace yul
