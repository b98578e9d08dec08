// The controller with its real relay client against the real relay on the
// relay's fixed ports: a browser tab's request reaches the controller and the
// store, and a session lock ends the agent's registration until the unlock.
// Run these alone (they hold the relay's fixed ports).
#include "agent/yulipccontroller.h"

#include "agent/tests/controllertestsupport.h"
#include "agent/tests/recordinguinotification.h"
#include "agent/yulcontrollerworkers.h"
#include "common/yulfilestate.h"
#include "logging/tests/logcapture.h"
#include "relay/ipcproxy.h"
#include "relay/tests/relaytestclient.h"
#include "store/yulfile.h"
#include "store/yulfiledatabase.h"

#include <boost/asio/post.hpp>
#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <iostream>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace fs = boost::filesystem;
using namespace std::chrono_literals;

namespace {

using controllertest::FilePtr;
using controllertest::eventually;

// Front-end port on which the relay accepts browser tabs; RelayTestClient connects here the way a
// tab would.
const uint16_t kFrontEndPort = 22112;
// First message a tab sends, offering agent API range 1..1 and front-end version 1; the tests
// require some reply to it before they send a command.
const std::string kHandshake = R"({"agentApiVersion":{"min":1,"max":1},"frontEndVersion":1})";

// Builds the openDocument JSON by plain concatenation with no escaping, so ids and MIME types must
// not contain quotes or backslashes; the auth token is "tok-" plus the command id, e.g. c1 gives
// tok-c1, which the first test then looks for in the store and the log.
std::string openCommand(const std::string& commandId, const std::string& docId, const std::string& mime)
{
    return R"({"commandId":")" + commandId + R"(","userId":"u42","event":"openDocument","params":{"docId":")" +
           docId + R"(","mimeType":")" + mime + R"(","authToken":"tok-)" + commandId + R"("}})";
}

std::string makeIdentity()
{
    // Unique directory under the temp folder, with each % replaced by a random hex digit, to
    // receive the generated identity.
    const fs::path dir = fs::temp_directory_path() / fs::unique_path("tandrel-controller-%%%%%%%%");
    // Runs the script named by the TANDREL_MAKE_IDENTITY build definition under bash with the new
    // directory as its argument, discarding its output.
    const std::string command = std::string("bash '") + TANDREL_MAKE_IDENTITY + "' '" + dir.string() + "' >/dev/null";
    // Any nonzero status, including a shell that could not start, throws out of the suite setup.
    if (std::system(command.c_str()) != 0)
        throw std::runtime_error("make-identity.sh failed");
    return dir.string();
}

// The agent's real relay client; transfers, the launcher and the user's
// desktop are recorded instead, as this test is about the relay side.
class RelayOnlyWorkers : public yul::YulControllerWorkers, public controllertest::CallLog {
public:
    // Set when the controller asks for its notification object; the controller owns that object,
    // so this pointer is valid only while the controller lives.
    RecordingUiNotification* ui = nullptr;

    std::unique_ptr<yul::IYulUiNotification> makeUiNotification() override
    {
        auto notification = std::make_unique<RecordingUiNotification>();
        ui = notification.get();
        return notification;
    }
    std::unique_ptr<Transport> makeTransport(yul::IYulIpcController&) override
    {
        return std::make_unique<RecordingTransport>(*this);
    }
    std::unique_ptr<Watcher> makeWatcher(yul::YulFileDatabase&, boost::asio::io_context&,
                                         yul::IYulFileWatcher&) override
    {
        return std::make_unique<RecordingWatcher>();
    }
    std::unique_ptr<Launcher> makeLauncher() override { return std::make_unique<NoApplications>(); }
    void endMessageLoop() override { record("end message loop"); }

private:
    struct RecordingTransport : Transport {
        explicit RecordingTransport(RelayOnlyWorkers& w) : w(w) {}
        // Each transfer only logs "<operation> <docId>" into the CallLog, which the first test
        // compares with workers->calls().
        void download(const FilePtr& f, bool) override { w.record("download " + f->docId()); }
        void lock(const FilePtr& f) override { w.record("lock " + f->docId()); }
        void upload(const FilePtr& f) override { w.record("upload " + f->docId()); }
        void unlock(const FilePtr& f) override { w.record("unlock " + f->docId()); }
        RelayOnlyWorkers& w;
    };
    struct RecordingWatcher : Watcher {
        void addFile(const FilePtr&) override {}
    };
    struct NoApplications : Launcher {
        bool isKnownApp(const fs::path&) override { return false; }
        std::string launch(const fs::path&) override { return std::string(); }
        // Reports straight away, on the calling thread, that no application was launched.
        void asyncNotify(const FilePtr& f, yul::IYulAppLauncher& listener) override { listener.appLaunched(f, false); }
    };
};

