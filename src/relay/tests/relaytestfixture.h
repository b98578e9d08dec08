#pragma once

// The relay core on real sockets: TLS WebSocket clients playing browsers and
// agents against an in-process IpcProxy with the test identity.
#include "relaytestclient.h"
#include "relaytestenvironment.h"

#include "relay/ipcproxy.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace relaytest {

inline constexpr uint16_t kFrontPort = 22112;
inline constexpr uint16_t kAgentPort = 23112;

inline ClientOptions agentOptions() {
    ClientOptions options;
    options.origin = std::string("agent.tandrel.example");
    return options;
}

inline ClientOptions withOrigin(std::optional<std::string> origin) {
    ClientOptions options;
    options.origin = std::move(origin);
    return options;
}

inline ClientOptions withProtocols(std::vector<std::string> protocols) {
    ClientOptions options;
    options.subprotocols = std::move(protocols);
    return options;
}

// A listener on a loopback port, as another program holding the port would be,
// for as long as it lives.
inline std::unique_ptr<boost::asio::ip::tcp::acceptor> occupyPort(boost::asio::io_context& io, uint16_t port) {
    using boost::asio::ip::tcp;
    auto acceptor = std::make_unique<tcp::acceptor>(io);
    acceptor->open(tcp::v4());
    acceptor->set_option(tcp::acceptor::reuse_address(true));
    acceptor->bind(tcp::endpoint(boost::asio::ip::address_v4::loopback(), port));
    acceptor->listen();
    return acceptor;
}

class RelayTest : public ::testing::Test {
protected:
    void SetUp() override { startRelay(); }
    void TearDown() override { proxy.reset(); }

    void startRelay(yul::IpcLimits limits = yul::IpcLimits(),
                    std::shared_ptr<yul::IpcSessionLookup> lookup = sessionLookup()) {
        proxy.reset();
        clearLog();
        proxy = std::make_unique<yul::IpcProxy>(std::move(lookup), limits);
        proxy->start();
        ASSERT_TRUE(proxy->waitUntilServing(std::chrono::seconds(10)));
    }

    std::unique_ptr<RelayTestClient> browser(ClientOptions options = {}) {
        auto client = std::make_unique<RelayTestClient>(options);
        EXPECT_TRUE(client->connect(kFrontPort));
        return client;
    }

    // An agent registered for the session (the test's own by default).
    std::unique_ptr<RelayTestClient> agent(uint32_t session = ownSession()) {
        std::string line = "Register client session: " + std::to_string(session);
        size_t before = countLog(line);
        auto client = std::make_unique<RelayTestClient>(agentOptions());
        EXPECT_TRUE(client->connect(kAgentPort));
        EXPECT_TRUE(client->registerSession(session));
        EXPECT_TRUE(waitForLog(line, std::chrono::seconds(5), before + 1));
        return client;
    }

    // The next envelope an agent receives.
    static std::pair<uint32_t, std::string> nextEnvelope(RelayTestClient& agent) {
        auto text = agent.nextMessage();
        uint32_t tag = 0;
        std::string payload;
        EXPECT_TRUE(text && RelayTestClient::parseEnvelope(*text, tag, payload)) << (text ? *text : "(none)");
        return {tag, payload};
    }

    std::unique_ptr<yul::IpcProxy> proxy;
};

} // namespace relaytest
