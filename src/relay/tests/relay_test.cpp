// The relay core on real sockets: TLS WebSocket clients playing browsers and
// agents against an in-process IpcProxy.
#include "relaytestfixture.h"

#include <boost/asio.hpp>
#include <boost/filesystem.hpp>
#include <openssl/ssl.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <thread>

using namespace relaytest;
namespace fs = boost::filesystem;

// The cases that are accepted all end in the trusted suffix. They are a page origin with https and
// no port, or the agent's bare host name. An added port, the bare domain, upper case, plain http,
// a suffix followed by another domain, or no Origin header at all is each refused.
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
            // Each refusal is an HTTP 400 answer to the upgrade request, so the TLS session itself
            // was set up.
            EXPECT_EQ(client.httpStatus(), 400);
            // value_or("") matches the line logged for a missing Origin, which has nothing between
            // "Wrong origin " and the comma.
            EXPECT_TRUE(logContains("IpcFrontEnd ERROR Wrong origin " + c.origin.value_or("") + ", possible CSRF!"));
        }
    }
    // The agent endpoint applies the same check.
    RelayTestClient refusedAgent(withOrigin(std::string("https://evil.test")));
    EXPECT_FALSE(refusedAgent.connect(kAgentPort));
    EXPECT_EQ(refusedAgent.httpStatus(), 400);
    EXPECT_TRUE(logContains("IpcBackEnd ERROR Wrong origin https://evil.test, possible CSRF!"));
}

// The relay accepts a request only when it offers no subprotocol or when yul-protocol is its first
// entry. When none is offered, the selected subprotocol reads as an empty string.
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
            // The log names only the first protocol the client offered, which is the one that
            // decided the refusal.
            EXPECT_TRUE(logContains("Unsupported protocol requested: " + c.protocols.front()));
        }
    }
}

// Both clients are refused during the upgrade, before any connection handler could run.
TEST_F(RelayTest, RefusedHandshakesRunNoConnectionHandler) {
    RelayTestClient badOrigin(withOrigin(std::string("https://evil.test")));
    EXPECT_FALSE(badOrigin.connect(kFrontPort));
    RelayTestClient badProtocol(withProtocols({"chat"}));
    EXPECT_FALSE(badProtocol.connect(kFrontPort));

    // The agent and browser connected after the refusals show whether an id was taken by them.
    auto a = agent();
    auto b = browser();
    ASSERT_TRUE(b->send("hello"));
    // No id was spent on the refused connections: the first accepted one has 65536.
    EXPECT_EQ(nextEnvelope(*a).first, 65536u);
}

// The client's version range and cipher list decide what it offers. TLS 1.1, and TLS 1.2 with only
// CBC-SHA1 suites, must both fail. The TLS 1.3 case passes 0 and an empty string for the upper
// bound and the ciphers.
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

// The browsers' port is tried upward from 22112. With 22112 held the relay listens on 22113; with
// 22112 and 22113 held it listens on 22114.
TEST_F(RelayTest, FrontEndFallsBackToTheNextFreePort) {
    proxy.reset();
    boost::asio::io_context io;
    using boost::asio::ip::tcp;
    // The acceptors stay in this vector across iterations, so the ports held add up from one
    // iteration to the next.
    std::vector<std::unique_ptr<tcp::acceptor>> taken;
    for (uint16_t expected : {uint16_t(22113), uint16_t(22114)}) {
        // The port before the expected one is occupied here; earlier iterations already hold the
        // ones below it.
        taken.push_back(occupyPort(io, static_cast<uint16_t>(expected - 1)));
        startRelay();
        ASSERT_TRUE(waitForLog("IpcFrontEnd INFO Found port " + std::to_string(expected) + " for listening requests"));
        auto a = agent();
        RelayTestClient b;
        ASSERT_TRUE(b.connect(expected));
        ASSERT_TRUE(b.send("ping"));
        EXPECT_EQ(nextEnvelope(*a).second, "ping");
        // The relay is stopped so that the next iteration starts a new one against one more
        // occupied port.
        proxy.reset();
    }
    // No port left: the relay logs the failure and the agent endpoint never starts.
    taken.push_back(occupyPort(io, 22114));
    // The relay is built directly here, so the test can check that waitUntilServing reports false
    // within 10 s.
    proxy = std::make_unique<yul::IpcProxy>();
    proxy->start();
    EXPECT_FALSE(proxy->waitUntilServing(std::chrono::seconds(10)));
    EXPECT_TRUE(waitForLog("IpcProxy FATAL Failed to start IPC proxy, error:"));
    RelayTestClient a(agentOptions());
    // A front end that finds no free port also leaves the agent port without a listener.
    EXPECT_FALSE(a.connect(kAgentPort));
}

