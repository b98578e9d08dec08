/*
 * Tests drive YulWinServiceBase through ScriptedService, whose handlers record each call, and a
 * FakePlatform that records statuses and calls. Each transition (Start, Stop, Pause, Continue,
 * Shutdown) must run its handler once, report the expected states and log an ERROR or FATAL line
 * when the handler throws. Other tests cover the status fields and check points. runService must
 * run the dispatcher before registering the control handler, then route each control to its
 * handler. install and uninstall must call the platform steps in order and stop at a failing step.
 * Table cases build their own FakePlatform and LogRecorder, so calls, statuses and log lines do
 * not carry over between cases.
 */
#include "relay/yulwinservicebase.h"
#include "yulwinservicetestsupport.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace yul;
using yultest::FakePlatform;
using yultest::LogRecorder;

namespace {

// A service whose handlers record their calls and throw on request.
class ScriptedService : public YulWinServiceBase {
public:
    // By default the service accepts stop and shutdown but not pause. The name is always "Svc",
    // which shows up in the recorded platform calls, for example "runDispatcher Svc" and
    // "deleteService Svc".
    ScriptedService(std::shared_ptr<FakePlatform> platform, bool canStop = true, bool canShutdown = true,
                    bool canPause = false)
        : YulWinServiceBase("Svc", canStop, canShutdown, canPause, std::move(platform)) {}
    // Names the handler that throws runtime_error("boom"). The default empty value matches no
    // handler name.
    std::string throwIn;
    // Handler names in call order. Each name is recorded before any throw, so a failing handler
    // still appears here.
    std::vector<std::string> handled;

protected:
    void OnStart(int argc, char** argv) override {
        handle("OnStart");
        // Copies argv as strings so the dispatcher test can check what ServiceMain passed to
        // OnStart: just "Svc".
        startArgs.assign(argv, argv + argc);
    }
    void OnStop() override { handle("OnStop"); }
    void OnPause() override { handle("OnPause"); }
    void OnContinue() override { handle("OnContinue"); }
    void OnShutdown() override { handle("OnShutdown"); }

public:
    std::vector<std::string> startArgs;

private:
    // Records first and throws second. Reversing the order would drop failing handlers from
    // `handled` and break the single-handler check in the transition test.
    void handle(const std::string& name) {
        handled.push_back(name);
        if (throwIn == name)
            throw std::runtime_error("boom");
    }
};

// Shared platform and log recorder, used by tests that have a single case.
class ServiceBaseTest : public ::testing::Test {
protected:
    std::shared_ptr<FakePlatform> platform = std::make_shared<FakePlatform>();
    LogRecorder log;
};

} // namespace

