// The relay client against the real relay on the relay's real ports. Run these
// alone (they hold the relay's fixed ports).
#include "frontend/ipcclient.h"

#include "common/deployment.h"
#include "common/tests/scratchfolder.h"
#include "logging/tests/logcapture.h"
#include "frontend/tests/recordingcontroller.h"
#include "frontend/tests/scopedsystemtrust.h"
#include "relay/ipcproxy.h"
#include "relay/tests/testidentity.h"
#include "relay/tests/testsessionlookup.h"
#include "relay/tests/testsettings.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/filesystem.hpp>
#include <gtest/gtest.h>
#include <websocketpp/client.hpp>
#include <websocketpp/config/asio_client.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <iostream>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using relaytest::Installation;
using relaytest::testIdentity;

const std::string kHandshake = R"({"agentApiVersion":{"min":1,"max":1},"frontEndVersion":1})";
const std::string kOk = "{\"code\":\"ok\",\"agentApiVersion\":\"1\",\"agentVersion\":\"3.9.87\"}\n";

std::string openCommand(const std::string& commandId)
{
    return R"({"commandId":")" + commandId +
           R"(","userId":"u42","event":"openDocument","params":{"docId":"77/Plan Q3.xlsx",)"
           R"("mimeType":"application/vnd.ms-excel","authToken":"tok-)" + commandId + R"("}})";
}

std::string identityFile(Installation installation, const std::string& name)
{
    return (boost::filesystem::path(testIdentity(installation)) / name).string();
}

void copyFile(const std::string& from, const std::string& to)
{
    // Replaced in one step, as the identity script replaces its files.
    const std::string next = to + ".next";
    boost::filesystem::copy_file(from, next, boost::filesystem::copy_options::overwrite_existing);
    boost::filesystem::rename(next, to);
}

size_t count(const LogCapture& log, const std::string& prefix)
{
    size_t n = 0;
    for (const auto& line : log.lines())
        n += line.compare(0, prefix.size(), prefix) == 0;
    return n;
}

// Polls until `predicate` holds or `timeout` passes.
bool eventually(const std::function<bool()>& predicate, std::chrono::milliseconds timeout)
{
    const auto end = Clock::now() + timeout;
    while (Clock::now() < end) {
        if (predicate())
            return true;
        std::this_thread::sleep_for(20ms);
    }
    return predicate();
}

// A browser tab: a TLS WebSocket client of the relay's front-end endpoint.
class BrowserTab {
public:
    using Client = websocketpp::client<websocketpp::config::asio_tls_client>;

    BrowserTab()
    {
        m_client.clear_access_channels(websocketpp::log::alevel::all);
        m_client.clear_error_channels(websocketpp::log::elevel::all);
        m_client.init_asio();
        m_client.set_tls_init_handler([](websocketpp::connection_hdl) {
            auto ctx = websocketpp::lib::make_shared<boost::asio::ssl::context>(boost::asio::ssl::context::tlsv12_client);
            ctx->set_verify_mode(boost::asio::ssl::verify_none);
            return ctx;
        });
        m_client.set_open_handler([this](websocketpp::connection_hdl) { notify([this] { m_open = true; }); });
        m_client.set_message_handler([this](websocketpp::connection_hdl, Client::message_ptr msg) {
            notify([&] { m_messages.push_back(msg->get_payload()); });
        });
        websocketpp::lib::error_code ec;
        m_connection = m_client.get_connection("wss://127.0.0.1:22112", ec);
        if (ec)
            throw std::runtime_error(ec.message());
        m_connection->replace_header("Origin", "https://www.tandrel.example");
        m_connection->add_subprotocol("yul-protocol");
        m_client.connect(m_connection);
        m_thread = std::thread([this] { m_client.run(); });
    }
    ~BrowserTab()
    {
        m_client.stop();
        m_thread.join();
    }

    bool waitOpen() { return wait([this] { return m_open; }, 5s); }
    void send(const std::string& text)
    {
        m_client.get_io_service().post([this, text] { m_connection->send(text, websocketpp::frame::opcode::text); });
    }
    // The next message, or "<none>" after the timeout.
    std::string next(std::chrono::milliseconds timeout = 5s)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (!m_changed.wait_for(lock, timeout, [this] { return !m_messages.empty(); }))
            return "<none>";
        std::string text = m_messages.front();
        m_messages.pop_front();
        return text;
    }