// With no agent registered for the session, the browser is closed with 1000 once it sends its
// first message.
TEST_F(RelayTest, BrowserWithoutAgentIsClosedAtItsFirstMessage) {
    auto b = browser();
    ASSERT_TRUE(b->send(R"({"frontEndVersion":"2"})"));
    EXPECT_EQ(b->waitClosed(), 1000);
    EXPECT_TRUE(logContains("IpcFrontEnd WARN No client for session: " + std::to_string(ownSession())));
}

// Both tabs send in every round before either reads. An answer that went to the wrong tab would
// therefore break the order each tab expects.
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
    // The 200 ms waits check that no extra or duplicated reply arrives after the three expected
    // ones.
    EXPECT_EQ(tab1->nextMessage(std::chrono::milliseconds(200)), std::nullopt);
    EXPECT_EQ(tab2->nextMessage(std::chrono::milliseconds(200)), std::nullopt);
    // The two tabs carry different ids.
    auto first = nextEnvelope(*a), second = nextEnvelope(*a);
    EXPECT_NE(first.first, second.first);

    // Closing the agent ends every tab of its session with a normal close (1000) and unregisters
    // the session.
    a->close();
    EXPECT_EQ(tab1->waitClosed(), 1000);
    EXPECT_EQ(tab2->waitClosed(), 1000);
    EXPECT_TRUE(waitForLog("IpcBackEnd DEBUG Unregister client session: " + std::to_string(ownSession())));
}

// Each case is a new agent connection whose very first message is not a valid registration. Every
// such connection is closed with 1000.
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
    // One registration-failed line per case, so exactly three in total.
    EXPECT_EQ(countLog("IpcBackEnd ERROR Client registration failed: "), 3u);
}

// The helper's agent has already registered, so this second registration on the same connection is
// logged as an invalid command. The connection is not closed.
TEST_F(RelayTest, SecondRegistrationIsAnInvalidCommandAndTheAgentStays) {
    auto a = agent();
    ASSERT_TRUE(a->registerSession(ownSession()));
    EXPECT_TRUE(waitForLog("IpcBackEnd ERROR Client command invalid: "));
    auto b = browser();
    ASSERT_TRUE(b->send("still served"));
    EXPECT_EQ(nextEnvelope(*a).second, "still served");
    EXPECT_TRUE(a->isOpen());
}

// Of two agents of one session, the one registered later receives the session's envelopes.
TEST_F(RelayTest, NewerAgentOfASessionWinsAndSurvivesTheOlderOnesClose) {
    auto older = agent();
    auto newer = agent();
    auto b = browser();
    ASSERT_TRUE(b->send("first"));
    EXPECT_EQ(nextEnvelope(*newer).second, "first");
    EXPECT_EQ(older->nextMessage(std::chrono::milliseconds(200)), std::nullopt);

    // Closing the older agent logs an unregistration, but the session keeps routing to the newer
    // agent, and the tab stays open.
    older->close();
    ASSERT_TRUE(older->waitClosed());
    ASSERT_TRUE(waitForLog("Unregister client session: "));
    ASSERT_TRUE(b->send("second"));
    EXPECT_EQ(nextEnvelope(*newer).second, "second");
    EXPECT_TRUE(b->isOpen());
}

