// Relay benchmark. Measures, in one run on this machine:
//  - the round trip of a direct TLS WebSocket echo hop (client <-> echo server);
//  - the relay's round trip (page -> relay -> agent -> relay -> page);
//  - the relay's throughput with many tabs sending at once to one agent.
// Usage: relay_bench [round-trips=3000] [tabs=50] [messages-per-tab=400] [log-level=INFO]
#include "relaytestclient.h"

#include "relay/ipcproxy.h"

#include <boost/asio/ssl/context.hpp>
#include <boost/filesystem.hpp>
#include <log4cplus/logger.h>
#include <log4cplus/nullappender.h>
#include <openssl/ssl.h>
#include <websocketpp/config/asio.hpp>
#include <websocketpp/server.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using Clock = std::chrono::steady_clock;
using relaytest::RelayTestClient;

namespace {

const std::string kMessage =
    R"({"commandId":"17","userId":"4711","event":"openDocument","params":{"docId":"90210",)"
    R"("mimeType":"application/vnd.openxmlformats-officedocument.wordprocessingml.document",)"
    R"("authToken":"0123456789abcdef0123456789abcdef","domain":"us"}})" "\n";

std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream out;
    out << in.rdbuf();
    std::string text = out.str();
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

// A TLS WebSocket server that sends every message back, with the relay's identity
// and TLS settings, on a thread of its own.
class EchoServer {
public:
    using Server = websocketpp::server<websocketpp::config::asio_tls>;

    explicit EchoServer(const std::string& identity) {
        m_server.clear_access_channels(websocketpp::log::alevel::all);
        m_server.clear_error_channels(websocketpp::log::elevel::all);
        m_server.init_asio();
        m_server.set_reuse_addr(true);
        m_server.set_tls_init_handler([identity](websocketpp::connection_hdl) {
            namespace ssl = boost::asio::ssl;
            auto ctx = std::make_shared<ssl::context>(ssl::context::tls_server);
            SSL_CTX_set_min_proto_version(ctx->native_handle(), TLS1_2_VERSION);
            ctx->set_options(ssl::context::default_workarounds | ssl::context::single_dh_use);
            std::string pass = readFile(identity + "/relay.pass");
            ctx->set_password_callback([pass](std::size_t, ssl::context::password_purpose) { return pass; });
            ctx->use_certificate_chain_file(identity + "/relay-chain.pem");
            ctx->use_private_key_file(identity + "/relay.key", ssl::context::pem);
            SSL_CTX_set_cipher_list(ctx->native_handle(), "DEFAULT:!MD5:!SHA1");
            return ctx;
        });
        m_server.set_message_handler([this](websocketpp::connection_hdl hdl, Server::message_ptr msg) {
            websocketpp::lib::error_code ec;
            m_server.send(hdl, msg->get_payload(), msg->get_opcode(), ec);
        });
        m_server.listen(boost::asio::ip::tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0));
        m_server.start_accept();
        boost::system::error_code ec;
        m_port = m_server.get_local_endpoint(ec).port();
        m_thread = std::thread([this] { m_server.run(); });
    }
    ~EchoServer() {
        m_server.stop();
        m_thread.join();
    }
    uint16_t port() const { return m_port; }

private:
    Server m_server;
    uint16_t m_port = 0;
    std::thread m_thread;
};

struct Latency {
    double meanUs = 0;
    double medianUs = 0;
    double p99Us = 0;
};