private:
    void notify(const std::function<void()>& change)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        change();
        m_changed.notify_all();
    }
    bool wait(const std::function<bool()>& predicate, std::chrono::milliseconds timeout)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, timeout, predicate);
    }

    Client m_client;
    Client::connection_ptr m_connection;
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_open = false;
    std::deque<std::string> m_messages;
};

class IpcClientWithRelay : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Relay and agent of this process share the tests' own installation.
        ASSERT_NO_THROW(useSettingsOf(Installation::Own));
        m_loopThread = std::thread([this] { m_loop.run(); });
    }

    void TearDown() override
    {
        if (HasFailure()) {
            for (const auto& line : m_clientLog.lines())
                std::cerr << "IpcClient: " << line << "\n";
            for (const auto& line : m_relayLog.lines())
                std::cerr << "IpcBackEnd: " << line << "\n";
        }
        m_guard.reset();
        m_loop.stop();
        if (m_loopThread.joinable())
            m_loopThread.join();
        m_client.reset();
        m_relay.reset();
    }

    // Points this process's machine-wide settings, which the relay reads when it
    // starts, at the installation's identity.
    void useSettingsOf(Installation installation)
    {
        m_settings.use(relaytest::identitySettings(testIdentity(installation)));
    }

    void startRelay()
    {
        m_relay = std::make_unique<yul::IpcProxy>(relaytest::testSessionLookup());
        m_relay->start();
        ASSERT_TRUE(m_relay->waitUntilServing(10s));
    }

    // Runs `work` on the client's loop thread and waits for it; what it throws
    // fails the test.
    void onLoop(const std::function<void()>& work)
    {
        std::promise<std::string> done;
        boost::asio::post(m_loop, [&] {
            try {
                work();
                done.set_value(std::string());
            } catch (const std::exception& e) {
                done.set_value(e.what());
            }
        });
        const std::string error = done.get_future().get();
        EXPECT_EQ(error, "");
    }

    void startAgent(const yul::Deployment& deployment = yul::Deployment::instance(),
                    yul::IpcClient::RelayCaChangedHandler onRelayCaChanged = {})
    {
        onLoop([&] {
            m_client = std::make_unique<yul::IpcClient>(m_loop, m_controller, deployment, onRelayCaChanged);
        });
    }

    size_t registrations() const
    {
        size_t n = 0;
        for (const auto& line : m_relayLog.lines())
            n += line == "DEBUG Register client session: " + std::to_string(relaytest::ownSession());
        return n;
    }
    bool waitRegistrations(size_t count, std::chrono::milliseconds timeout)
    {
        return eventually([&] { return registrations() >= count; }, timeout);
    }

    relaytest::MachineSettings m_settings;
    LogCapture m_relayLog{"IpcBackEnd"};
    LogCapture m_clientLog{"IpcClient"};
    RecordingController m_controller;
    boost::asio::io_context m_loop;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> m_guard{m_loop.get_executor()};
    std::thread m_loopThread;
    std::unique_ptr<yul::IpcClient> m_client;
    std::unique_ptr<yul::IpcProxy> m_relay;
};

TEST_F(IpcClientWithRelay, RegistersAndAnswersEachTabThroughTheRelay)
{
    startRelay();
    startAgent();
    ASSERT_TRUE(waitRegistrations(1, 5s));
    EXPECT_TRUE(
        m_clientLog.contains("DEBUG Register client to the proxy, session: " + std::to_string(relaytest::ownSession())));

    BrowserTab tab1, tab2;
    ASSERT_TRUE(tab1.waitOpen());
    ASSERT_TRUE(tab2.waitOpen());
    tab1.send(kHandshake);
    EXPECT_EQ(tab1.next(), kOk);

    // Both tabs share the agent's connection; each reply goes back to the tab that asked.
    tab2.send(openCommand("c2"));
    tab1.send(openCommand("c1"));
    const std::string reply = R"({"commandId":"cX","result":{"docId":"77\/Plan Q3.xlsx"},"success":"true"})"
                              "\n";
    std::string expected1 = reply, expected2 = reply;
    expected1.replace(expected1.find("cX"), 2, "c1");
    expected2.replace(expected2.find("cX"), 2, "c2");
    EXPECT_EQ(tab2.next(), expected2);
    EXPECT_EQ(tab1.next(), expected1);
    EXPECT_EQ(tab1.next(300ms), "<none>");

    // The two tabs' commands may reach the agent in either order.
    auto calls = m_controller.recorded();
    ASSERT_EQ(calls.size(), 2u);
    if (calls[0].authToken != "tok-c1")
        std::swap(calls[0], calls[1]);
    const std::string host = yul::Deployment::instance().hostUs;
    EXPECT_TRUE((calls[0] == RecordingController::Call{host, "77/Plan Q3.xlsx", "application/vnd.ms-excel", "u42",
                                                       "tok-c1"}));
    EXPECT_TRUE((calls[1] == RecordingController::Call{host, "77/Plan Q3.xlsx", "application/vnd.ms-excel", "u42",
                                                       "tok-c2"}));

    // The messages are traced, but never with the token, however its name is written.
    std::string escaped = openCommand("c3");
    escaped.replace(escaped.find("authToken"), 9, "auth\\u0054oken");
    tab1.send(escaped);
    EXPECT_NE(tab1.next(), "<none>");
    EXPECT_TRUE(m_clientLog.containsText("TRACE Got proxy msg:"));
    EXPECT_TRUE(m_clientLog.containsText("***"));
    EXPECT_FALSE(m_clientLog.containsText("tok-c"));
}

