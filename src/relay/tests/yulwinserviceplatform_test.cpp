/*
 * Tests run YulWinService on the Linux platform inside a scratch directory. The directory holds a
 * unit directory, a run directory whose presence stands for a running systemd, and a shell script
 * used as systemctl: it appends its arguments to "calls", answers is-active from a "states" file
 * and exits daemon-reload with the code in "reload-status". Install writes a unit file and
 * reloads. Remove stops an active unit while polling, deletes the file and reloads. Signal tests
 * run runService on a thread with a GatedCore whose start can block, send SIGTERM or SIGINT, and
 * read the READY/STOPPING datagrams that NotifyListener receives.
 */
#include "relay/yulwinservice.h"
#include "relay/yulwinserviceplatform_linux.h"
#include "yulwinservicetestsupport.h"

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <fstream>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

using namespace yul;
using yultest::LogRecorder;
namespace fs = boost::filesystem;

namespace {

// The unit file is this name plus ".service".
const char* const kName = "TandrelDocumentEditorService";

std::string readFile(const fs::path& path) {
    std::ifstream in(path.string(), std::ios::binary);
    // A file that cannot be opened reads as an empty string, because both iterators are then at
    // end.
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The Linux platform without the real waits.
class QuickPlatform : public YulWinServicePlatformLinux {
public:
    using YulWinServicePlatformLinux::YulWinServicePlatformLinux;
    // Skips the waits so remove's polling runs without real delays.
    void sleepMilliseconds(unsigned) override {}
};

// A scratch systemd: a unit directory, a "systemd is running" marker and a
// systemctl stand-in that logs its arguments and answers is-active from a list.
class SystemdPlatformTest : public ::testing::Test {
protected:
    void SetUp() override {
        // unique_path fills each % with a random hex digit, giving every test its own directory.
        dir = fs::temp_directory_path() / fs::unique_path("service-%%%%%%");
        fs::create_directories(dir / "units");
        fs::create_directories(dir / "run");
        // is-active prints the first state and drops it only while more than one line remains, so
        // the last state repeats forever. It exits 0 only for "active". daemon-reload exits with
        // the number in reload-status, or 0 when that file is missing.
        std::ofstream(dir / "systemctl") << "#!/bin/sh\n"
                                            "d='" << dir.string() << "'\n"
                                            "echo \"$*\" >> \"$d/calls\"\n"
                                            "case \"$1\" in\n"
                                            "is-active)\n"
                                            "  s=$(head -n 1 \"$d/states\")\n"
                                            "  [ \"$(wc -l < \"$d/states\")\" -gt 1 ] && sed -i 1d \"$d/states\"\n"
                                            "  echo \"$s\"; [ \"$s\" = active ] ;;\n"
                                            "daemon-reload) exit $(cat \"$d/reload-status\" 2>/dev/null || echo 0) ;;\n"
                                            "esac\n";
        // owner_all includes the execute bit the platform needs to run the script.
        fs::permissions(dir / "systemctl", fs::owner_all);
        // Defaults to inactive, so removing a freshly installed service skips the stop.
        setStates({"inactive"});
    }
    void TearDown() override { fs::remove_all(dir); }

    // The fields are, in order: unit directory, systemd marker directory (one that does not exist
    // when systemd is "off"), and the systemctl command.
    YulWinServicePlatformLinux::Paths paths(bool systemdRunning = true) const {
        return {dir / "units", systemdRunning ? dir / "run" : dir / "no-systemd", (dir / "systemctl").string()};
    }
    std::shared_ptr<QuickPlatform> platform(bool systemdRunning = true) const {
        return std::make_shared<QuickPlatform>(paths(systemdRunning));
    }
    void setStates(const std::vector<std::string>& states) {
        std::ofstream out((dir / "states").string());
        for (const auto& s : states)
            out << s << "\n";
    }
    std::string calls() const { return readFile(dir / "calls"); }
    fs::path unit() const { return dir / "units" / "TandrelDocumentEditorService.service"; }
    // Builds a two-entry argv as main would pass it. &opt[0] supplies the writable char* that argv
    // requires.
    int runCommand(YulWinService& service, const char* option) {
        char program[] = "TandrelDocumentEditorService";
        std::string opt = option;
        char* argv[] = {program, &opt[0], nullptr};
        return service.processCommandLine(2, argv);
    }
    // Factory with no core. Install and remove never start the service, so they need none.
    static std::unique_ptr<IYulWinServiceRelayCore> noCore() { return nullptr; }

    fs::path dir;
    LogRecorder log;
};

} // namespace

// With no systemd, install and remove each log the open-SCM error once and still return 0. No unit
// is written and systemctl never runs.
TEST_F(SystemdPlatformTest, WithoutSystemdInstallAndRemoveOnlyLogAnError) {
    YulWinService service(noCore, platform(false));
    testing::internal::CaptureStdout();
    EXPECT_EQ(runCommand(service, "-install"), 0);
    EXPECT_EQ(runCommand(service, "-remove"), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    auto lines = log.lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "ERROR Failed to open SCM, error: 00000429"), 2);
    EXPECT_FALSE(fs::exists(unit()));
    EXPECT_FALSE(fs::exists(dir / "calls"));
}

