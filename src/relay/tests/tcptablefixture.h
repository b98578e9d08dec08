#pragma once

// The kernel's TCP tables as text, for tests of reading them.
#include <boost/asio/ip/tcp.hpp>

namespace tcptablefixture {

// Relay listening on 127.0.0.1:22112 (0x5660); a browser connection from port
// 40000 (0x9C40) owned by uid 1000, the relay's own end of it (uid 0), a stale
// TIME_WAIT row of uid 2000 for the same ends, and a malformed line.
inline const char* const kTcp =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
    "   0: 0100007F:5660 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 100 1 0 100 0 0 10 0\n"
    "   1: 0100007F:9C40 0100007F:5660 06 00000000:00000000 00:00000000 00000000  2000        0 0 1 0 100 0 0 10 0\n"
    "   2: 0100007F:5660 0100007F:9C40 01 00000000:00000000 00:00000000 00000000     0        0 101 1 0 100 0 0 10 0\n"
    "   3: 0100007F:9C40 0100007F:5660 01 00000000:00000000 00:00000000 00000000  1000        0 102 1 0 100 0 0 10 0\n"
    "   4: garbage\n";

// A dual-stack client socket: IPv4-mapped addresses, uid 1001, port 40001 (0x9C41).
inline const char* const kTcp6 =
    "  sl  local_address                         remote_address                        st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
    "   0: 0000000000000000FFFF00000100007F:9C41 0000000000000000FFFF00000100007F:5660 01 00000000:00000000 00:00000000 00000000  1001        0 103 1 0 100 0 0 10 0\n"
    "   1: 00000000000000000000000001000000:1F90 00000000000000000000000000000000:0000 0A 00000000:00000000 00:00000000 00000000   33        0 104 1 0 100 0 0 10 0\n";

inline boost::asio::ip::tcp::endpoint ep(const char* address, unsigned short port) { return boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address(address), port); }

} // namespace tcptablefixture
