// The relay core on real sockets: TLS WebSocket clients playing browsers and
// agents against an in-process IpcProxy with a freshly made identity.
#include "relaytestclient.h"
#include "relaytestenvironment.h"

#include "relay/ipcproxy.h"

#include <gtest/gtest.h>

#include <boost/asio.hpp>
#include <boost/filesystem.hpp>
#include <openssl/ssl.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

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

    void startRelay(yul::IpcLimits limits = yul::IpcLimits()) {
        proxy.reset();
        clearLog();
        proxy = std::make_unique<yul::IpcProxy>(nullptr, limits);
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

TEST_F(RelayTest, SecretsNeverReachTheLog) {
    // Every authToken member, at any depth, in both directions; the browser's
    // cookies and credentials in the upgrade request the library dumps at TRACE.
    auto a = agent();
    a->setAutoReply([](const std::string&) {
        return R"({"code":"ok","echo":{"authToken":"REPLY-SECRET-1"},"authToken":"REPLY-SECRET-2"})";
    });
    ClientOptions options;
    options.headers = {{"Cookie", "sid=COOKIE-SECRET; theme=dark"}, {"Authorization", "Bearer HEADER-SECRET"}};
    auto b = browser(options);
    ASSERT_TRUE(b->send(R"({"commandId":"1","event":"openDocument","params":{"docId":"9",)"
                        R"("authToken":"TOKEN-SECRET-1","authToken":"TOKEN-SECRET-2",)"
                        R"("extra":{"authToken":"TOKEN-SECRET-3"}}})"));
    ASSERT_TRUE(b->nextMessage());
    ASSERT_TRUE(waitForLog("Forward message '"));
    ASSERT_TRUE(waitForLog("to frontend, conn_id: "));
    EXPECT_TRUE(logContains(R"("authToken":"***","authToken":"***","extra":{"authToken":"***"}}}' to backend)"));
    EXPECT_TRUE(logContains("Cookie: ***"));  // the dump is there, without the value
    for (const auto& line : logLines())
        EXPECT_EQ(line.find("SECRET"), std::string::npos) << line;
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

namespace {

std::string nested(size_t depth) {
    std::string text;
    for (size_t i = 0; i < depth; ++i)
        text += "{\"a\":";
    return text + "\"x\"" + std::string(depth, '}');
}

} // namespace

TEST_F(RelayTest, HostileMessagesLeaveTheRelayServing) {
    constexpr int kAnyClose = -1;
    auto a = agent();
    a->setAutoReply([](const std::string&) { return std::string("ok"); });
    enum class Sender { Browser, NewAgent, Agent };
    struct Case {
        const char* name;
        Sender sender;
        std::string message;
        bool binary;
        std::optional<int> closeCode;  // none: the connection stays and is served; kAnyClose: closed
    } cases[] = {
        {"browser: 100 000 open brackets", Sender::Browser, std::string(100000, '['), false, std::nullopt},
        {"browser: deep objects", Sender::Browser, nested(20000), false, std::nullopt},
        {"browser: NUL bytes", Sender::Browser, std::string("{\"a\":\"\0\0\"}\0", 11), false, std::nullopt},
        // The relay answers 1009 while the client is still sending; the client may
        // see the connection drop instead.
        {"browser: 10 MB frame", Sender::Browser, std::string(10u << 20, 'x'), false, kAnyClose},
        {"browser: 6 MB of control characters", Sender::Browser, std::string(6u << 20, '\x01'), false, 1009},
        {"browser: 1 MB message", Sender::Browser, std::string(1000000, 'x'), false, std::nullopt},
        // Within the browser limit, but longer than the agent takes once wrapped.
        {"browser: 3 MB message", Sender::Browser, std::string(3u << 20, 'x'), false, 1009},
        {"browser: binary frame, invalid UTF-8", Sender::Browser, "\xff\xfe{\"a\":1}", true, 1003},
        {"agent before registering: 100 000 open brackets", Sender::NewAgent, std::string(100000, '['), false, 1009},
        {"agent before registering: deep but short", Sender::NewAgent, std::string(3000, '['), false, 1000},
        {"agent before registering: binary frame", Sender::NewAgent, "\x80\x81", true, 1003},
        {"agent: deep envelope", Sender::Agent, std::string(100000, '['), false, std::nullopt},
        {"agent: 10 MB of brackets", Sender::Agent, std::string(10u << 20, '['), false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<RelayTestClient> sender;
        if (c.sender == Sender::Browser) {
            sender = browser();
        } else if (c.sender == Sender::NewAgent) {
            sender = std::make_unique<RelayTestClient>(agentOptions());
            ASSERT_TRUE(sender->connect(kAgentPort));
        }
        RelayTestClient& client = sender ? *sender : *a;
        ASSERT_TRUE(c.binary ? client.sendBinary(c.message) : client.send(c.message));
        if (c.closeCode == kAnyClose) {
            EXPECT_TRUE(client.waitClosed(std::chrono::seconds(10)));
        } else if (c.closeCode) {
            EXPECT_EQ(client.waitClosed(std::chrono::seconds(10)), c.closeCode);
        } else if (c.sender == Sender::Browser) {
            EXPECT_EQ(client.nextMessage(std::chrono::seconds(10)), "ok");
            EXPECT_EQ(nextEnvelope(*a).second, c.message);
        } else {
            EXPECT_TRUE(waitForLog("IpcBackEnd ERROR Client command invalid: the message is not JSON"));
            clearLog();
        }
        // The relay still serves a new tab.
        auto tab = browser();
        ASSERT_TRUE(tab->send("next"));
        EXPECT_EQ(tab->nextMessage(), "ok");
        EXPECT_EQ(nextEnvelope(*a).second, "next");
        EXPECT_TRUE(a->isOpen());
    }
}

TEST_F(RelayTest, AgentEndpointAcceptsOnlyTheAgentsHostName) {
    struct Case {
        std::optional<std::string> origin;
        bool accepted;
    } cases[] = {
        {std::string("agent.tandrel.example"), true},
        {std::string("https://app.tandrel.example"), false},  // any page of the trusted domain
        {std::string("https://agent.tandrel.example"), false},
        {std::string("xagent.tandrel.example"), false},
        {std::string("agent.tandrel.example.evil.test"), false},
        {std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.origin.value_or("(no Origin)"));
        RelayTestClient client(withOrigin(c.origin));
        EXPECT_EQ(client.connect(kAgentPort), c.accepted);
        if (!c.accepted) {
            EXPECT_EQ(client.httpStatus(), 400);
            EXPECT_TRUE(logContains("IpcBackEnd ERROR Wrong origin " + c.origin.value_or("") + ", possible CSRF!"));
        }
    }
    // The page still reaches the browsers' endpoint.
    RelayTestClient page(withOrigin(std::string("https://app.tandrel.example")));
    EXPECT_TRUE(page.connect(kFrontPort));
}

TEST_F(RelayTest, OneUserOverTheLimitIsRefusedWhileOthersConnect) {
    yul::IpcLimits limits;
    limits.maxTabsPerSession = 3;
    limits.maxAgentsPerSession = 1;
    startRelay(limits);
    const std::string uid = std::to_string(::getuid());

    auto a = agent();
    RelayTestClient secondAgent(agentOptions());
    EXPECT_FALSE(secondAgent.connect(kAgentPort));
    EXPECT_TRUE(waitForLog("IpcBackEnd WARN Too many connections of session " + uid + " (limit 1)"));

    std::vector<std::unique_ptr<RelayTestClient>> tabs;
    for (int i = 0; i < 3; ++i)
        tabs.push_back(browser());
    RelayTestClient excess;
    EXPECT_FALSE(excess.connect(kFrontPort));
    EXPECT_EQ(excess.httpStatus(), 0);  // refused before TLS
    EXPECT_TRUE(waitForLog("IpcFrontEnd WARN Too many connections of session " + uid + " (limit 3)"));

    if (::geteuid() == 0) {
        // Another user's agent and tab are served meanwhile.
        FILE* foreignAgent = startForeignAgent("23112 65534");
        ASSERT_TRUE(waitForLog("IpcBackEnd DEBUG Register client session: 65534"));
        std::string page = runForeignAgent("browser 22112 hello-from-65534");
        EXPECT_NE(page.find("message agent:hello-from-65534"), std::string::npos) << page;
        readAll(foreignAgent);
    }

    // A closed tab frees its place.
    tabs.back()->close();
    ASSERT_TRUE(tabs.back()->waitClosed());
    ASSERT_TRUE(waitForLog("IpcFrontEnd DEBUG Protocol successfully validated"));
    bool reconnected = false;
    for (int attempt = 0; attempt < 50 && !reconnected; ++attempt) {
        RelayTestClient again;
        reconnected = again.connect(kFrontPort);
        if (!reconnected)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(reconnected);
}

TEST_F(RelayTest, ConnectionsThatStallBeforeServingAreEnded) {
    yul::IpcLimits limits;
    limits.handshakeTimeout = std::chrono::milliseconds(300);
    limits.registrationTimeout = std::chrono::milliseconds(300);
    startRelay(limits);

    // A TCP connection that never starts TLS, one per endpoint.
    for (uint16_t port : {kFrontPort, kAgentPort}) {
        SCOPED_TRACE(port);
        boost::asio::io_context io;
        boost::asio::ip::tcp::socket idle(io);
        idle.connect({boost::asio::ip::address_v4::loopback(), port});
        struct timeval limit {5, 0};
        ::setsockopt(idle.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        const auto started = std::chrono::steady_clock::now();
        char byte;
        boost::system::error_code ec;
        idle.read_some(boost::asio::buffer(&byte, 1), ec);
        EXPECT_EQ(ec, boost::asio::error::eof);
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
    }
    EXPECT_TRUE(waitForLog("not finished in 300 ms, connection dropped", std::chrono::seconds(1), 2));

    // An agent that connects and never registers.
    RelayTestClient silent(agentOptions());
    ASSERT_TRUE(silent.connect(kAgentPort));
    EXPECT_EQ(silent.waitClosed(std::chrono::seconds(2)), 1008);
    EXPECT_TRUE(logContains("IpcBackEnd ERROR Client registration failed: no registration within 300 ms"));
}

TEST_F(RelayTest, TabThatDoesNotReadIsClosedAtTheBound) {
    yul::IpcLimits limits;
    limits.maxSendBuffer = 1u << 20;
    startRelay(limits);
    auto a = agent();
    auto slow = browser();
    ASSERT_TRUE(slow->send("hello"));
    const uint32_t tag = nextEnvelope(*a).first;
    slow->pauseReading();

    const std::string reply(1u << 20, 'r');
    for (int i = 0; i < 40 && !logContains("does not read"); ++i) {
        ASSERT_TRUE(a->send(RelayTestClient::envelope(tag, reply)));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(waitForLog("IpcFrontEnd WARN Connection of session " + std::to_string(::getuid()) + " does not read: "));
    slow->resumeReading();
    EXPECT_TRUE(slow->waitClosed(std::chrono::seconds(10)));

    // The agent and the other tabs are served as before.
    a->setAutoReply([](const std::string& payload) { return "re:" + payload; });
    auto other = browser();
    ASSERT_TRUE(other->send("still here"));
    EXPECT_EQ(other->nextMessage(), "re:still here");
}

TEST_F(RelayTest, AgentPortInUseNamesThePortAndClosesTheBrowsersEndpoint) {
    proxy.reset();
    boost::asio::io_context io;
    using boost::asio::ip::tcp;
    tcp::acceptor taken(io);
    taken.open(tcp::v4());
    taken.set_option(tcp::acceptor::reuse_address(true));
    taken.bind(tcp::endpoint(boost::asio::ip::address_v4::loopback(), kAgentPort));
    taken.listen();

    clearLog();
    proxy = std::make_unique<yul::IpcProxy>();
    proxy->start();
    EXPECT_FALSE(proxy->waitUntilServing(std::chrono::seconds(10)));
    EXPECT_TRUE(waitForLog(
        "IpcProxy FATAL Failed to start IPC proxy, error:cannot listen on 127.0.0.1:23112: Address already in use"));
    // Nothing is left listening for browsers that could never be served.
    tcp::socket probe(io);
    boost::system::error_code ec;
    probe.connect(tcp::endpoint(boost::asio::ip::address_v4::loopback(), kFrontPort), ec);
    EXPECT_EQ(ec, boost::asio::error::connection_refused);
}

TEST_F(RelayTest, OutOfDescriptorsPausesAcceptingInsteadOfSpinning) {
    yul::IpcLimits limits;
    limits.acceptBackoff = std::chrono::milliseconds(200);
    limits.handshakeTimeout = std::chrono::seconds(20);
    startRelay(limits);

    // Another process fills the relay's backlog; this process may open only a
    // few more descriptors.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        for (int i = 0; i < 200; ++i) {
            int fd = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(kFrontPort);
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        }
        ::pause();
        ::_exit(0);
    }
    rlimit saved{};
    ::getrlimit(RLIMIT_NOFILE, &saved);
    size_t open = 0;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        (void)entry;
        ++open;
    }
    rlimit tight = saved;
    tight.rlim_cur = open + 16;
    ::setrlimit(RLIMIT_NOFILE, &tight);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    ::setrlimit(RLIMIT_NOFILE, &saved);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);

    // About one line per pause, not one per attempt.
    const size_t pauses = countLog("IpcFrontEnd ERROR Cannot accept connections (Too many open files); pausing for 200 ms");
    EXPECT_GE(pauses, 1u);
    EXPECT_LE(pauses, 8u);
    EXPECT_LE(logLines().size(), 2000u);
    // Accepting resumes once descriptors are free again.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    auto a = agent();
    auto b = browser();
    ASSERT_TRUE(b->send("after the storm"));
    EXPECT_EQ(nextEnvelope(*a).second, "after the storm");
}

TEST_F(RelayTest, RelayProgramSurvivesADeeplyNestedRegistration) {
    proxy.reset();
    pid_t relay = 0;
    {
        std::vector<std::string> env{"TANDREL_SYSCONF_DIR=" + identityDir()};
        for (char** e = environ; *e; ++e)
            if (std::strncmp(*e, "TANDREL_SYSCONF_DIR=", 20) != 0 && std::strncmp(*e, "NOTIFY_SOCKET=", 14) != 0)
                env.emplace_back(*e);
        std::vector<char*> envp;
        for (auto& e : env)
            envp.push_back(&e[0]);
        envp.push_back(nullptr);
        char program[] = RELAY_SERVICE_PROGRAM;
        char* argv[] = {program, nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        ASSERT_EQ(::posix_spawn(&relay, program, &actions, nullptr, argv, envp.data()), 0);
        posix_spawn_file_actions_destroy(&actions);
    }
    auto connectAgent = [] {
        auto client = std::make_unique<RelayTestClient>(agentOptions());
        for (int attempt = 0; attempt < 100; ++attempt) {
            if (client->connect(kAgentPort))
                return client;
            client = std::make_unique<RelayTestClient>(agentOptions());
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return std::unique_ptr<RelayTestClient>();
    };
    auto attacker = connectAgent();
    ASSERT_TRUE(attacker);
    ASSERT_TRUE(attacker->send(std::string(100000, '[')));
    // The relay stops reading at the registration limit; the attacker's own write
    // of the rest then stalls until the relay drops the connection after its
    // close handshake times out, which takes seconds on a loaded machine.
    EXPECT_TRUE(attacker->waitClosed(std::chrono::seconds(20)));

    auto a = connectAgent();
    ASSERT_TRUE(a);
    a->setAutoReply([](const std::string& payload) { return "re:" + payload; });
    ASSERT_TRUE(a->registerSession(::getuid()));
    RelayTestClient tab;
    ASSERT_TRUE(tab.connect(kFrontPort));
    ASSERT_TRUE(tab.send("are you there"));
    EXPECT_EQ(tab.nextMessage(), "re:are you there");
    int status = 0;
    EXPECT_EQ(::waitpid(relay, &status, WNOHANG), 0);  // still running

    ::kill(relay, SIGTERM);
    ASSERT_EQ(::waitpid(relay, &status, 0), relay);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST_F(RelayTest, RelayProgramThatCannotListenEndsWithAFailure) {
    proxy.reset();
    boost::asio::io_context io;
    using boost::asio::ip::tcp;
    tcp::acceptor taken(io);
    taken.open(tcp::v4());
    taken.set_option(tcp::acceptor::reuse_address(true));
    taken.bind(tcp::endpoint(boost::asio::ip::address_v4::loopback(), kAgentPort));
    taken.listen();

    pid_t relay = 0;
    char program[] = RELAY_SERVICE_PROGRAM;
    char* argv[] = {program, nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    ASSERT_EQ(::posix_spawn(&relay, program, &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    pid_t ended = 0;
    for (int i = 0; i < 200 && ended == 0; ++i) {
        ended = ::waitpid(relay, &status, WNOHANG);
        if (ended == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (ended == 0) {
        ::kill(relay, SIGKILL);
        ::waitpid(relay, &status, 0);
    }
    ASSERT_EQ(ended, relay);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
}