// ExecStart holds the quoted path of the running test binary. Install only reloads and does not
// enable the unit. A second install, spelled "/INSTALL", is refused with the create error and does
// not reload again.
TEST_F(SystemdPlatformTest, InstallWritesADemandStartUnitAndRefusesASecondOne) {
    YulWinService service(noCore, platform());
    EXPECT_EQ(runCommand(service, "-install"), 0);
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    EXPECT_EQ(readFile(unit()), "[Unit]\nDescription=Tandrel Document Editor Service\n\n"
                                "[Service]\nType=notify\nExecStart=\"" + self + "\"\n"
                                "User=tandrel-relay\nNoNewPrivileges=yes\nProtectSystem=strict\nProtectHome=yes\n"
                                "PrivateTmp=yes\nRestart=on-failure\nLimitNOFILE=65536\n\n"
                                "[Install]\nWantedBy=multi-user.target\n");
    EXPECT_EQ(calls(), "daemon-reload\n"); // reloaded, not enabled

    EXPECT_EQ(runCommand(service, "/INSTALL"), 0);
    EXPECT_TRUE(log.contains("ERROR Failed to create service, error: 00000431"));
    EXPECT_EQ(calls(), "daemon-reload\n");
}

// The expected text shows the escaping. % becomes %% and $ becomes $$. Quotes and backslashes
// inside ExecStart get a backslash. A newline in the description becomes a space. "dbus" gains
// ".service" while a name with a dot stays as is. Each dependency yields both Requires and After.
TEST_F(SystemdPlatformTest, UnitTextQuotesThePathAndEscapesSpecifiers) {
    ServiceConfig config;
    config.displayName = "100% \"Editor\"\nsecond line";
    config.binaryPath = "/opt/my dir/a\"b\\c$HOME%n";
    config.dependencies = {"network-online.target", "dbus"};
    config.account = "relay";
    EXPECT_EQ(YulWinServicePlatformLinux::unitText(config),
              "[Unit]\nDescription=100%% \"Editor\" second line\n"
              "Requires=network-online.target\nAfter=network-online.target\n"
              "Requires=dbus.service\nAfter=dbus.service\n\n"
              "[Service]\nType=notify\nExecStart=\"/opt/my dir/a\\\"b\\\\c$$HOME%%n\"\nUser=relay\n"
              "NoNewPrivileges=yes\nProtectSystem=strict\nProtectHome=yes\nPrivateTmp=yes\n"
              "Restart=on-failure\nLimitNOFILE=65536\n\n"
              "[Install]\nWantedBy=multi-user.target\n");
}

// When daemon-reload exits 1, createService returns kErrorManagerCommand and removes the unit it
// just wrote.
TEST_F(SystemdPlatformTest, FailedReloadWithdrawsTheUnit) {
    std::ofstream(dir / "reload-status") << "1";
    auto p = platform();
    ServiceConfig config;
    config.name = kName;
    config.binaryPath = "/bin/true";
    EXPECT_EQ(p->createService(config), kErrorManagerCommand);
    EXPECT_FALSE(fs::exists(unit()));
}

