// The relay core on real sockets: TLS WebSocket clients playing browsers and
// agents against an in-process IpcProxy with a freshly made identity.
#include "relaytestclient.h"
#include "relaytestenvironment.h"

#include "relay/ipcproxy.h"

#include <gtest/gtest.h>

#include <boost/asio.hpp>
#include <boost/filesystem.hpp>
#include <openssl/ssl.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

using namespace relaytest;
namespace fs = boost::filesystem;

namespace {

constexpr uint16_t kFrontPort = 22112;
constexpr uint16_t kAgentPort = 23112;

ClientOptions agentOptions() {
    ClientOptions options;
    options.origin = std::string("agent.tandrel.example");
    return options;
}

ClientOptions withOrigin(std::optional<std::string> origin) {
    ClientOptions options;
    options.origin = std::move(origin);
    return options;
}

ClientOptions withProtocols(std::vector<std::string> protocols) {
    ClientOptions options;
    options.subprotocols = std::move(protocols);
    return options;
}

class RelayTest : public ::testing::Test {
protected:
    void SetUp() override { startRelay(); }
    void TearDown() override { proxy.reset(); }

    void startRelay() {
        clearLog();
        proxy = std::make_unique<yul::IpcProxy>();
        proxy->start();
        ASSERT_TRUE(proxy->waitUntilServing(std::chrono::seconds(10)));
    }

    std::unique_ptr<RelayTestClient> browser(ClientOptions options = {}) {
        auto client = std::make_unique<RelayTestClient>(options);
        EXPECT_TRUE(client->connect(kFrontPort));
        return client;
    }

    // An agent registered for the session (the test's own uid by default).
    std::unique_ptr<RelayTestClient> agent(uint32_t session = ::getuid()) {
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

// The stand-alone test agent, copied where user 65534 can run it.
const std::string& foreignAgentBinary() {
    static std::string binary;
    if (binary.empty()) {
        fs::path dir = fs::temp_directory_path() / fs::unique_path("relay-agent-%%%%%%%%");
        fs::create_directories(dir);
        ::chmod(dir.c_str(), 0755);
        fs::copy_file(RELAY_TEST_AGENT, dir / "relay_test_agent");
        ::chmod((dir / "relay_test_agent").c_str(), 0755);
        binary = (dir / "relay_test_agent").string();
    }
    return binary;
}

// Starts the test agent as user/group 65534; its output is read with readAll.
FILE* startForeignAgent(const std::string& arguments) {
    std::string command = "setpriv --reuid=65534 --regid=65534 --clear-groups " + foreignAgentBinary() + " " +
                          arguments + " 2>&1";
    return ::popen(command.c_str(), "r");
}

std::string readAll(FILE* pipe) {
    if (!pipe)
        return "popen failed";
    std::string output;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe))
        output += buffer;
    ::pclose(pipe);
    return output;
}

// Runs the test agent as user/group 65534 to its end and returns its output.
std::string runForeignAgent(const std::string& arguments) {
    return readAll(startForeignAgent(arguments));
}

} // namespace

TEST_F(RelayTest, OriginMustEndWithTheTrustedSuffix) {
    struct Case {
        std::optional<std::string> origin;
        bool accepted;
    } cases[] = {
        {std::string("https://app.tandrel.example"), true},
        {std::string("https://a.b.tandrel.example"), true},
        {std::string("agent.tandrel.example"), true},          // the agent's bare host name
        {std::string("https://app.tandrel.example:443"), false},
        {std::string("https://tandrel.example"), false},       // the bare domain
        {std::string("https://APP.TANDREL.EXAMPLE"), false},   // case-sensitive
        {std::string("http://app.tandrel.example"), false},    // plain http page
        {std::string("https://tandrel.example.evil.test"), false},
        {std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.origin.value_or("(no Origin)"));
        RelayTestClient client(withOrigin(c.origin));
        EXPECT_EQ(client.connect(kFrontPort), c.accepted);
        if (!c.accepted) {
            EXPECT_EQ(client.httpStatus(), 400);
            EXPECT_TRUE(logContains("IpcFrontEnd ERROR Wrong origin " + c.origin.value_or("") + ", possible CSRF!"));
        }
    }
    // The agent endpoint applies the same check.
    RelayTestClient refusedAgent(withOrigin(std::string("https://evil.test")));
    EXPECT_FALSE(refusedAgent.connect(kAgentPort));
    EXPECT_EQ(refusedAgent.httpStatus(), 400);
    EXPECT_TRUE(logContains("IpcBackEnd ERROR Wrong origin https://evil.test, possible CSRF!"));
}

