#pragma once
// The session notifier with a real controller whose relay client only records
// what it is told; the main thread is the user-interface thread, as in the agent.

// The window library first: its message names are macros once the Windows
// headers (which Boost.Asio brings) are in.
#include "win/ui/application.h"

#include "agent/tests/controllertestsupport.h"
#include "agent/tests/recordinguinotification.h"
#include "agent/yulipccontroller.h"
#include "common/tests/scopeddatafolder.h"
#include "common/tests/scratchfolder.h"

#include <boost/asio/post.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

namespace notifiertest {

using namespace std::chrono_literals;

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
        m_dataFolder = std::make_unique<yul::test::ScopedDataFolder>(m_folder.path());
        workers = std::make_shared<RelayRecorder>();
        controller = std::make_unique<yul::YulIpcController>(workers);
        ASSERT_TRUE(controller->init());
    }
    void TearDown() override
    {
        controller.reset();
        m_dataFolder.reset();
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
    yul::test::TempFolder m_folder{"notifier-test"};
    std::unique_ptr<yul::test::ScopedDataFolder> m_dataFolder;
};

} // namespace notifiertest