namespace {

// Hands out sessions in the order the relay accepts connections: one process
// plays the processes of several desktop sessions.
class ScriptedSessionLookup : public yul::IpcSessionLookup {
public:
    // The sessions are given out in list order, one per sessionOf call, whatever endpoints are
    // passed.
    explicit ScriptedSessionLookup(std::vector<uint32_t> sessions) : m_sessions(std::move(sessions)) {}
    // Each call takes the next index with an atomic post-increment, so concurrent calls get
    // different entries. With {7, 8, 7, 8, 8}, the fifth call gets 8 and a sixth call gets
    // kUnknownSession.
    uint32_t sessionOf(const boost::asio::ip::tcp::endpoint&, const boost::asio::ip::tcp::endpoint&) override {
        const size_t index = m_next++;
        return index < m_sessions.size() ? m_sessions[index] : kUnknownSession;
    }

private:
    const std::vector<uint32_t> m_sessions;
    std::atomic<size_t> m_next{0};
};

} // namespace

TEST_F(RelayTest, TwoSessionsAreRoutedApart) {
    // Accepted in this order: two agents, a tab of each session, a second agent of session 8.
    startRelay(yul::IpcLimits(), std::make_shared<ScriptedSessionLookup>(std::vector<uint32_t>{7, 8, 7, 8, 8}));
    auto seven = agent(7);
    auto eight = agent(8);
    seven->setAutoReply([](const std::string& payload) { return "seven:" + payload; });
    eight->setAutoReply([](const std::string& payload) { return "eight:" + payload; });
    auto pageOfSeven = browser();
    auto pageOfEight = browser();
    ASSERT_TRUE(pageOfSeven->send("to seven"));
    ASSERT_TRUE(pageOfEight->send("to eight"));
    EXPECT_EQ(pageOfSeven->nextMessage(), "seven:to seven");
    EXPECT_EQ(pageOfEight->nextMessage(), "eight:to eight");
    const auto seen = nextEnvelope(*seven);
    EXPECT_EQ(seen.second, "to seven");
    EXPECT_EQ(seven->nextMessage(std::chrono::milliseconds(200)), std::nullopt);
    EXPECT_EQ(nextEnvelope(*eight).second, "to eight");

    // A process of session 8 cannot register as session 7's agent...
    RelayTestClient impostor(agentOptions());
    // The impostor is the fifth accepted connection, so the scripted lookup puts it in session 8
    // while it claims session 7.
    ASSERT_TRUE(impostor.connect(kAgentPort));
    ASSERT_TRUE(impostor.registerSession(7));
    EXPECT_EQ(impostor.waitClosed(), 1000);
    EXPECT_TRUE(logContains("Client registration failed: desktopSessionId 7 is not the session 8 of the connecting process"));
    // ...and session 8's agent cannot write to session 7's tab.
    ASSERT_TRUE(eight->send(RelayTestClient::envelope(seen.first, "injected")));
    // seen.first is the tag of session 7's tab. Session 8's agent has no front end under that tag,
    // so the envelope is dropped with a warning and the tab receives nothing.
    EXPECT_TRUE(waitForLog("IpcBackEnd WARN No frontend for conn_id: " + std::to_string(seen.first)));
    EXPECT_EQ(pageOfSeven->nextMessage(std::chrono::milliseconds(200)), std::nullopt);

    // Session 7's agent going closes session 7's tabs only.
    seven->close();
    // Session 7's tab is closed normally when its agent goes, while session 8's tab keeps being
    // answered.
    EXPECT_EQ(pageOfSeven->waitClosed(), 1000);
    ASSERT_TRUE(pageOfEight->send("still served"));
    EXPECT_EQ(pageOfEight->nextMessage(), "eight:still served");
}

