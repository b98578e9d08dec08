#pragma once

#include <boost/asio/ip/tcp.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace yul {

// The system's TCP connection table: one row per socket with its local and
// remote end, its state and its owner (the uid on Linux, the process id on
// Windows). On Linux the table is read in the text form of /proc/net/tcp and
// /proc/net/tcp6.
class TcpTable {
public:
    struct Row {
        boost::asio::ip::tcp::endpoint local;
        boost::asio::ip::tcp::endpoint remote;
        unsigned state = 0;   // 1 = established
        uint32_t owner = 0;
    };

    static constexpr unsigned kEstablished = 1;

    // Rows of the table text; malformed rows and the header line are skipped.
    // IPv4-mapped IPv6 addresses of tcp6 are returned as IPv4 addresses.
    static std::vector<Row> parse(const std::string& text);

    // The owner of the other side of a loopback connection: the first established
    // row whose local end is `peer` and whose remote end is `self`. False if none.
    static bool findOwner(const std::vector<Row>& rows, const boost::asio::ip::tcp::endpoint& self,
                          const boost::asio::ip::tcp::endpoint& peer, uint32_t& owner);

    // An address in the form used by the table (IPv4-mapped IPv6 becomes IPv4).
    static boost::asio::ip::address normalize(const boost::asio::ip::address& address);
};

} // namespace yul