TEST_F(IpcClientWithRelay, DeniedHandshakeDropsTheConnectionAndReconnectsFiveSecondsLater)
{
    startRelay();
    startAgent();
    ASSERT_TRUE(waitRegistrations(1, 5s));

    BrowserTab tab;
    ASSERT_TRUE(tab.waitOpen());
    tab.send(R"({"agentApiVersion":{"min":2,"max":2},"frontEndVersion":1})");
    EXPECT_EQ(tab.next(), "{\"code\":\"denied\",\"agentApiVersion\":\"1\",\"agentVersion\":\"3.9.87\"}\n");
    const auto denied = Clock::now();

    ASSERT_TRUE(waitRegistrations(2, 10s));
    const auto delay = Clock::now() - denied;
    EXPECT_GE(delay, 4800ms);
    EXPECT_LE(delay, 8000ms);
    EXPECT_EQ(count(m_clientLog, "DEBUG Websock connection closed, error:"), 1u);

    // The new connection has a fresh protocol state: a command before a handshake
    // is not answered and the agent lets go of the connection again.
    LogCapture protoLog("YulFrontEndProto");
    BrowserTab again;
    ASSERT_TRUE(again.waitOpen());
    again.send(openCommand("c1"));
    EXPECT_EQ(again.next(1s), "<none>");
    EXPECT_TRUE(protoLog.contains("ERROR Handshake failed: invalid format"));
    EXPECT_TRUE(eventually([&] { return count(m_clientLog, "DEBUG Websock connection closed, error:") == 2; }, 2s));
    EXPECT_TRUE(m_controller.recorded().empty());
}

TEST_F(IpcClientWithRelay, KeepsRetryingUntilTheRelayIsBackAfterARestart)
{
    startAgent(); // no relay yet
    ASSERT_TRUE(eventually([&] { return m_clientLog.containsText("DEBUG Websock connection failed, error:"); }, 3s));

    startRelay();
    ASSERT_TRUE(waitRegistrations(1, 8s));

    m_relay.reset(); // drops every connection without a close frame
    ASSERT_TRUE(eventually([&] { return m_clientLog.contains("DEBUG Restart requested"); }, 3s));
    std::this_thread::sleep_for(1s);
    startRelay();
    ASSERT_TRUE(waitRegistrations(2, 10s));

    BrowserTab tab;
    ASSERT_TRUE(tab.waitOpen());
    tab.send(kHandshake);
    EXPECT_EQ(tab.next(), kOk);
}

TEST_F(IpcClientWithRelay, StaysDownAfterStopAndComesBackAfterStart)
{
    startRelay();
    startAgent();
    ASSERT_TRUE(waitRegistrations(1, 5s));

    onLoop([&] { m_client->stop(); });
    ASSERT_TRUE(eventually([&] { return m_relayLog.containsText("Unregister client session"); }, 8s));
    ASSERT_TRUE(eventually([&] { return m_clientLog.contains("DEBUG Ignore restart when stopped"); }, 3s));
    std::this_thread::sleep_for(6500ms);
    EXPECT_EQ(registrations(), 1u);

    bool started = false;
    bool again = true;
    onLoop([&] {
        websocketpp::lib::error_code ec;
        started = m_client->start(ec);
        again = m_client->start(ec); // a connection exists now: nothing changes
    });
    EXPECT_TRUE(started);
    EXPECT_TRUE(again);
    EXPECT_TRUE(m_clientLog.contains("DEBUG Websock connection already established"));
    ASSERT_TRUE(waitRegistrations(2, 3s));
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(registrations(), 2u);
}

