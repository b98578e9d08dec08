/*
 * Tests YulWinService against a FakePlatform that records each platform call and a FakeCore whose
 * creations, starts and destructions land in shared counters. It covers the core's life across
 * Start, Stop, Shutdown and destruction, failed core starts, command-line parsing into install,
 * remove or dispatch, and a failing dispatcher.
 */
#include "relay/yulwinservice.h"
#include "yulwinservicetestsupport.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace yul;
using yultest::FakePlatform;
using yultest::LogRecorder;

namespace {

// Shared by reference with every FakeCore, so counts outlive the cores; start picks how the next
// start() behaves.
struct CoreCounters {
    int created = 0;
    int started = 0;
    int destroyed = 0;
    enum class Start { Succeeds, ReturnsFalse, Throws } start = Start::Succeeds;
};

class FakeCore : public IYulWinServiceRelayCore {
public:
    explicit FakeCore(CoreCounters& counters) : m_counters(counters) { ++m_counters.created; }
    ~FakeCore() override { ++m_counters.destroyed; }
    bool start() override {
        ++m_counters.started;
        // The exception text becomes the tail of the expected FATAL log line.
        if (m_counters.start == CoreCounters::Start::Throws)
            throw std::runtime_error("no thread");
        return m_counters.start == CoreCounters::Start::Succeeds;
    }

private:
    CoreCounters& m_counters;
};

class RelayServiceTest : public ::testing::Test {
protected:
    std::unique_ptr<YulWinService> makeService() {
        // The platform pointer is read when the service is made, so a test replacing platform must
        // do so before makeService.
        return std::make_unique<YulWinService>([this]() { return std::make_unique<FakeCore>(counters); }, platform);
    }
    // Passes argc 1 with only the service name.
    void start(YulWinService& service) {
        char name[] = "TandrelDocumentEditorService";
        char* argv[] = {name, nullptr};
        service.Start(1, argv);
    }
    CoreCounters counters;
    std::shared_ptr<FakePlatform> platform = std::make_shared<FakePlatform>();
    LogRecorder log;
};

} // namespace

TEST_F(RelayServiceTest, StartCreatesTheRelayCoreOnceAndStopDestroysIt) {
    auto service = makeService();
    EXPECT_EQ(counters.created, 0);
    start(*service);
    start(*service); // a second start keeps the running core
    EXPECT_EQ(counters.created, 1);
    EXPECT_EQ(counters.started, 1);
    EXPECT_EQ(service->status().currentState, SERVICE_RUNNING);
    service->Stop();
    EXPECT_EQ(counters.destroyed, 1);
    EXPECT_FALSE(service->hasRelayCore());
    EXPECT_EQ(service->status().currentState, SERVICE_STOPPED);
    // After a stop the service still advertises the stop and shutdown controls.
    EXPECT_EQ(service->status().controlsAccepted, SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN);

    start(*service); // started again after a stop: a fresh core
    EXPECT_EQ(counters.created, 2);
    service.reset(); // the destructor takes the remaining core down
    EXPECT_EQ(counters.destroyed, 2);
}

TEST_F(RelayServiceTest, RelayCoreThatCannotStartStopsTheService) {
    struct Case {
        CoreCounters::Start start;
        const char* logLine;
    };
    // A false start logs a fixed reason, while a throwing one logs the exception's message.
    const Case cases[] = {
        {CoreCounters::Start::ReturnsFalse, "FATAL Failed to initialize service:IPC thread init failure"},
        {CoreCounters::Start::Throws, "FATAL Failed to initialize service:no thread"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.logLine);
        // Counters are reset per case so created, started and destroyed start from zero.
        counters = CoreCounters();
        counters.start = c.start;
        auto service = makeService();
        start(*service);
        EXPECT_EQ(service->status().currentState, SERVICE_STOPPED);
        EXPECT_TRUE(log.contains(c.logLine));
        EXPECT_FALSE(service->hasRelayCore());

        // Run as the program: it ends with a failure, so the service manager restarts it.
        auto program = makeService();
        char name[] = "TandrelDocumentEditorService";
        char* argv[] = {name, nullptr};
        // Stdout is captured to keep the usage text out of the test output; the program run must
        // return 1.
        testing::internal::CaptureStdout();
        EXPECT_EQ(program->processCommandLine(1, argv), 1);
        testing::internal::GetCapturedStdout();
    }
}

