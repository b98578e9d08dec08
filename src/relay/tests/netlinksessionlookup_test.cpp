// The kernel's answer about a connection's owner against the TCP tables, on live
// loopback connections.
#include "relay/netlinksessionlookup.h"
#include "relay/procnetsessionlookup.h"

#include <gtest/gtest.h>

#include <boost/asio.hpp>

#include <unistd.h>

using boost::asio::ip::tcp;
using yul::NetlinkSessionLookup;

namespace {

struct Connection {
    tcp::endpoint self;  // the server's end, as the relay sees it
    tcp::endpoint peer;  // the client's end
};

// A client socket opened by `uid` (effective uid while the socket is created;
// the kernel records it as the socket's owner) connected to the listener.
std::unique_ptr<tcp::socket> connectAs(boost::asio::io_context& io, tcp::acceptor& listener,
                                       const tcp::endpoint& target, const tcp& family, uid_t uid,
                                       tcp::socket& accepted, Connection& connection) {
    auto client = std::make_unique<tcp::socket>(io);
    const uid_t saved = ::geteuid();
    if (uid != saved && ::seteuid(uid) != 0)
        return nullptr;
    client->open(family);
    if (uid != saved && ::seteuid(saved) != 0)
        return nullptr;
    if (family == tcp::v6())
        client->set_option(boost::asio::ip::v6_only(false));
    client->connect(target);
    listener.accept(accepted);
    connection.self = accepted.local_endpoint();
    connection.peer = accepted.remote_endpoint();
    return client;
}

} // namespace

TEST(NetlinkSessionLookup, AgreesWithTheTcpTablesOnLiveConnections) {
    struct Case {
        const char* name;
        const char* listen;
        const char* connectTo;
        bool clientV6;
        uid_t uid;
    };
    std::vector<Case> cases = {
        {"IPv4", "127.0.0.1", "127.0.0.1", false, ::geteuid()},
        {"IPv6", "::1", "::1", true, ::geteuid()},
        {"dual-stack client, v4-mapped", "127.0.0.1", "::ffff:127.0.0.1", true, ::geteuid()},
    };
    if (::geteuid() == 0)
        cases.push_back({"IPv4, socket of another user", "127.0.0.1", "127.0.0.1", false, 65534});

    boost::asio::io_context io;
    NetlinkSessionLookup netlink;
    yul::ProcNetSessionLookup tables;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tcp::acceptor listener(io);
        boost::system::error_code ec;
        tcp::endpoint where(boost::asio::ip::make_address(c.listen), 0);
        listener.open(where.protocol(), ec);
        if (!ec)
            listener.bind(where, ec);
        if (ec) {
            ASSERT_TRUE(where.address().is_v6()) << ec.message();
            continue;  // no IPv6 on this machine's loopback
        }
        listener.listen();
        tcp::endpoint target(boost::asio::ip::make_address(c.connectTo), listener.local_endpoint().port());
        tcp::socket accepted(io);
        Connection connection;
        auto client = connectAs(io, listener, target, c.clientV6 ? tcp::v6() : tcp::v4(), c.uid, accepted, connection);
        ASSERT_TRUE(client);

        uint32_t uid = 0;
        ASSERT_EQ(netlink.query(connection.self, connection.peer, uid), NetlinkSessionLookup::Answer::Found);
        EXPECT_EQ(uid, c.uid);
        EXPECT_EQ(tables.sessionOf(connection.self, connection.peer), uid);
        EXPECT_EQ(netlink.sessionOf(connection.self, connection.peer), uid);

        // The relay's own end is not the client's: asked the other way round,
        // the owner is the server process.
        uint32_t reverse = 0;
        ASSERT_EQ(netlink.query(connection.peer, connection.self, reverse), NetlinkSessionLookup::Answer::Found);
        EXPECT_EQ(reverse, ::geteuid());

        // Once the client is gone, no established socket is left to answer.
        client.reset();
        accepted.close();
        EXPECT_EQ(netlink.query(connection.self, connection.peer, uid), NetlinkSessionLookup::Answer::NotFound);
        EXPECT_EQ(netlink.sessionOf(connection.self, connection.peer), yul::IpcSessionLookup::kUnknownSession);
        EXPECT_EQ(tables.sessionOf(connection.self, connection.peer), yul::IpcSessionLookup::kUnknownSession);
    }
}