// Each case starts the service in `initial`, runs one transition and compares the handlers run,
// the states reported and the ERROR/FATAL lines.
TEST_F(ServiceBaseTest, TransitionsReportTheirStatesAndLogFailures) {
    struct Case {
        const char* operation;
        bool fails;
        uint32_t initial;
        std::vector<uint32_t> reported;
        const char* logLine; // nullptr: nothing at ERROR or above
    };
    // A failed transition falls back to the state it began in. For example, a failing OnStop from
    // SERVICE_PAUSED reports STOP_PENDING, then PAUSED. The exceptions are a failing OnStart,
    // which ends STOPPED, and a failing OnShutdown, which reports nothing. Start, pause and
    // continue failures log FATAL; stop and shutdown failures log ERROR.
    const Case cases[] = {
        {"OnStart", false, SERVICE_START_PENDING, {SERVICE_START_PENDING, SERVICE_RUNNING}, nullptr},
        {"OnStart", true, SERVICE_START_PENDING, {SERVICE_START_PENDING, SERVICE_STOPPED},
         "FATAL Failed to initialize service:boom"},
        {"OnStop", false, SERVICE_RUNNING, {SERVICE_STOP_PENDING, SERVICE_STOPPED}, nullptr},
        {"OnStop", true, SERVICE_RUNNING, {SERVICE_STOP_PENDING, SERVICE_RUNNING}, "ERROR Failed to stop service:boom"},
        {"OnStop", true, SERVICE_PAUSED, {SERVICE_STOP_PENDING, SERVICE_PAUSED}, "ERROR Failed to stop service:boom"},
        {"OnPause", false, SERVICE_RUNNING, {SERVICE_PAUSE_PENDING, SERVICE_PAUSED}, nullptr},
        {"OnPause", true, SERVICE_RUNNING, {SERVICE_PAUSE_PENDING, SERVICE_RUNNING},
         "FATAL Failed to pause service:boom"},
        {"OnContinue", false, SERVICE_PAUSED, {SERVICE_CONTINUE_PENDING, SERVICE_RUNNING}, nullptr},
        {"OnContinue", true, SERVICE_PAUSED, {SERVICE_CONTINUE_PENDING, SERVICE_PAUSED},
         "FATAL Failed to resume service:boom"},
        {"OnShutdown", false, SERVICE_RUNNING, {SERVICE_STOPPED}, nullptr},
        {"OnShutdown", true, SERVICE_RUNNING, {}, "ERROR Failed to shutdown service:boom"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.operation) + (c.fails ? " failing" : ""));
        auto fake = std::make_shared<FakePlatform>();
        LogRecorder caseLog;
        ScriptedService service(fake);
        // Sets the starting state, then clears the status it reported, so only the transition's
        // own reports are compared.
        service.setServiceStatus(c.initial);
        fake->statuses.clear();
        if (c.fails)
            service.throwIn = c.operation;
        const std::string op = c.operation;
        // argv must be char**, so the name lives in a writable array rather than a string literal.
        char name[] = "Svc";
        char* argv[] = {name, nullptr};
        if (op == "OnStart")
            service.Start(1, argv);
        else if (op == "OnStop")
            service.Stop();
        else if (op == "OnPause")
            service.Pause();
        else if (op == "OnContinue")
            service.Continue();
        else
            service.Shutdown();
        // Exactly one handler runs, even when it throws.
        EXPECT_EQ(service.handled, std::vector<std::string>{op});
        EXPECT_EQ(fake->states(), c.reported);
        // Only lines beginning with ERROR or FATAL are compared; rfind(prefix, 0) == 0 is a prefix
        // test. Lower-level lines the base may write do not affect the result.
        std::vector<std::string> problems;
        for (const auto& line : caseLog.lines())
            if (line.rfind("ERROR", 0) == 0 || line.rfind("FATAL", 0) == 0)
                problems.push_back(line);
        EXPECT_EQ(problems, c.logLine ? std::vector<std::string>{c.logLine} : std::vector<std::string>{});
    }
}

// Start and Stop together report four statuses. Each one must carry the fixed fields and controls,
// and check points appear only in pending states.
TEST_F(ServiceBaseTest, StatusCarriesControlsAndCountsCheckPointsOnlyWhilePending) {
    ScriptedService service(platform, true, true, false);
    char name[] = "Svc";
    char* argv[] = {name, nullptr};
    service.Start(1, argv);
    service.Stop();
    // Each transition reports two statuses: its pending state, then its final state.
    ASSERT_EQ(platform->statuses.size(), 4u);
    for (const auto& s : platform->statuses) {
        EXPECT_EQ(s.serviceType, SERVICE_WIN32_OWN_PROCESS);
        // The accepted controls follow the constructor flags, not the current state.
        EXPECT_EQ(s.controlsAccepted, SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN);
        EXPECT_EQ(s.win32ExitCode, 0u);
        EXPECT_EQ(s.waitHint, 0u);
    }
    const auto& st = platform->statuses;
    // Settled states report check point 0. Pending states report a counter that keeps growing
    // across transitions instead of restarting.
    EXPECT_GT(st[0].checkPoint, 0u); // start pending
    EXPECT_EQ(st[1].checkPoint, 0u); // running
    EXPECT_GT(st[2].checkPoint, st[0].checkPoint); // stop pending: the counter went on
    EXPECT_EQ(st[3].checkPoint, 0u); // stopped

    // Neither stop nor shutdown is accepted here, so pause/continue is the only accepted control.
    ScriptedService pausable(platform, false, false, true);
    pausable.setServiceStatus(SERVICE_RUNNING);
    EXPECT_EQ(platform->statuses.back().controlsAccepted, SERVICE_ACCEPT_PAUSE_CONTINUE);
}

