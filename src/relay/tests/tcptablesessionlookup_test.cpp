/*
 * Checks TcpTableSessionLookup against the machine's live TCP table rather than fixture text. A
 * real loopback connection must appear with the client's row established, findOwner must name that
 * row's owner, and sessionOf must map it to this process's session. An unknown endpoint pair or
 * process gets no session.
 */
#include "relay/tcptablesessionlookup.h"

#include <boost/asio.hpp>
#include <gtest/gtest.h>
#include <windows.h>

using boost::asio::ip::tcp;
using yul::TcpTable;
using yul::TcpTableSessionLookup;

namespace {

uint32_t ownSession() {
    DWORD session = 0;
    EXPECT_TRUE(::ProcessIdToSessionId(::GetCurrentProcessId(), &session));
    return session;
}

} // namespace

TEST(TcpTableSessionLookup, FindsBothEndsOfARealLoopbackConnection) {
    boost::asio::io_context io;
    // Port 0 lets the system pick a free loopback port, so the test never collides with a running
    // relay.
    tcp::acceptor acceptor(io, tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0));
    tcp::socket client(io), server(io);
    client.connect(acceptor.local_endpoint());
    acceptor.accept(server);

    TcpTableSessionLookup lookup;
    std::vector<TcpTable::Row> rows;
    ASSERT_TRUE(lookup.readTable(rows));
    // The client's row: its own end local, the server's end remote, established.
    const TcpTable::Row* clientRow = nullptr;
    for (const TcpTable::Row& row : rows)
        if (row.local == client.local_endpoint() && row.remote == server.local_endpoint())
            clientRow = &row;
    ASSERT_NE(clientRow, nullptr);
    EXPECT_EQ(clientRow->state, TcpTable::kEstablished);

    uint32_t owner = 0;
    // Asked from the server's side, findOwner must pick the client's row, the one whose local end
    // is the server's peer.
    ASSERT_TRUE(TcpTable::findOwner(rows, server.local_endpoint(), server.remote_endpoint(), owner));
    EXPECT_EQ(owner, clientRow->owner);
    const uint32_t session = lookup.sessionOf(server.local_endpoint(), server.remote_endpoint());
    // The owner is a process id here, since it is compared with GetCurrentProcessId.
    if (owner != 0) {
        // Windows names the process: this one, in this session.
        EXPECT_EQ(owner, ::GetCurrentProcessId());
        EXPECT_EQ(session, ownSession());
    } else {
        // Wine's table names no process for any connection: the session stays unknown.
        EXPECT_EQ(session, yul::IpcSessionLookup::kUnknownSession);
    }
}

TEST(TcpTableSessionLookup, UnknownConnectionsAndProcessesHaveNoSession) {
    TcpTableSessionLookup lookup;
    // Nothing connects from port 1, so this pair has no row in the table.
    const tcp::endpoint self(boost::asio::ip::address_v4::loopback(), 22112);
    const tcp::endpoint nobody(boost::asio::ip::address_v4::loopback(), 1);
    EXPECT_EQ(lookup.sessionOf(self, nobody), yul::IpcSessionLookup::kUnknownSession);

    uint32_t session = 0;
    ASSERT_TRUE(TcpTableSessionLookup::sessionOfProcess(::GetCurrentProcessId(), session));
    EXPECT_EQ(session, ownSession());
    EXPECT_FALSE(TcpTableSessionLookup::sessionOfProcess(0xFFFFFFF0u, session));
}