TEST_F(RelayTest, SubprotocolMustBeYulProtocolFirstOrNone) {
    struct Case {
        std::vector<std::string> protocols;
        bool accepted;
        const char* selected;
    } cases[] = {
        {{}, true, ""},
        {{"yul-protocol"}, true, "yul-protocol"},
        {{"yul-protocol", "chat"}, true, "yul-protocol"},
        {{"chat", "yul-protocol"}, false, ""},
        {{"chat"}, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.protocols.empty() ? std::string("(none)") : c.protocols.front());
        RelayTestClient client(withProtocols(c.protocols));
        EXPECT_EQ(client.connect(kFrontPort), c.accepted);
        if (c.accepted) {
            EXPECT_EQ(client.subprotocol(), c.selected);
        } else {
            EXPECT_EQ(client.httpStatus(), 400);
            EXPECT_TRUE(logContains("Unsupported protocol requested: " + c.protocols.front()));
        }
    }
}

TEST_F(RelayTest, RefusedHandshakesRunNoConnectionHandler) {
    RelayTestClient badOrigin(withOrigin(std::string("https://evil.test")));
    EXPECT_FALSE(badOrigin.connect(kFrontPort));
    RelayTestClient badProtocol(withProtocols({"chat"}));
    EXPECT_FALSE(badProtocol.connect(kFrontPort));

    auto a = agent();
    auto b = browser();
    ASSERT_TRUE(b->send("hello"));
    // No id was spent on the refused connections: the first accepted one has 65536.
    EXPECT_EQ(nextEnvelope(*a).first, 65536u);
}