TEST_F(IpcClientWithRelay, RefusesARelayWhoseCertificateIsNotFromTheTrustedAuthority)
{
    // The agent trusts a different installation's authority than the one that
    // issued the running relay's certificate.
    useSettingsOf(Installation::Other);
    const yul::Deployment otherSettings = yul::Deployment::load();
    useSettingsOf(Installation::Own);
    ASSERT_NE(otherSettings.relayCaFile, yul::Deployment::instance().relayCaFile);

    startRelay();
    startAgent(otherSettings);
    ASSERT_TRUE(eventually([&] { return m_clientLog.containsText("DEBUG Websock connection failed, error:"); }, 5s));
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(registrations(), 0u);
    EXPECT_FALSE(m_clientLog.containsText("Register client to the proxy"));
}

// With its own relay CA configured the agent trusts nothing else, however the
// machine's trust store vouches for the relay's certificate; without one, the
// trust store is what it has (on Windows the machine's root store, where the
// installer puts the relay's authority).
TEST_F(IpcClientWithRelay, ARelayCaFileIsTheOnlyAuthorityTheAgentTrusts)
{
    const std::string ownCa = identityFile(Installation::Own, "ca.pem");
    const std::string otherCa = identityFile(Installation::Other, "ca.pem");
    startRelay();

    struct Case {
        const char* name;
        std::string relayCaFile;
        std::string systemTrusts; // the authority the system's store holds
        bool registers;
    };
    const Case cases[] = {
        {"relay CA file of another installation", otherCa, ownCa, false},
        {"no relay CA file: the system trust store", "", ownCa, true},
        {"no relay CA file, the system trusts another authority", "", otherCa, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const frontendtest::ScopedSystemTrust systemStore(c.systemTrusts);
        ASSERT_TRUE(systemStore.ok());
        yul::Deployment deployment = yul::Deployment::instance();
        deployment.relayCaFile = c.relayCaFile;
        const size_t before = registrations();
        LogCapture clientLog("IpcClient");

        boost::asio::io_context loop;
        auto guard = boost::asio::make_work_guard(loop);
        std::thread thread([&] { loop.run(); });
        std::unique_ptr<yul::IpcClient> client;
        boost::asio::post(loop, [&] { client = std::make_unique<yul::IpcClient>(loop, m_controller, deployment); });
        if (c.registers) {
            EXPECT_TRUE(waitRegistrations(before + 1, 5s));
        } else {
            EXPECT_TRUE(eventually([&] { return clientLog.containsText("DEBUG Websock connection failed, error:"); }, 5s));
            std::this_thread::sleep_for(500ms);
            EXPECT_EQ(registrations(), before);
            EXPECT_FALSE(clientLog.containsText("Register client to the proxy"));
        }
        guard.reset();
        loop.stop();
        thread.join();
        client.reset();
    }
}

// The relay's identity is renewed while the agent runs: the agent trusts the new
// relay as soon as the CA file holds the new authority, and reports the change
// once, so that the browsers can be told to trust the new authority too.
TEST_F(IpcClientWithRelay, ARenewedRelayIdentityIsTrustedFromTheChangedCaFileAndReportedOnce)
{
    const yul::test::TempFolder agentFolder("agent-ca");
    // A name beyond ASCII, as a user's folder may have.
    const std::string caFile = (agentFolder.path() / "Zertifizierungsstelle \xC3\xBC\xC3\x9F.pem").string();
    copyFile(identityFile(Installation::Own, "ca.pem"), caFile);
    yul::Deployment deployment = yul::Deployment::instance();
    deployment.relayCaFile = caFile;
    std::atomic<int> changes{0};

    startRelay();
    startAgent(deployment, [&] { ++changes; });
    ASSERT_TRUE(waitRegistrations(1, 5s));
    EXPECT_EQ(changes, 0);

    // The relay comes back with the new identity (the other installation's, a new
    // authority) before the agent's CA file has it.
    m_relay.reset();
    useSettingsOf(Installation::Other);
    startRelay();
    useSettingsOf(Installation::Own);
    ASSERT_TRUE(eventually([&] { return m_clientLog.containsText("DEBUG Websock connection failed, error:"); }, 8s));
    EXPECT_EQ(registrations(), 1u);
    EXPECT_EQ(changes, 0);

    copyFile(identityFile(Installation::Other, "ca.pem"), caFile);
    ASSERT_TRUE(waitRegistrations(2, 8s));
    EXPECT_EQ(changes, 1);
    EXPECT_TRUE(m_clientLog.contains("INFO The relay CA in " + caFile + " changed"));

    // Connections with the same authority report nothing more.
    m_relay.reset();
    useSettingsOf(Installation::Other);
    startRelay();
    useSettingsOf(Installation::Own);
    ASSERT_TRUE(waitRegistrations(3, 10s));
    EXPECT_EQ(changes, 1);
}

// stop() while the connection is still being set up must end it: it never
// registers and never answers a tab.
TEST_F(IpcClientWithRelay, StopWhileConnectingEndsTheAttempt)
{
    startRelay();
    onLoop([&] {
        m_client = std::make_unique<yul::IpcClient>(m_loop, m_controller);
        m_client->stop();
    });
    BrowserTab tab;
    ASSERT_TRUE(tab.waitOpen());
    tab.send(kHandshake);
    EXPECT_NE(tab.next(2s), kOk);
    EXPECT_EQ(registrations(), 0u);
    EXPECT_FALSE(m_clientLog.containsText("Register client to the proxy"));
    bool connected = true;
    onLoop([&] { connected = m_client->hasConnection(); });
    EXPECT_FALSE(connected);
}

// A start() right after stop() during connecting leaves exactly one connection.
TEST_F(IpcClientWithRelay, StopThenStartWhileConnectingRegistersOnce)
{
    startRelay();
    bool started = false;
    onLoop([&] {
        m_client = std::make_unique<yul::IpcClient>(m_loop, m_controller);
        m_client->stop();
        websocketpp::lib::error_code ec;
        started = m_client->start(ec);
    });
    ASSERT_TRUE(started);
    ASSERT_TRUE(waitRegistrations(1, 5s));
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(registrations(), 1u);

    BrowserTab tab;
    ASSERT_TRUE(tab.waitOpen());
    tab.send(kHandshake);
    EXPECT_EQ(tab.next(), kOk);
    EXPECT_EQ(tab.next(500ms), "<none>");
}

TEST_F(IpcClientWithRelay, StopWithAReconnectPendingStaysStopped)
{
    startAgent(); // no relay: the attempt fails and a reconnect is scheduled
    ASSERT_TRUE(eventually([&] { return m_clientLog.contains("DEBUG Restart requested"); }, 3s));
    onLoop([&] { m_client->stop(); });
    startRelay();
    std::this_thread::sleep_for(std::chrono::milliseconds(yul::IpcClient::kReconnectDelayMs) + 1500ms);
    EXPECT_EQ(registrations(), 0u);
    EXPECT_FALSE(m_clientLog.containsText("Register client to the proxy"));
}

// The relay's certificate comes from the trusted authority but names another
// host than the one the agent expects: refused.
TEST_F(IpcClientWithRelay, RefusesARelayCertificateForAnotherHostName)
{
    yul::Deployment elsewhere = yul::Deployment::instance();
    elsewhere.relayHostName = "other-relay.tandrel.example";
    startRelay();
    startAgent(elsewhere);
    ASSERT_TRUE(eventually([&] { return m_clientLog.containsText("DEBUG Websock connection failed, error:"); }, 5s));
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(registrations(), 0u);
    EXPECT_FALSE(m_clientLog.containsText("Register client to the proxy"));
}

// A page's message that would be longer than the agent takes once wrapped is
// refused by the relay: it never reaches the controller, and the agent keeps
// its relay connection for the other tabs.
TEST_F(IpcClientWithRelay, OversizedMessageIsRefusedBeforeItReachesTheAgent)
{
    startRelay();
    startAgent();
    ASSERT_TRUE(waitRegistrations(1, 5s));
    BrowserTab tab;
    ASSERT_TRUE(tab.waitOpen());
    tab.send(kHandshake);
    ASSERT_EQ(tab.next(), kOk);

    std::string big = openCommand("big");
    big.replace(big.find("77/Plan"), 7, std::string(yul::IpcClient::kMaxMessageSize, 'x'));
    tab.send(big);
    EXPECT_EQ(tab.next(2s), "<none>");

    BrowserTab other;
    ASSERT_TRUE(other.waitOpen());
    other.send(kHandshake);
    EXPECT_EQ(other.next(), kOk);
    EXPECT_TRUE(m_controller.recorded().empty());
    EXPECT_FALSE(m_clientLog.containsText("Websock connection closed"));
    EXPECT_EQ(registrations(), 1u);
}

} // namespace