// Each case delivers one control through the fake dispatcher. INTERROGATE and the unknown code 200
// reach no handler beyond the OnStart that ServiceMain runs.
TEST_F(ServiceBaseTest, DispatcherRunsServiceMainAndRoutesControls) {
    struct Case {
        uint32_t control;
        std::vector<std::string> handled;
    };
    const Case cases[] = {
        {SERVICE_CONTROL_STOP, {"OnStart", "OnStop"}},
        {SERVICE_CONTROL_PAUSE, {"OnStart", "OnPause"}},
        {SERVICE_CONTROL_CONTINUE, {"OnStart", "OnContinue"}},
        {SERVICE_CONTROL_INTERROGATE, {"OnStart"}},
        {SERVICE_CONTROL_SHUTDOWN, {"OnStart", "OnShutdown"}},
        {200, {"OnStart"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.control);
        auto fake = std::make_shared<FakePlatform>();
        fake->controlsToSend = {c.control};
        LogRecorder caseLog;
        ScriptedService service(fake);
        // runService returns true when the dispatcher ran. The call list shows the handler is
        // registered only after the dispatcher has started ServiceMain.
        EXPECT_TRUE(YulWinServiceBase::runService(&service));
        EXPECT_EQ(service.handled, c.handled);
        EXPECT_EQ(service.startArgs, std::vector<std::string>{"Svc"});
        EXPECT_TRUE(caseLog.contains("DEBUG ServiceMain started"));
        EXPECT_EQ(fake->calls, (std::vector<std::string>{"runDispatcher Svc", "registerControlHandler Svc"}));
    }
}

// When registration fails, ServiceMain logs the error and returns without running OnStart or
// reporting any status. runService still returns true because the dispatcher itself succeeded.
TEST_F(ServiceBaseTest, ServiceMainGivesUpWhenTheHandlerCannotBeRegistered) {
    platform->registerError = kErrorServiceNotInProcess;
    ScriptedService service(platform);
    EXPECT_TRUE(YulWinServiceBase::runService(&service));
    // Error codes appear in the log as eight zero-padded hex digits.
    EXPECT_TRUE(log.contains("ERROR Failed to register service handler, error: 0000043b"));
    EXPECT_TRUE(service.handled.empty());
    EXPECT_TRUE(platform->statuses.empty());
}

// If the dispatcher cannot start, runService returns false, no handler runs, and the code stays
// readable through the static lastDispatcherError.
TEST_F(ServiceBaseTest, DispatcherFailureIsReportedWithItsError) {
    platform->dispatcherError = kErrorControllerConnect;
    ScriptedService service(platform);
    EXPECT_FALSE(YulWinServiceBase::runService(&service));
    EXPECT_EQ(YulWinServiceBase::lastDispatcherError(), kErrorControllerConnect);
    EXPECT_TRUE(service.handled.empty());
}

// install passes the service's own name plus the arguments to createService unchanged. The binary
// path is the one the platform reports for the running module.
TEST_F(ServiceBaseTest, InstallPassesTheIdentityToTheManager) {
    ScriptedService service(platform);
    ASSERT_TRUE(service.install("Display", SERVICE_DEMAND_START, {"dep1", "dep2"}, "acct", "pw"));
    const ServiceConfig& c = platform->created;
    EXPECT_EQ(c.name, "Svc");
    EXPECT_EQ(c.displayName, "Display");
    EXPECT_EQ(c.startType, SERVICE_DEMAND_START);
    EXPECT_EQ(c.binaryPath, "/opt/tandrel/bin/TandrelDocumentEditorService");
    EXPECT_EQ(c.dependencies, (std::vector<std::string>{"dep1", "dep2"}));
    EXPECT_EQ(c.account, "acct");
    EXPECT_EQ(c.password, "pw");
}

// A pointer to member chooses which FakePlatform error field to set, so one table covers each
// install step. The call list proves install stops at the failing step. For example, createError
// leaves three calls.
TEST_F(ServiceBaseTest, InstallFailuresAreLoggedAndStopTheInstall) {
    struct Case {
        uint32_t FakePlatform::*error;
        uint32_t code;
        const char* logLine;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {&FakePlatform::moduleError, 5, "ERROR Failed to get module name, error: 00000005", {"moduleFileName"}},
        {&FakePlatform::managerError, kErrorNoServiceManager, "ERROR Failed to open SCM, error: 00000429",
         {"moduleFileName", "openManager"}},
        {&FakePlatform::createError, kErrorServiceExists, "ERROR Failed to create service, error: 00000431",
         {"moduleFileName", "openManager", "createService"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.logLine);
        auto fake = std::make_shared<FakePlatform>();
        (*fake).*(c.error) = c.code;
        LogRecorder caseLog;
        ScriptedService service(fake);
        EXPECT_FALSE(service.install("Display", SERVICE_DEMAND_START, {}, "", ""));
        EXPECT_TRUE(caseLog.contains(c.logLine));
        EXPECT_EQ(fake->calls, c.calls);
    }
}

// Traced from the cases: after the stop request, uninstall sleeps 1000 ms, prints a dot and reads
// the state, repeating while the state is STOP_PENDING. Two pending reads and then STOPPED give
// three dots and 3000 ms. Any other state, or an unreadable one, ends in "failed to stop". A
// service that is not active gets no output and no wait.
TEST_F(ServiceBaseTest, UninstallStopsARunningServiceWithProgressThenDeletesIt) {
    struct Case {
        const char* name;
        uint32_t stopError;
        std::deque<uint32_t> states;
        const char* output;
        unsigned slept;
    };
    const Case cases[] = {
        {"not running", kErrorServiceNotActive, {}, "", 0},
        {"stops at once", 0, {SERVICE_STOPPED}, "Stopping Svc.\nSvc is stopped.\n", 1000},
        {"stops after two seconds", 0, {SERVICE_STOP_PENDING, SERVICE_STOP_PENDING, SERVICE_STOPPED},
         "Stopping Svc...\nSvc is stopped.\n", 3000},
        {"status unreadable", 0, {}, "Stopping Svc.\nSvc failed to stop.\n", 1000},
        {"keeps running", 0, {SERVICE_RUNNING}, "Stopping Svc.\nSvc failed to stop.\n", 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto fake = std::make_shared<FakePlatform>();
        fake->stopError = c.stopError;
        // States are handed out one per query. The "status unreadable" case supplies none.
        fake->queriedStates = c.states;
        ScriptedService service(fake);
        testing::internal::CaptureStdout();
        service.uninstall();
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.output);
        EXPECT_EQ(fake->slept, c.slept);
        ASSERT_FALSE(fake->calls.empty());
        // Deletion is the last call whatever the stop outcome.
        EXPECT_EQ(fake->calls.back(), "deleteService Svc");
    }
}

// Failures are logged but nothing is printed. A manager or open failure prevents deletion; a
// delete failure still leaves deleteService as the last call.
TEST_F(ServiceBaseTest, UninstallFailuresAreLogged) {
    struct Case {
        uint32_t FakePlatform::*error;
        uint32_t code;
        const char* logLine;
        bool deletes;
    };
    const Case cases[] = {
        {&FakePlatform::managerError, kErrorNoServiceManager, "ERROR Failed to open SCM, error: 00000429", false},
        {&FakePlatform::openError, kErrorServiceDoesNotExist, "ERROR Failed to open service, error: 00000424", false},
        {&FakePlatform::deleteError, kErrorAccessDenied, "ERROR Failed to delete service, error: 00000005", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.logLine);
        auto fake = std::make_shared<FakePlatform>();
        // The service is not active, so the stop phase prints nothing and cannot hide the logged
        // failure.
        fake->stopError = kErrorServiceNotActive;
        (*fake).*(c.error) = c.code;
        LogRecorder caseLog;
        ScriptedService service(fake);
        testing::internal::CaptureStdout();
        service.uninstall();
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_TRUE(caseLog.contains(c.logLine));
        EXPECT_EQ(fake->calls.back() == "deleteService Svc", c.deletes);
    }
}