TEST_F(RelayTest, OnlyTls12AndLaterWithStrongCiphersConnect) {
    struct Case {
        const char* name;
        int minVersion;
        int maxVersion;
        const char* ciphers;
        bool accepted;
    } cases[] = {
        {"TLS 1.1", TLS1_VERSION, TLS1_1_VERSION, "DEFAULT:@SECLEVEL=0", false},
        {"TLS 1.2 with SHA-1 suites only", TLS1_2_VERSION, TLS1_2_VERSION,
         "ECDHE-RSA-AES128-SHA:AES128-SHA:AES256-SHA:@SECLEVEL=0", false},
        {"TLS 1.2 with AES-GCM", TLS1_2_VERSION, TLS1_2_VERSION, "ECDHE-RSA-AES128-GCM-SHA256", true},
        {"TLS 1.3", TLS1_3_VERSION, 0, "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ClientOptions options;
        options.minTlsVersion = c.minVersion;
        options.maxTlsVersion = c.maxVersion;
        options.cipherList = c.ciphers;
        RelayTestClient client(options);
        EXPECT_EQ(client.connect(kFrontPort), c.accepted);
        EXPECT_EQ(client.httpStatus(), 0);  // refused in TLS, before any HTTP
    }
}

TEST_F(RelayTest, FrontEndFallsBackToTheNextFreePort) {
    proxy.reset();
    boost::asio::io_context io;
    using boost::asio::ip::tcp;
    auto occupy = [&](uint16_t port) {
        auto acceptor = std::make_unique<tcp::acceptor>(io);
        acceptor->open(tcp::v4());
        acceptor->set_option(tcp::acceptor::reuse_address(true));
        acceptor->bind(tcp::endpoint(boost::asio::ip::address_v4::loopback(), port));
        acceptor->listen();
        return acceptor;
    };
    std::vector<std::unique_ptr<tcp::acceptor>> taken;
    for (uint16_t expected : {uint16_t(22113), uint16_t(22114)}) {
        taken.push_back(occupy(static_cast<uint16_t>(expected - 1)));
        startRelay();
        ASSERT_TRUE(waitForLog("IpcFrontEnd INFO Found port " + std::to_string(expected) + " for listening requests"));
        auto a = agent();
        RelayTestClient b;
        ASSERT_TRUE(b.connect(expected));
        ASSERT_TRUE(b.send("ping"));
        EXPECT_EQ(nextEnvelope(*a).second, "ping");
        proxy.reset();
    }
    // No port left: the relay logs the failure and the agent endpoint never starts.
    taken.push_back(occupy(22114));
    proxy = std::make_unique<yul::IpcProxy>();
    proxy->start();
    EXPECT_FALSE(proxy->waitUntilServing(std::chrono::seconds(10)));
    EXPECT_TRUE(waitForLog("IpcProxy FATAL Failed to start IPC proxy, error:"));
    RelayTestClient a(agentOptions());
    EXPECT_FALSE(a.connect(kAgentPort));
}

TEST_F(RelayTest, BrowserWithoutAgentIsClosedAtItsFirstMessage) {
    auto b = browser();
    ASSERT_TRUE(b->send(R"({"frontEndVersion":"2"})"));
    EXPECT_EQ(b->waitClosed(), 1000);
    EXPECT_TRUE(logContains("IpcFrontEnd WARN No client for session: " + std::to_string(::getuid())));
}

TEST_F(RelayTest, TabsOfOneSessionGetOnlyTheirOwnRepliesAndCloseWithTheAgent) {
    auto a = agent();
    a->setAutoReply([](const std::string& payload) { return "re:" + payload; });
    auto tab1 = browser();
    auto tab2 = browser();
    for (int round = 0; round < 3; ++round) {
        ASSERT_TRUE(tab1->send("one-" + std::to_string(round)));
        ASSERT_TRUE(tab2->send("two-" + std::to_string(round)));
        EXPECT_EQ(tab1->nextMessage(), "re:one-" + std::to_string(round));
        EXPECT_EQ(tab2->nextMessage(), "re:two-" + std::to_string(round));
    }
    EXPECT_EQ(tab1->nextMessage(std::chrono::milliseconds(200)), std::nullopt);
    EXPECT_EQ(tab2->nextMessage(std::chrono::milliseconds(200)), std::nullopt);
    // The two tabs carry different ids.
    auto first = nextEnvelope(*a), second = nextEnvelope(*a);
    EXPECT_NE(first.first, second.first);

    a->close();
    EXPECT_EQ(tab1->waitClosed(), 1000);
    EXPECT_EQ(tab2->waitClosed(), 1000);
    EXPECT_TRUE(waitForLog("IpcBackEnd DEBUG Unregister client session: " + std::to_string(::getuid())));
}

TEST_F(RelayTest, AgentMustRegisterBeforeSendingEnvelopes) {
    struct Case {
        const char* name;
        std::string firstMessage;
    } cases[] = {
        {"envelope first", RelayTestClient::envelope(65536, "x")},
        {"not JSON", "desktopSessionId=0"},
        {"session not a number", R"({"desktopSessionId":"1.5"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RelayTestClient a(agentOptions());
        ASSERT_TRUE(a.connect(kAgentPort));
        ASSERT_TRUE(a.send(c.firstMessage));
        EXPECT_EQ(a.waitClosed(), 1000);
    }
    EXPECT_EQ(countLog("IpcBackEnd ERROR Client registration failed: "), 3u);
}

TEST_F(RelayTest, SecondRegistrationIsAnInvalidCommandAndTheAgentStays) {
    auto a = agent();
    ASSERT_TRUE(a->registerSession(::getuid()));
    EXPECT_TRUE(waitForLog("IpcBackEnd ERROR Client command invalid: "));
    auto b = browser();
    ASSERT_TRUE(b->send("still served"));
    EXPECT_EQ(nextEnvelope(*a).second, "still served");
    EXPECT_TRUE(a->isOpen());
}

TEST_F(RelayTest, NewerAgentOfASessionWinsAndSurvivesTheOlderOnesClose) {
    auto older = agent();
    auto newer = agent();
    auto b = browser();
    ASSERT_TRUE(b->send("first"));
    EXPECT_EQ(nextEnvelope(*newer).second, "first");
    EXPECT_EQ(older->nextMessage(std::chrono::milliseconds(200)), std::nullopt);

    older->close();
    ASSERT_TRUE(older->waitClosed());
    ASSERT_TRUE(waitForLog("Unregister client session: "));
    ASSERT_TRUE(b->send("second"));
    EXPECT_EQ(nextEnvelope(*newer).second, "second");
    EXPECT_TRUE(b->isOpen());
}

TEST_F(RelayTest, RegistrationOfAnotherUsersSessionIsRefused) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "running a process as another user needs root";
    auto a = agent();
    // A process of user 65534 claims the test user's session.
    std::string output = runForeignAgent("23112 " + std::to_string(::getuid()));
    EXPECT_NE(output.find("closed 1000"), std::string::npos) << output;
    EXPECT_TRUE(logContains("IpcBackEnd ERROR Client registration failed: desktopSessionId " +
                            std::to_string(::getuid()) + " is not the session 65534 of the connecting process"));
    // The rightful agent still gets its session's messages.
    auto b = browser();
    ASSERT_TRUE(b->send("mine"));
    EXPECT_EQ(nextEnvelope(*a).second, "mine");
}

TEST_F(RelayTest, AgentOfAnotherSessionCannotReachThisSessionsBrowsers) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "running a process as another user needs root";
    auto a = agent();
    auto b = browser();
    ASSERT_TRUE(b->send("hello"));
    uint32_t tag = nextEnvelope(*a).first;
    // User 65534 registers its own session (accepted) and sends a reply with the
    // test user's browser tag.
    std::string output = runForeignAgent("23112 65534 " + std::to_string(tag) + " injected");
    EXPECT_NE(output.find("timeout"), std::string::npos) << output;  // stayed connected
    EXPECT_TRUE(logContains("IpcBackEnd DEBUG Register client session: 65534"));
    EXPECT_TRUE(logContains("IpcBackEnd WARN No frontend for conn_id: " + std::to_string(tag)));
    EXPECT_EQ(b->nextMessage(std::chrono::milliseconds(200)), std::nullopt);
}