TEST_F(RelayTest, PayloadsAreForwardedByteForByte) {
    auto a = agent();
    a->setAutoReply([](const std::string& payload) { return payload + "|reply"; });
    auto b = browser();
    // Every 997th byte of the 1 MiB payload is set to a letter chosen by its position. A chunk
    // that is lost, repeated or shifted therefore changes the compared bytes.
    std::string large(1024 * 1024, 'x');
    for (size_t i = 0; i < large.size(); i += 997)
        large[i] = static_cast<char>('a' + i % 26);
    // The payloads cover multibyte UTF-8, JSON escapes and raw control characters, a JSON command
    // ending in a newline, and a large message.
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
        // EXPECT_TRUE on the comparison avoids printing a megabyte on failure; EXPECT_EQ would
        // print both values.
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
    // The envelope is one line of JSON. The tag 65536, the first id, is a decimal string, and the
    // payload is escaped with the slash as \/ and the quote and newline escaped too.
    EXPECT_EQ(a->nextMessage(), "{\"tag\":\"65536\",\"payload\":\"a\\/b\\\"c\\n\"}\n");
}

TEST_F(RelayTest, SecretsNeverReachTheLog) {
    // Every authToken member, at any depth, in both directions; the browser's
    // cookies and credentials in the upgrade request the library dumps at TRACE.
    auto a = agent();
    // The agent's reply also carries authToken members, nested and at the top level, so masking is
    // checked toward the browser as well.
    a->setAutoReply([](const std::string&) {
        return R"({"code":"ok","echo":{"authToken":"REPLY-SECRET-1"},"authToken":"REPLY-SECRET-2"})";
    });
    ClientOptions options;
    options.headers = {{"Cookie", "sid=COOKIE-SECRET; theme=dark"}, {"Authorization", "Bearer HEADER-SECRET"}};
    auto b = browser(options);
    // The command holds two authToken members with the same name, plus a third one nested a level
    // deeper.
    ASSERT_TRUE(b->send(R"({"commandId":"1","event":"openDocument","params":{"docId":"9",)"
                        R"("authToken":"TOKEN-SECRET-1","authToken":"TOKEN-SECRET-2",)"
                        R"("extra":{"authToken":"TOKEN-SECRET-3"}}})"));
    ASSERT_TRUE(b->nextMessage());
    // Both forwarding lines must be logged before the log is scanned, or a leaked secret could
    // still be on its way.
    ASSERT_TRUE(waitForLog("Forward message '"));
    ASSERT_TRUE(waitForLog("to frontend, conn_id: "));
    // Each authToken value, repeated and nested ones included, shows as *** in the forwarded
    // command's log line.
    EXPECT_TRUE(logContains(R"("authToken":"***","authToken":"***","extra":{"authToken":"***"}}}' to backend)"));
    EXPECT_TRUE(logContains("Cookie: ***"));  // the dump is there, without the value
    // No line at all may contain any of the marked values, whether from the tokens, the cookie or
    // the Authorization header.
    for (const auto& line : logLines())
        EXPECT_EQ(line.find("SECRET"), std::string::npos) << line;
}

TEST_F(RelayTest, KeyFilesOpenToOtherUsersAreRefused) {
    proxy.reset();
    // A copy of the identity whose private key every user may read.
    fs::path dir = fs::temp_directory_path() / fs::unique_path("relay-open-key-%%%%%%%%");
    fs::create_directories(dir);
    for (const char* name : {"relay-chain.pem", "relay.key", "relay.pass"})
        fs::copy_file(fs::path(identityDir()) / name, dir / name);
    // Only the key file is opened to other users; the chain and pass phrase files are left as
    // copied.
    openToOthers((dir / "relay.key").string());
    useSettings({{"RelayCertificateChainFile", (dir / "relay-chain.pem").string()},
                 {"RelayPrivateKeyFile", (dir / "relay.key").string()},
                 {"RelayPassPhraseFile", (dir / "relay.pass").string()}});
    startRelay();
    // The settings are reset right after the start, so later tests use the normal identity again.
    useSettings({});

    RelayTestClient b;
    // The key is refused while TLS is being set up, so the browser cannot complete a connection.
    EXPECT_FALSE(b.connect(kFrontPort));
    EXPECT_TRUE(logContains("Refusing private key file " + (dir / "relay.key").string()));
    EXPECT_TRUE(logContains("IpcFrontEnd ERROR onTlsInit exception: "));
    fs::remove_all(dir);
}

