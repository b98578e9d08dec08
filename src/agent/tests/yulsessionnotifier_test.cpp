#include "agent/yulsessionnotifier.h"

#include "agent/tests/controllertestsupport.h"
#include "agent/tests/recordinguinotification.h"
#include "agent/yulipccontroller.h"
#include "store/yulfile.h"
#include "win/ui/application.h"
#include "win/ui/messagewindow.h"

#include <boost/asio/post.hpp>
#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <mutex>
#include <string>
#include <vector>

namespace fs = boost::filesystem;
using namespace std::chrono_literals;

namespace {

using controllertest::FilePtr;

// Records what the controller does with its relay client; nothing else is used.
class RelayRecorder : public yul::IYulControllerWorkers, public controllertest::CallLog {
public:
    std::unique_ptr<yul::IYulUiNotification> makeUiNotification() override
    {
        return std::make_unique<RecordingUiNotification>();
    }
    std::unique_ptr<Transport> makeTransport(yul::IYulIpcController&) override { return nullptr; }
    std::unique_ptr<Watcher> makeWatcher(yul::YulFileDatabase&, boost::asio::io_context&,
                                         yul::IYulFileWatcher&) override
    {
        return nullptr;
    }
    std::unique_ptr<RelayClient> makeRelayClient(boost::asio::io_context&, yul::IYulIpcController&) override
    {
        return std::make_unique<Relay>(*this);
    }
    std::unique_ptr<Launcher> makeLauncher() override { return nullptr; }
    void endMessageLoop() override {}

private:
    struct Relay : RelayClient {
        explicit Relay(RelayRecorder& r) : r(r) {}
        bool start(int&) override
        {
            r.record("start");
            return true;
        }
        void stop() override { r.record("stop"); }
        RelayRecorder& r;
    };
};

class SessionNotifierTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The main thread is the user-interface thread, as in the agent.
        win::ui::Application::instance();
        m_root = fs::temp_directory_path() / fs::unique_path("notifier-test-%%%%-%%%%");
        fs::create_directories(m_root);
        setenv("XDG_DATA_HOME", m_root.c_str(), 1);
        workers = std::make_shared<RelayRecorder>();
        controller = std::make_unique<yul::YulIpcController>(workers);
        ASSERT_TRUE(controller->init());
    }
    void TearDown() override
    {
        controller.reset();
        boost::system::error_code ec;
        fs::remove_all(m_root, ec);
    }

    // Waits until the controller's loop has run what was queued before.
    void settle()
    {
        for (int i = 0; i < 2; ++i) {
            std::promise<void> done;
            boost::asio::post(controller->loop(), [&done] { done.set_value(); });
            ASSERT_EQ(std::future_status::ready, done.get_future().wait_for(10s));
        }
    }

    std::shared_ptr<RelayRecorder> workers;
    std::unique_ptr<yul::YulIpcController> controller;

private:
    fs::path m_root;
};

TEST_F(SessionNotifierTest, LockAndUnlockReachTheControllerOtherCodesDoNot)
{
    yul::YulSessionNotifier notifier(*controller);
    ASSERT_NE(nullptr, notifier.window());

    struct Case {
        int code;
        std::vector<std::string> calls;
    } cases[] = {
        {7, {"stop"}},           // WTS_SESSION_LOCK
        {8, {"stop", "start"}},  // WTS_SESSION_UNLOCK
        {1, {"stop", "start"}},  // console connect
        {5, {"stop", "start"}},  // logon
        {6, {"stop", "start"}},  // logoff
        {9, {"stop", "start"}},  // remote control
        {7, {"stop", "start", "stop"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(0, notifier.window()->send(yul::YulSessionNotifier::WM_WTSSESSION_CHANGE,
                                             static_cast<win::ui::MessageParam>(c.code)));
        settle();
        EXPECT_EQ(c.calls, workers->calls());
    }
}

TEST_F(SessionNotifierTest, WithoutASystemBusTheAgentRunsWithoutSessionEvents)
{
    setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + (fs::temp_directory_path() / "no-such-bus").string()).c_str(),
           1);
    yul::YulSessionNotifier notifier(*controller);
    EXPECT_FALSE(notifier.registerNotification());
    notifier.unregisterNotification();
    EXPECT_TRUE(workers->calls().empty());
}

} // namespace