TEST_F(RelayTest, PayloadsAreForwardedByteForByte) {
    auto a = agent();
    a->setAutoReply([](const std::string& payload) { return payload + "|reply"; });
    auto b = browser();
    std::string large(1024 * 1024, 'x');
    for (size_t i = 0; i < large.size(); i += 997)
        large[i] = static_cast<char>('a' + i % 26);
    const std::string payloads[] = {
        "Привет, мир ✓ 😀 ß",
        "quote\" backslash\\ slash/ \b\f\n\r\t \x01\x1f \x7f end",
        R"({"event":"openDocument","params":{"docId":"1","authToken":"t"}})" "\n",
        large,
    };
    for (const auto& payload : payloads) {
        SCOPED_TRACE(payload.substr(0, 40));
        ASSERT_TRUE(b->send(payload));
        auto envelope = nextEnvelope(*a);
        EXPECT_TRUE(envelope.second == payload);
        auto reply = b->nextMessage();
        ASSERT_TRUE(reply);
        EXPECT_TRUE(*reply == payload + "|reply");
    }
}

TEST_F(RelayTest, EnvelopeIsWrittenInTheWireForm) {
    auto a = agent();
    auto b = browser();
    ASSERT_TRUE(b->send("a/b\"c\n"));
    EXPECT_EQ(a->nextMessage(), "{\"tag\":\"65536\",\"payload\":\"a\\/b\\\"c\\n\"}\n");
}