TEST_F(RelayServiceTest, ShutdownLeavesTheRelayCoreToTheProcess) {
    auto service = makeService();
    start(*service);
    // Shutdown reports the stopped state but leaves the core alive.
    service->Shutdown();
    EXPECT_EQ(service->status().currentState, SERVICE_STOPPED);
    EXPECT_TRUE(service->hasRelayCore());
    EXPECT_EQ(counters.destroyed, 0);
}

TEST_F(RelayServiceTest, CommandLineInstallsRemovesOrRunsTheService) {
    const std::string usage = "Parameters:\n -install  to install the service.\n -remove   to remove the service.\n";
    // Install reads the module file name, opens the manager and creates the service, in that
    // order.
    const std::vector<std::string> install{"moduleFileName", "openManager", "createService"};
    // Remove tries to stop the service before deleting it.
    const std::vector<std::string> remove{"openManager", "openService TandrelDocumentEditorService",
                                          "controlStop TandrelDocumentEditorService",
                                          "deleteService TandrelDocumentEditorService"};
    const std::vector<std::string> dispatch{"runDispatcher TandrelDocumentEditorService",
                                            "registerControlHandler TandrelDocumentEditorService"};
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> calls;
        std::string output;
    };
    // Options match with '-' or '/' in any case and ignore later words. An unknown option such as
    // -installx, a lone '/' and -help do nothing and print nothing, while a bare word or no
    // argument runs the dispatcher and prints the usage.
    const Case cases[] = {
        {{"-install"}, install, ""},
        {{"/INSTALL"}, install, ""},
        {{"-InStAlL", "ignored"}, install, ""},
        {{"-remove"}, remove, ""},
        {{"/Remove"}, remove, ""},
        {{"-help"}, {}, ""},
        {{"/"}, {}, ""},
        {{"-installx"}, {}, ""},
        {{"install"}, dispatch, usage},
        {{}, dispatch, usage},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.empty() ? std::string("(none)") : c.args[0]);
        // A fresh platform per case keeps the call list empty. The stop error makes the remove
        // path see a service that isn't running, and it must still delete it.
        platform = std::make_shared<FakePlatform>();
        platform->stopError = kErrorServiceNotActive;
        auto service = makeService();
        // argv[0] is the program name, so options start at argv[1].
        std::vector<std::string> words{"TandrelDocumentEditorService"};
        words.insert(words.end(), c.args.begin(), c.args.end());
        std::vector<char*> argv;
        for (auto& w : words)
            argv.push_back(&w[0]);
        argv.push_back(nullptr);
        testing::internal::CaptureStdout();
        // Every case, including the options that do nothing, must exit with 0.
        EXPECT_EQ(service->processCommandLine(static_cast<int>(words.size()), argv.data()), 0);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.output);
        EXPECT_EQ(platform->calls, c.calls);
        if (c.calls == install) {
            EXPECT_EQ(platform->created.name, "TandrelDocumentEditorService");
            EXPECT_EQ(platform->created.displayName, "Tandrel Document Editor Service");
            EXPECT_EQ(platform->created.startType, SERVICE_DEMAND_START);
            EXPECT_TRUE(platform->created.dependencies.empty());
            EXPECT_EQ(platform->created.account, "");
            EXPECT_EQ(platform->created.password, "");
        }
    }
}

TEST_F(RelayServiceTest, DispatcherFailurePrintsUsageAndTheErrorAndStillExitsZero) {
    platform->dispatcherError = kErrorControllerConnect;
    auto service = makeService();
    char program[] = "TandrelDocumentEditorService";
    char* argv[] = {program, nullptr};
    testing::internal::CaptureStdout();
    EXPECT_EQ(service->processCommandLine(1, argv), 0);
    // The error line follows the usage and shows the error code as eight hex digits.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Parameters:\n -install  to install the service.\n -remove   to remove the service.\n"
              "Service failed to run w/err 0x00000427\n");
    // A failed dispatcher never starts the service, so no core is made.
    EXPECT_EQ(counters.created, 0);
}