// Sequential round trips: send one message, wait for its answer, repeat.
bool measureRoundTrips(RelayTestClient& client, int count, Latency& result) {
    for (int i = 0; i < 200; ++i) {  // warm-up
        if (!client.send(kMessage) || !client.nextMessage())
            return false;
    }
    std::vector<double> samples;
    samples.reserve(static_cast<size_t>(count));
    auto begin = Clock::now();
    for (int i = 0; i < count; ++i) {
        auto start = Clock::now();
        if (!client.send(kMessage))
            return false;
        auto reply = client.nextMessage();
        if (!reply || *reply != kMessage)
            return false;
        samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    double total = std::chrono::duration<double, std::micro>(Clock::now() - begin).count();
    std::sort(samples.begin(), samples.end());
    result.meanUs = total / count;
    result.medianUs = samples[samples.size() / 2];
    result.p99Us = samples[samples.size() * 99 / 100];
    return true;
}

uint16_t connectToFrontEnd(RelayTestClient& client) {
    for (uint16_t port = 22112; port <= 22114; ++port)
        if (client.connect(port))
            return port;
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const int roundTrips = argc > 1 ? std::atoi(argv[1]) : 3000;
    const int tabs = argc > 2 ? std::atoi(argv[2]) : 50;
    const int perTab = argc > 3 ? std::atoi(argv[3]) : 400;
    const std::string level = argc > 4 ? argv[4] : "INFO";

    namespace fs = boost::filesystem;
    fs::path identity = fs::temp_directory_path() / fs::unique_path("relay-bench-%%%%%%%%");
    std::string command = std::string(MAKE_IDENTITY_SCRIPT) + " '" + identity.string() + "' >/dev/null";
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "cannot make an identity\n");
        return 1;
    }
    ::setenv("TANDREL_SYSCONF_DIR", identity.c_str(), 1);

    // The relay logs into a sink that drops everything, at the chosen level.
    log4cplus::Logger root = log4cplus::Logger::getRoot();
    root.addAppender(log4cplus::SharedAppenderPtr(new log4cplus::NullAppender()));
    root.setLogLevel(log4cplus::getLogLevelManager().fromString(level));

    int rc = 0;
    {
        // Direct hop.
        EchoServer echo(identity.string());
        relaytest::ClientOptions plain;
        RelayTestClient direct(plain);
        Latency directLatency;
        if (!direct.connect(echo.port()) || !measureRoundTrips(direct, roundTrips, directLatency)) {
            std::fprintf(stderr, "direct echo failed\n");
            return 1;
        }

        // Relay round trip.
        yul::IpcProxy proxy;
        proxy.start();
        if (!proxy.waitUntilServing(std::chrono::seconds(10))) {
            std::fprintf(stderr, "relay did not start (ports 22112-22114/23112 in use?)\n");
            return 1;
        }
        relaytest::ClientOptions agentOptions;
        agentOptions.origin = std::string("agent.tandrel.example");
        RelayTestClient agent(agentOptions);
        agent.setAutoReply([](const std::string& payload) { return payload; });
        if (!agent.connect(23112) || !agent.registerSession(static_cast<uint32_t>(::getuid()))) {
            std::fprintf(stderr, "agent could not register\n");
            return 1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        RelayTestClient page;
        uint16_t frontPort = connectToFrontEnd(page);
        Latency relayLatency;
        if (!frontPort || !measureRoundTrips(page, roundTrips, relayLatency)) {
            std::fprintf(stderr, "relay round trip failed\n");
            return 1;
        }

        // Throughput: every tab sends its messages at once, then collects the replies.
        std::vector<std::unique_ptr<RelayTestClient>> pages;
        for (int i = 0; i < tabs; ++i) {
            pages.push_back(std::make_unique<RelayTestClient>());
            if (!pages.back()->connect(frontPort)) {
                std::fprintf(stderr, "tab %d could not connect\n", i);
                return 1;
            }
        }
        std::vector<int> received(static_cast<size_t>(tabs), 0);
        auto begin = Clock::now();
        std::vector<std::thread> senders;
        for (int i = 0; i < tabs; ++i) {
            senders.emplace_back([&, i] {
                for (int m = 0; m < perTab; ++m)
                    pages[static_cast<size_t>(i)]->send(kMessage);
                for (int m = 0; m < perTab; ++m) {
                    if (!pages[static_cast<size_t>(i)]->nextMessage(std::chrono::seconds(30)))
                        break;
                    ++received[static_cast<size_t>(i)];
                }
            });
        }
        for (auto& t : senders)
            t.join();
        double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
        long replies = 0;
        for (int r : received)
            replies += r;
        double roundTripsPerSecond = replies / seconds;

        std::printf("relay_bench: %d sequential round trips, message of %zu bytes, relay log level %s\n", roundTrips,
                    kMessage.size(), level.c_str());
        std::printf("  direct TLS WebSocket echo hop : mean %8.1f us  median %8.1f us  p99 %8.1f us\n",
                    directLatency.meanUs, directLatency.medianUs, directLatency.p99Us);
        std::printf("  relay round trip              : mean %8.1f us  median %8.1f us  p99 %8.1f us\n",
                    relayLatency.meanUs, relayLatency.medianUs, relayLatency.p99Us);
        std::printf("  ratio relay / direct (mean)   : %.2f (goal <= 2.00)\n",
                    relayLatency.meanUs / directLatency.meanUs);
        std::printf("  throughput, %d tabs x %d messages, one agent: %ld of %ld replies in %.2f s\n", tabs, perTab,
                    replies, static_cast<long>(tabs) * perTab, seconds);
        std::printf("    %.0f round trips/s = %.0f forwarded messages/s (each round trip is forwarded twice; "
                    "goal >= 20000)\n",
                    roundTripsPerSecond, 2 * roundTripsPerSecond);
        if (replies != static_cast<long>(tabs) * perTab)
            rc = 1;
        pages.clear();
    }
    fs::remove_all(identity);
    return rc;
}