// Destroying the proxy stops both endpoints and logs the destructors of the front end and the back
// end.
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
    // waitClosed is engaged here, but with a code other than the 1000 a close frame would carry.
    EXPECT_NE(*browserClose, 1000);
    EXPECT_NE(*agentClose, 1000);
    // The ports are free again for the next relay.
    startRelay();
    auto again = agent();
    EXPECT_TRUE(again->isOpen());
}

namespace {

// Builds depth objects nested in one another around one string; depth 2 gives {"a":{"a":"x"}}.
std::string nested(size_t depth) {
    std::string text;
    for (size_t i = 0; i < depth; ++i)
        text += "{\"a\":";
    return text + "\"x\"" + std::string(depth, '}');
}

} // namespace

TEST_F(RelayTest, HostileMessagesLeaveTheRelayServing) {
    // A value for closeCode that means any close is accepted, without checking its status.
    constexpr int kAnyClose = -1;
    auto a = agent();
    a->setAutoReply([](const std::string&) { return std::string("ok"); });
    enum class Sender { Browser, NewAgent, Agent };
    struct Case {
        const char* name;
        Sender sender;
        std::string message;
        // When set, the message is sent as a binary frame rather than as text.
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
        // Browser cases use a new tab and NewAgent cases a new unregistered agent connection.
        // Agent cases leave sender empty and use the registered agent a.
        if (c.sender == Sender::Browser) {
            sender = browser();
        } else if (c.sender == Sender::NewAgent) {
            sender = std::make_unique<RelayTestClient>(agentOptions());
            ASSERT_TRUE(sender->connect(kAgentPort));
        }
        RelayTestClient& client = sender ? *sender : *a;
        ASSERT_TRUE(c.binary ? client.sendBinary(c.message) : client.send(c.message));
        // This is checked before the general closeCode branch, since -1 would otherwise be
        // compared as an exact status.
        if (c.closeCode == kAnyClose) {
            EXPECT_TRUE(client.waitClosed(std::chrono::seconds(10)));
        } else if (c.closeCode) {
            EXPECT_EQ(client.waitClosed(std::chrono::seconds(10)), c.closeCode);
        } else if (c.sender == Sender::Browser) {
            EXPECT_EQ(client.nextMessage(std::chrono::seconds(10)), "ok");
            EXPECT_EQ(nextEnvelope(*a).second, c.message);
        } else {
            // A message from the registered agent that is not a JSON envelope is logged as
            // invalid, and the agent stays connected.
            EXPECT_TRUE(waitForLog("IpcBackEnd ERROR Client command invalid: the message is not JSON"));
            // The log is cleared so the next agent case cannot match this case's line.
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

// The agent endpoint takes only the agent's bare host name exactly. A scheme, a page origin, an
// extra prefix, a trailing domain or no Origin is refused with 400 and a wrong-origin line.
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

// Limits of one agent and three tabs per session. The second agent and the fourth tab of this
// session are refused, each with a warning that names the limit.
TEST_F(RelayTest, OneUserOverTheLimitIsRefusedWhileOthersConnect) {
    yul::IpcLimits limits;
    limits.maxTabsPerSession = 3;
    limits.maxAgentsPerSession = 1;
    startRelay(limits);
    const std::string uid = std::to_string(ownSession());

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

    // A closed tab frees its place.
    tabs.back()->close();
    ASSERT_TRUE(tabs.back()->waitClosed());
    ASSERT_TRUE(waitForLog("IpcFrontEnd DEBUG Protocol successfully validated"));
    bool reconnected = false;
    // The place may be released a little after the client sees its close, so connecting is retried
    // up to 50 times, 20 ms apart.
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
    // Both stages are given 300 ms: the TLS and WebSocket handshake, and an agent's registration.
    limits.handshakeTimeout = std::chrono::milliseconds(300);
    limits.registrationTimeout = std::chrono::milliseconds(300);
    startRelay(limits);

    // A TCP connection that never starts TLS, one per endpoint.
    for (uint16_t port : {kFrontPort, kAgentPort}) {
        SCOPED_TRACE(port);
        boost::asio::io_context io;
        boost::asio::ip::tcp::socket idle(io);
        idle.connect({boost::asio::ip::address_v4::loopback(), port});
        const auto started = std::chrono::steady_clock::now();
        char byte;
        // ec starts as timed_out, so a read still pending when run_for ends fails the eof check
        // with that error.
        boost::system::error_code ec = boost::asio::error::timed_out;
        idle.async_read_some(boost::asio::buffer(&byte, 1),
                             [&ec](const boost::system::error_code& error, std::size_t) { ec = error; });
        io.run_for(std::chrono::seconds(5));
        EXPECT_EQ(ec, boost::asio::error::eof);
        // The drop must come well before 2 s, which shows the 300 ms limit ended the connection.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
    }
    EXPECT_TRUE(waitForLog("not finished in 300 ms, connection dropped", std::chrono::seconds(1), 2));

    // An agent that connects and never registers.
    RelayTestClient silent(agentOptions());
    ASSERT_TRUE(silent.connect(kAgentPort));
    // An agent that finishes its handshake but never registers is closed with 1008 once
    // registration time is over.
    EXPECT_EQ(silent.waitClosed(std::chrono::seconds(2)), 1008);
    EXPECT_TRUE(logContains("IpcBackEnd ERROR Client registration failed: no registration within 300 ms"));
}

TEST_F(RelayTest, TabThatDoesNotReadIsClosedAtTheBound) {
    yul::IpcLimits limits;
    // A tab may have at most 1 MiB waiting to be sent to it.
    limits.maxSendBuffer = 1u << 20;
    startRelay(limits);
    auto a = agent();
    auto slow = browser();
    ASSERT_TRUE(slow->send("hello"));
    const uint32_t tag = nextEnvelope(*a).first;
    // The tab stops reading, so the relay's data for it piles up instead of draining.
    slow->pauseReading();

    const std::string reply(1u << 20, 'r');
    // 1 MiB replies to the tab's tag are sent every 20 ms until the warning appears, at most 40
    // times, so at most 40 MiB.
    for (int i = 0; i < 40 && !logContains("does not read"); ++i) {
        ASSERT_TRUE(a->send(RelayTestClient::envelope(tag, reply)));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(waitForLog("IpcFrontEnd WARN Connection of session " + std::to_string(ownSession()) + " does not read: "));
    // Reading resumes only so the client can notice that the relay has closed the tab.
    slow->resumeReading();
    EXPECT_TRUE(slow->waitClosed(std::chrono::seconds(10)));

    // The agent and the other tabs are served as before.
    a->setAutoReply([](const std::string& payload) { return "re:" + payload; });
    auto other = browser();
    ASSERT_TRUE(other->send("still here"));
    EXPECT_EQ(other->nextMessage(), "re:still here");
}

// The agent port is taken before the relay starts, so the start fails.
TEST_F(RelayTest, AgentPortInUseNamesThePortAndClosesTheBrowsersEndpoint) {
    proxy.reset();
    boost::asio::io_context io;
    using boost::asio::ip::tcp;
    auto taken = occupyPort(io, kAgentPort);

    clearLog();
    proxy = std::make_unique<yul::IpcProxy>();
    proxy->start();
    EXPECT_FALSE(proxy->waitUntilServing(std::chrono::seconds(10)));
    // The system's own words for the port in use.
    const std::string inUse = boost::system::error_code(boost::asio::error::address_in_use).message();
    EXPECT_TRUE(waitForLog("IpcProxy FATAL Failed to start IPC proxy, error:cannot listen on 127.0.0.1:23112: " + inUse));
    // Nothing is left listening for browsers that could never be served.
    tcp::socket probe(io);
    boost::system::error_code ec;
    // Connection refused on the browsers' port shows that the front end stopped listening once the
    // start failed.
    probe.connect(tcp::endpoint(boost::asio::ip::address_v4::loopback(), kFrontPort), ec);
    EXPECT_EQ(ec, boost::asio::error::connection_refused);
}

