#include "relay/tcptable.h"
#include "tcptablefixture.h"

#include <gtest/gtest.h>

using boost::asio::ip::make_address;
using boost::asio::ip::tcp;
using yul::TcpTable;

using namespace tcptablefixture;

TEST(TcpTable, ParsesRowsOfBothTables) {
    auto rows = TcpTable::parse(kTcp);
    ASSERT_EQ(rows.size(), 4u);  // header and malformed line skipped
    EXPECT_EQ(rows[3].local, ep("127.0.0.1", 40000));
    EXPECT_EQ(rows[3].remote, ep("127.0.0.1", 22112));
    EXPECT_EQ(rows[3].state, TcpTable::kEstablished);
    EXPECT_EQ(rows[3].owner, 1000u);

    auto rows6 = TcpTable::parse(kTcp6);
    ASSERT_EQ(rows6.size(), 2u);
    EXPECT_EQ(rows6[0].local, ep("127.0.0.1", 40001));  // v4-mapped shown as IPv4
    EXPECT_EQ(rows6[0].owner, 1001u);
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