// Trace: the first is-active reads "active", so stop --no-block follows. Three polls then read
// deactivating, deactivating, inactive, giving three dots. Once the unit is deleted, a reload
// follows.
TEST_F(SystemdPlatformTest, RemoveStopsARunningServiceShowingProgressThenDeletesTheUnit) {
    YulWinService service(noCore, platform());
    ASSERT_EQ(runCommand(service, "-install"), 0);
    // Drops install's calls so only remove's calls are compared.
    fs::remove(dir / "calls");
    setStates({"active", "deactivating", "deactivating", "inactive"});
    testing::internal::CaptureStdout();
    EXPECT_EQ(runCommand(service, "-remove"), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Stopping TandrelDocumentEditorService...\nTandrelDocumentEditorService is stopped.\n");
    EXPECT_EQ(calls(), "is-active TandrelDocumentEditorService.service\n"
                       "stop --no-block TandrelDocumentEditorService.service\n"
                       "is-active TandrelDocumentEditorService.service\n"
                       "is-active TandrelDocumentEditorService.service\n"
                       "is-active TandrelDocumentEditorService.service\n"
                       "daemon-reload\n");
    EXPECT_FALSE(fs::exists(unit()));
}

// An inactive unit is deleted with no stop and no output. A second remove finds no unit, logs the
// open error and still returns 0.
TEST_F(SystemdPlatformTest, RemovingAStoppedServiceOnlyDeletesIt) {
    YulWinService service(noCore, platform());
    ASSERT_EQ(runCommand(service, "-install"), 0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(runCommand(service, "-remove"), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(calls().find("stop"), std::string::npos);
    EXPECT_FALSE(fs::exists(unit()));

    EXPECT_EQ(runCommand(service, "-remove"), 0); // nothing left to remove
    EXPECT_TRUE(log.contains("ERROR Failed to open service, error: 00000424"));
}

namespace {

// Collects the datagrams a service sends to $NOTIFY_SOCKET.
class NotifyListener {
public:
    // Binds a datagram socket at a unique path and points NOTIFY_SOCKET at it for the whole
    // process. The 200 ms receive timeout lets received() end once the queue is empty.
    NotifyListener() {
        m_path = (fs::temp_directory_path() / fs::unique_path("notify-%%%%%%.sock")).string();
        m_fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The last byte of the zero-initialised address is never overwritten, so the path stays
        // terminated.
        std::strncpy(address.sun_path, m_path.c_str(), sizeof address.sun_path - 1);
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        timeval timeout{0, 200000};
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        ::setenv("NOTIFY_SOCKET", m_path.c_str(), 1);
    }
    ~NotifyListener() {
        ::unsetenv("NOTIFY_SOCKET");
        ::close(m_fd);
        ::unlink(m_path.c_str());
    }
    // Drains datagrams until recv times out or fails, one string per datagram.
    std::vector<std::string> received() {
        std::vector<std::string> out;
        char buffer[256];
        ssize_t n;
        while ((n = ::recv(m_fd, buffer, sizeof buffer, 0)) > 0)
            out.emplace_back(buffer, static_cast<size_t>(n));
        return out;
    }

private:
    std::string m_path;
    int m_fd = -1;
};

// A relay core whose start can be held back, to send signals while the service starts.
struct GatedCore : IYulWinServiceRelayCore {
    // State shared by the test thread and each core. Clearing `open` holds start back; `succeeds`
    // sets start's result; the counters let the test wait on progress and teardown.
    struct Gate {
        std::mutex mutex;
        std::condition_variable cv;
        bool open = true;
        bool succeeds = true;
        std::atomic<int> started{0}, destroyed{0};
    };
    explicit GatedCore(Gate& g) : gate(g) {}
    ~GatedCore() override { ++gate.destroyed; }
    bool start() override {
        ++gate.started;
        std::unique_lock<std::mutex> lock(gate.mutex);
        // Waits under the mutex. The test must change `open` under the same mutex and then notify,
        // or the wakeup can be missed.
        gate.cv.wait(lock, [this] { return gate.open; });
        return gate.succeeds;
    }
    Gate& gate;
};

// Polls up to 500 times at 10 ms, about five seconds, then checks once more so a late success
// still counts.
template <typename Predicate> bool waitFor(Predicate done) {
    for (int i = 0; i < 500 && !done(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return done();
}

} // namespace

// runService blocks on its thread until the service is RUNNING and then stays blocked. SIGTERM
// makes it return true after destroying the core once and sending READY=1, then STOPPING=1.
TEST_F(SystemdPlatformTest, TerminationSignalStopsTheRunningServiceAndSystemdIsTold) {
    NotifyListener notify;
    GatedCore::Gate gate;
    YulWinService service([&gate] { return std::make_unique<GatedCore>(gate); }, platform());
    std::atomic<bool> ran{false}, returned{false};
    std::thread dispatcher([&] {
        ran = YulWinServiceBase::runService(&service);
        returned = true;
    });
    ASSERT_TRUE(waitFor([&] { return service.status().currentState == SERVICE_RUNNING; }));
    EXPECT_FALSE(returned);
    ::kill(::getpid(), SIGTERM);
    dispatcher.join();
    EXPECT_TRUE(ran);
    EXPECT_EQ(gate.destroyed, 1);
    EXPECT_EQ(service.status().currentState, SERVICE_STOPPED);
    EXPECT_EQ(notify.received(), (std::vector<std::string>{"READY=1", "STOPPING=1"}));
    EXPECT_TRUE(log.contains("DEBUG ServiceMain started"));

    // The handlers are put back: the next dispatcher can install its own.
    std::thread again([&] { ran = YulWinServiceBase::runService(&service); });
    // Requiring started == 2 shows that the second run built and started a fresh core, not that a
    // stale state matched.
    ASSERT_TRUE(waitFor([&] { return gate.started == 2 && service.status().currentState == SERVICE_RUNNING; }));
    ::kill(::getpid(), SIGINT);
    again.join();
    EXPECT_TRUE(ran);
    EXPECT_EQ(gate.destroyed, 2);
}

// SIGTERM arrives while start is blocked on the gate. The core must survive until start finishes;
// the stop then completes as usual.
TEST_F(SystemdPlatformTest, StopSignalDuringStartWaitsUntilTheServiceRuns) {
    NotifyListener notify;
    GatedCore::Gate gate;
    gate.open = false;
    YulWinService service([&gate] { return std::make_unique<GatedCore>(gate); }, platform());
    std::thread dispatcher([&] { YulWinServiceBase::runService(&service); });
    ASSERT_TRUE(waitFor([&] { return gate.started == 1; }));
    ::kill(::getpid(), SIGTERM);
    // Gives a premature teardown time to show up in `destroyed`.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(gate.destroyed, 0); // the core is not torn down under a running start
    {
        std::lock_guard<std::mutex> lock(gate.mutex);
        gate.open = true;
    }
    gate.cv.notify_all();
    dispatcher.join();
    EXPECT_EQ(gate.destroyed, 1);
    EXPECT_EQ(notify.received(), (std::vector<std::string>{"READY=1", "STOPPING=1"}));
}

// When start returns false, runService still returns true, the state ends STOPPED, FATAL is logged
// and systemd is sent nothing.
TEST_F(SystemdPlatformTest, DispatcherReturnsWhenTheServiceFailsToStart) {
    NotifyListener notify;
    GatedCore::Gate gate;
    gate.succeeds = false;
    YulWinService service([&gate] { return std::make_unique<GatedCore>(gate); }, platform());
    EXPECT_TRUE(YulWinServiceBase::runService(&service));
    EXPECT_EQ(service.status().currentState, SERVICE_STOPPED);
    EXPECT_TRUE(log.contains("FATAL Failed to initialize service:IPC thread init failure"));
    EXPECT_TRUE(notify.received().empty());
}

// Outside a running dispatcher, registration is refused with kErrorServiceNotInProcess.
TEST_F(SystemdPlatformTest, ControlHandlerRegistersOnlyForTheDispatchedService) {
    QuickPlatform p(paths());
    EXPECT_EQ(p.registerControlHandler(kName, &YulWinServiceBase::ServiceCtrlHandler), kErrorServiceNotInProcess);
}
