/*
 * Checks that ProcNetSessionLookup finds the owning uid of a connection from TCP tables. The first
 * test writes the fixture tables kTcp and kTcp6 into a fresh temporary directory and points the
 * lookup at those two paths. The second test uses the default construction against a live loopback
 * connection.
 */
#include "relay/procnetsessionlookup.h"
#include "tcptablefixture.h"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include <fstream>
#include <unistd.h>

using boost::asio::ip::tcp;
using namespace tcptablefixture;

TEST(ProcNetSessionLookup, ReadsBothTablesAndReportsUnknownSession) {
    auto dir = boost::filesystem::temp_directory_path() / boost::filesystem::unique_path();
    boost::filesystem::create_directories(dir);
    std::ofstream((dir / "tcp").string()) << kTcp;
    std::ofstream((dir / "tcp6").string()) << kTcp6;
    yul::ProcNetSessionLookup lookup((dir / "tcp").string(), (dir / "tcp6").string());
    // The lookup is keyed on the server's end first and the client's end second, so only the peer
    // port differs between these three queries.
    EXPECT_EQ(lookup.sessionOf(ep("127.0.0.1", 22112), ep("127.0.0.1", 40000)), 1000u);
    EXPECT_EQ(lookup.sessionOf(ep("127.0.0.1", 22112), ep("127.0.0.1", 40001)), 1001u);
    EXPECT_EQ(lookup.sessionOf(ep("127.0.0.1", 22112), ep("127.0.0.1", 40009)), yul::IpcSessionLookup::kUnknownSession);

    // Paths that do not exist make the lookup answer kUnknownSession rather than fail.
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
    // The client socket was opened by this process, so the owner the tables report is the
    // process's real uid.
    EXPECT_EQ(lookup.sessionOf(server.local_endpoint(), server.remote_endpoint()), ::getuid());
}