TEST_F(RelayTest, AuthTokenNeverReachesTheLog) {
    auto a = agent();
    a->setAutoReply([](const std::string&) { return R"({"code":"ok"})"; });
    auto b = browser();
    const std::string token = "TOKEN-5f0c1d2e-never-logged";
    ASSERT_TRUE(b->send(R"({"commandId":"1","event":"openDocument","params":{"docId":"9","authToken":")" + token +
                        R"("}})"));
    ASSERT_TRUE(b->nextMessage());
    ASSERT_TRUE(waitForLog("Forward message '"));
    EXPECT_TRUE(logContains(R"("authToken":"***"}}' to backend, session: )"));
    for (const auto& line : logLines())
        EXPECT_EQ(line.find(token), std::string::npos) << line;
}

TEST_F(RelayTest, KeyFilesOpenToOtherUsersAreRefused) {
    proxy.reset();
    // A copy of the identity whose private key is group-readable.
    fs::path dir = fs::temp_directory_path() / fs::unique_path("relay-open-key-%%%%%%%%");
    fs::create_directories(dir);
    for (const char* name : {"relay-chain.pem", "relay.key", "relay.pass"})
        fs::copy_file(fs::path(identityDir()) / name, dir / name);
    ::chmod((dir / "relay.key").c_str(), 0640);
    std::ofstream((dir / "registry.ini").string())
        << "[SOFTWARE\\Tandrel\\TandrelDocumentEditor\\Deployment]\n"
        << "RelayCertificateChainFile=" << (dir / "relay-chain.pem").string() << "\n"
        << "RelayPrivateKeyFile=" << (dir / "relay.key").string() << "\n"
        << "RelayPassPhraseFile=" << (dir / "relay.pass").string() << "\n";
    ::setenv("TANDREL_SYSCONF_DIR", dir.c_str(), 1);
    startRelay();
    ::setenv("TANDREL_SYSCONF_DIR", identityDir().c_str(), 1);

    RelayTestClient b;
    EXPECT_FALSE(b.connect(kFrontPort));
    EXPECT_TRUE(logContains("Refusing private key file " + (dir / "relay.key").string()));
    EXPECT_TRUE(logContains("IpcFrontEnd ERROR onTlsInit exception: "));
    fs::remove_all(dir);
}

TEST_F(RelayTest, StoppingTheRelayDropsConnectionsWithoutCloseFrames) {
    auto a = agent();
    auto b = browser();
    proxy.reset();
    EXPECT_TRUE(logContains("IpcProxy DEBUG Stop IPC proxy"));
    EXPECT_TRUE(logContains("IpcFrontEnd DEBUG ~IpcFrontEnd"));
    EXPECT_TRUE(logContains("IpcBackEnd DEBUG ~IpcBackEnd"));
    // Both ends notice the drop; neither got a close frame with a status.
    auto browserClose = b->waitClosed();
    auto agentClose = a->waitClosed();
    ASSERT_TRUE(browserClose && agentClose);
    EXPECT_NE(*browserClose, 1000);
    EXPECT_NE(*agentClose, 1000);
    // The ports are free again for the next relay.
    startRelay();
    auto again = agent();
    EXPECT_TRUE(again->isOpen());
}

TEST_F(RelayTest, BrowsersOfDifferentSessionsReachTheirOwnAgents) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "running a process as another user needs root";
    auto a = agent();
    a->setAutoReply([](const std::string& payload) { return "own:" + payload; });
    // User 65534 runs an agent of its own session, and a browser page.
    FILE* foreignAgent = startForeignAgent("23112 65534");
    ASSERT_TRUE(waitForLog("IpcBackEnd DEBUG Register client session: 65534"));
    std::string foreignPage = runForeignAgent("browser 22112 hello-from-65534");
    auto b = browser();
    ASSERT_TRUE(b->send("hello-from-test-user"));
    EXPECT_EQ(b->nextMessage(), "own:hello-from-test-user");
    EXPECT_NE(foreignPage.find("message agent:hello-from-65534"), std::string::npos) << foreignPage;
    // The test user's agent saw only its own session's message.
    EXPECT_EQ(nextEnvelope(*a).second, "hello-from-test-user");
    EXPECT_EQ(a->nextMessage(std::chrono::milliseconds(200)), std::nullopt);
    readAll(foreignAgent);
}
