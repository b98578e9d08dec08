#include "relay/procnetsessionlookup.h"
#include "relay/tcptable.h"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include <fstream>

using boost::asio::ip::make_address;
using boost::asio::ip::tcp;
using yul::TcpTable;

namespace {

// Relay listening on 127.0.0.1:22112 (0x5660); a browser connection from port
// 40000 (0x9C40) owned by uid 1000, the relay's own end of it (uid 0), a stale
// TIME_WAIT row of uid 2000 for the same ends, and a malformed line.
const char* const kTcp =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
    "   0: 0100007F:5660 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 100 1 0 100 0 0 10 0\n"
    "   1: 0100007F:9C40 0100007F:5660 06 00000000:00000000 00:00000000 00000000  2000        0 0 1 0 100 0 0 10 0\n"
    "   2: 0100007F:5660 0100007F:9C40 01 00000000:00000000 00:00000000 00000000     0        0 101 1 0 100 0 0 10 0\n"
    "   3: 0100007F:9C40 0100007F:5660 01 00000000:00000000 00:00000000 00000000  1000        0 102 1 0 100 0 0 10 0\n"
    "   4: garbage\n";

// A dual-stack client socket: IPv4-mapped addresses, uid 1001, port 40001 (0x9C41).
const char* const kTcp6 =
    "  sl  local_address                         remote_address                        st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
    "   0: 0000000000000000FFFF00000100007F:9C41 0000000000000000FFFF00000100007F:5660 01 00000000:00000000 00:00000000 00000000  1001        0 103 1 0 100 0 0 10 0\n"
    "   1: 00000000000000000000000001000000:1F90 00000000000000000000000000000000:0000 0A 00000000:00000000 00:00000000 00000000   33        0 104 1 0 100 0 0 10 0\n";

tcp::endpoint ep(const char* address, unsigned short port) { return tcp::endpoint(make_address(address), port); }

} // namespace

TEST(TcpTable, ParsesRowsOfBothTables) {
    auto rows = TcpTable::parse(kTcp);
    ASSERT_EQ(rows.size(), 4u);  // header and malformed line skipped
    EXPECT_EQ(rows[3].local, ep("127.0.0.1", 40000));
    EXPECT_EQ(rows[3].remote, ep("127.0.0.1", 22112));
    EXPECT_EQ(rows[3].state, TcpTable::kEstablished);
    EXPECT_EQ(rows[3].uid, 1000u);

    auto rows6 = TcpTable::parse(kTcp6);
    ASSERT_EQ(rows6.size(), 2u);
    EXPECT_EQ(rows6[0].local, ep("127.0.0.1", 40001));  // v4-mapped shown as IPv4
    EXPECT_EQ(rows6[0].uid, 1001u);
    EXPECT_EQ(rows6[1].local, ep("::1", 8080));
}

TEST(TcpTable, FindsTheEstablishedRowOfTheClientSide) {
    auto rows = TcpTable::parse(kTcp);
    uint32_t uid = 0;
    // The relay's end is 22112, the browser's 40000: the browser's row (not the
    // relay's own row, not the TIME_WAIT row) gives the owner.
    ASSERT_TRUE(TcpTable::findOwner(rows, ep("127.0.0.1", 22112), ep("127.0.0.1", 40000), uid));
    EXPECT_EQ(uid, 1000u);
    // Reversed direction finds the relay's row.
    ASSERT_TRUE(TcpTable::findOwner(rows, ep("127.0.0.1", 40000), ep("127.0.0.1", 22112), uid));
    EXPECT_EQ(uid, 0u);
    // Unknown peer port.
    EXPECT_FALSE(TcpTable::findOwner(rows, ep("127.0.0.1", 22112), ep("127.0.0.1", 40002), uid));
    // A v4-mapped socket end matches its IPv4 row.
    ASSERT_TRUE(TcpTable::findOwner(TcpTable::parse(kTcp6), ep("::ffff:127.0.0.1", 22112), ep("127.0.0.1", 40001), uid));
    EXPECT_EQ(uid, 1001u);
}

TEST(ProcNetSessionLookup, ReadsBothTablesAndReportsUnknownSession) {
    auto dir = boost::filesystem::temp_directory_path() / boost::filesystem::unique_path();
    boost::filesystem::create_directories(dir);
    std::ofstream((dir / "tcp").string()) << kTcp;
    std::ofstream((dir / "tcp6").string()) << kTcp6;
    yul::ProcNetSessionLookup lookup((dir / "tcp").string(), (dir / "tcp6").string());
    EXPECT_EQ(lookup.sessionOf(ep("127.0.0.1", 22112), ep("127.0.0.1", 40000)), 1000u);
    EXPECT_EQ(lookup.sessionOf(ep("127.0.0.1", 22112), ep("127.0.0.1", 40001)), 1001u);
    EXPECT_EQ(lookup.sessionOf(ep("127.0.0.1", 22112), ep("127.0.0.1", 40009)), yul::IpcSessionLookup::kUnknownSession);

    yul::ProcNetSessionLookup missing((dir / "none").string(), (dir / "none6").string());
    EXPECT_EQ(missing.sessionOf(ep("127.0.0.1", 22112), ep("127.0.0.1", 40000)), yul::IpcSessionLookup::kUnknownSession);
    boost::filesystem::remove_all(dir);
}

TEST(ProcNetSessionLookup, FindsTheOwnerOfARealLoopbackConnection) {
    boost::asio::io_context io;
    tcp::acceptor acceptor(io, ep("127.0.0.1", 0));
    tcp::socket client(io), server(io);
    client.connect(acceptor.local_endpoint());
    acceptor.accept(server);
    yul::ProcNetSessionLookup lookup;
    EXPECT_EQ(lookup.sessionOf(server.local_endpoint(), server.remote_endpoint()), ::getuid());
}