class ControllerWithRelay : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The function-local static makes the identity once per process, so every test in the
        // suite shares it; setenv then overwrites any existing TANDREL_SYSCONF_DIR.
        static const std::string identity = makeIdentity();
        setenv("TANDREL_SYSCONF_DIR", identity.c_str(), 1);
    }

    void SetUp() override
    {
        // Each test gets its own HOME and XDG_DATA_HOME under a unique temp root, so nothing
        // written through them by an earlier test is seen.
        m_root = fs::temp_directory_path() / fs::unique_path("controller-relay-%%%%-%%%%");
        fs::create_directories(m_root / "home");
        setenv("HOME", (m_root / "home").c_str(), 1);
        setenv("XDG_DATA_HOME", (m_root / "data").c_str(), 1);
        // The relay starts and is confirmed serving, for at most 10 s, before the controller is
        // created and initialised.
        m_relay = std::make_unique<yul::IpcProxy>();
        m_relay->start();
        ASSERT_TRUE(m_relay->waitUntilServing(10s));
        workers = std::make_shared<RelayOnlyWorkers>();
        controller = std::make_unique<yul::YulIpcController>(workers);
        ASSERT_TRUE(controller->init());
    }

    void TearDown() override
    {
        // Captured log lines are printed only for a failed test, prefixed by the logger they came
        // from.
        if (HasFailure()) {
            for (const auto& line : m_controllerLog.lines())
                std::cerr << "YulIpcController: " << line << "\n";
            for (const auto& line : m_relayLog.lines())
                std::cerr << "IpcBackEnd: " << line << "\n";
        }
        // The controller goes before the relay it talks to; the temp root goes last, and any
        // removal error is ignored through ec.
        controller.reset();
        m_relay.reset();
        boost::system::error_code ec;
        fs::remove_all(m_root, ec);
    }

    // Counts relay log lines that equal text exactly, not lines that merely contain it.
    size_t relayLines(const std::string& text) const
    {
        size_t n = 0;
        for (const auto& line : m_relayLog.lines())
            n += line == text;
        return n;
    }
    size_t registrations() const
    {
        // The expected session id is the user's uid, e.g. "DEBUG Register client session: 1000"
        // for uid 1000.
        return relayLines("DEBUG Register client session: " + std::to_string(::getuid()));
    }
    size_t unregistrations() const
    {
        return relayLines("DEBUG Unregister client session: " + std::to_string(::getuid()));
    }

    LogCapture m_relayLog{"IpcBackEnd"};
    LogCapture m_controllerLog{"YulIpcController"};
    std::shared_ptr<RelayOnlyWorkers> workers;
    std::unique_ptr<yul::YulIpcController> controller;

private:
    fs::path m_root;
    std::unique_ptr<yul::IpcProxy> m_relay;
};

TEST_F(ControllerWithRelay, BrowserRequestsReachTheControllerAndTheStore)
{
    // Registration happens asynchronously after init(), so the relay's log is polled for up to 10
    // s before any tab connects.
    ASSERT_TRUE(eventually([&] { return registrations() == 1; }, 10s));

    relaytest::RelayTestClient tab;
    ASSERT_TRUE(tab.connect(kFrontEndPort));
    ASSERT_TRUE(tab.send(kHandshake));
    // Only the existence of a reply to the handshake is required.
    ASSERT_TRUE(tab.nextMessage().has_value());

    ASSERT_TRUE(tab.send(openCommand("c1", "77/Plan Q3.xlsx",
                                     "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet")));
    const auto accepted = tab.nextMessage();
    ASSERT_TRUE(accepted.has_value());
    // The reply is checked by substrings, so the order of JSON fields does not matter; success is
    // expected as the string "true", not a boolean.
    EXPECT_NE(std::string::npos, accepted->find(R"("commandId":"c1")")) << *accepted;
    EXPECT_NE(std::string::npos, accepted->find(R"("success":"true")")) << *accepted;

    // The wrong MIME type for the extension is refused, and the page hears so.
    ASSERT_TRUE(tab.send(openCommand("c2", "78/Old.doc", "image/png")));
    const auto refused = tab.nextMessage();
    ASSERT_TRUE(refused.has_value());
    EXPECT_NE(std::string::npos, refused->find(R"("success":"false")")) << *refused;

    // Only the accepted document caused a transfer call; the refused one caused none.
    EXPECT_EQ((std::vector<std::string>{"download 77/Plan Q3.xlsx"}), workers->calls());
    // The database is read on the controller's loop thread, and onLoop hands back the lambda's
    // result.
    const auto states = controllertest::onLoop(*controller, [&] {
        std::vector<std::string> out;
        for (const auto& f : controller->database()->files())
            out.push_back(f->docId() + "=" + f->state() + " " + f->authToken());
        return out;
    });
    // The refused document left no record behind.
    EXPECT_EQ((std::vector<std::string>{"77/Plan Q3.xlsx=downloading tok-c1"}), states);
    // The token went into the store, never into the controller's log.
    EXPECT_FALSE(m_controllerLog.containsText("tok-c1"));
}

TEST_F(ControllerWithRelay, SessionLockEndsTheRegistrationUntilUnlock)
{
    ASSERT_TRUE(eventually([&] { return registrations() == 1; }, 10s));
    // Called directly on the test thread; the relay's unregister line is the effect that the test
    // observes.
    controller->onSessionLock();
    ASSERT_TRUE(eventually([&] { return unregistrations() == 1; }, 10s));

    // While locked, a tab's request finds no agent: the relay closes the tab at
    // its first message, so the second send may already find it closed.
    relaytest::RelayTestClient tab;
    ASSERT_TRUE(tab.connect(kFrontEndPort));
    tab.send(kHandshake);
    tab.send(openCommand("c1", "77/a.txt", ""));
    // Both reads wait at most 1 s and their results are ignored, as either may find the connection
    // closed; the check that follows is that no transfer was recorded.
    tab.nextMessage(1s);
    tab.nextMessage(1s);
    EXPECT_TRUE(workers->calls().empty());

    controller->onSessionUnlock();
    // A second registration line shows that the agent registered again after the unlock.
    ASSERT_TRUE(eventually([&] { return registrations() == 2; }, 10s));
    EXPECT_TRUE(m_controllerLog.contains("DEBUG Activate IPC server"));
    EXPECT_FALSE(m_controllerLog.containsText("Failed to activate IPC server"));
}

} // namespace
