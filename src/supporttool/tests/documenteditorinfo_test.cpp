#include "supporttool/documenteditorinfo.h"
#include "common/deployment.h"
#include "supporttool/documenteditorprobe_linux.h"
#include "supporttestsupport.h"

#include <boost/algorithm/string/replace.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <map>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>

namespace fs = boost::filesystem;
using namespace yul;
using namespace yul::test;
typedef IDocumentEditorProbe::ProcessEntry Process;

namespace {

const std::string kClientSection = std::string("[") + DocumentEditorInfo::kClientKey + "]\n";
const std::string kServerSection = std::string("[") + DocumentEditorInfo::kServerEditionKey + "]\n";
const std::string kOlderSection = std::string("[") + DocumentEditorInfo::kOlderKey + "]\n";
// Whatever the deployment names; the default is a name that never resolves.
std::string relayHost() { return Deployment::instance().relayHostName; }

class FakeProbe : public IDocumentEditorProbe {
public:
    std::vector<Process> findProcesses(const std::string& programName) override {
        askedProgram = programName;
        return processes;
    }
    std::vector<uint16_t> listeningPorts(int pid) override { return ports[pid]; }
    bool queryService(const std::string& serviceName, int& state, int& pid) override {
        askedService = serviceName;
        if (!serviceKnown)
            return false;
        state = serviceState;
        pid = servicePid;
        return true;
    }
    std::string resolveAddress(const std::string& hostName) override {
        askedHost = hostName;
        return address;
    }

    std::vector<Process> processes;
    std::map<int, std::vector<uint16_t>> ports;
    bool serviceKnown = false;
    int serviceState = 0;
    int servicePid = 0;
    std::string address;
    std::string askedProgram, askedService, askedHost;
};

// A machine with its settings files, data folder and home in a scratch folder.
class InstallationTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : {"TANDREL_SYSCONF_DIR", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "HOME"}) {
            const char* value = std::getenv(name);
            m_saved.emplace_back(name, value ? std::make_unique<std::string>(value) : nullptr);
        }
        fs::create_directories(root() / "etc");
        fs::create_directories(root() / "config" / "tandrel");
        fs::create_directories(root() / "data");
        fs::create_directories(root() / "home");
        setenv("TANDREL_SYSCONF_DIR", (root() / "etc").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (root() / "config").c_str(), 1);
        setenv("XDG_DATA_HOME", (root() / "data").c_str(), 1);
        setenv("HOME", (root() / "home").c_str(), 1);
        fs::create_directories(root() / "opt");
        writeFile(program(), "");
    }
    void TearDown() override {
        for (const auto& saved : m_saved) {
            if (saved.second)
                setenv(saved.first.c_str(), saved.second->c_str(), 1);
            else
                unsetenv(saved.first.c_str());
        }
    }
    const fs::path& root() const { return m_scratch.path(); }
    fs::path program() const { return root() / "opt" / "TandrelDocumentEditorClient"; }
    fs::path logFile() const { return root() / "data" / "TandrelDocumentEditor" / "logs" / "kiv_client.log"; }
    void setMachineSettings(const std::string& text) { writeFile(root() / "etc" / "registry.ini", expand(text)); }
    void setUserSettings(const std::string& text) { writeFile(root() / "config" / "tandrel" / "registry.ini", expand(text)); }
    void writeLog(const std::string& text) {
        fs::create_directories(logFile().parent_path());
        writeFile(logFile(), text);
    }
    std::string expand(std::string text) const {
        boost::replace_all(text, "{program}", program().string());
        boost::replace_all(text, "{log}", logFile().string());
        boost::replace_all(text, "{home}", (root() / "home").string());
        return text;
    }

    ScratchFolder m_scratch;
    std::vector<std::pair<std::string, std::unique_ptr<std::string>>> m_saved;
};

} // namespace

TEST_F(InstallationTest, SectionAndDetailedReportForEachKindOfInstallation) {
    struct Case {
        const char* name;
        std::string machine;
        std::string user;
        bool agentProgramInHome;
        std::function<void(FakeProbe&)> system;
        std::string text;
        std::string report;
    };
    const std::string head = "# Document Editor\r\n";
    const std::string failed = "Doceditor resolve result: failed to resolve\r\n";
    const Case cases[] = {
        {"per user, nothing running", "", kClientSection + "Version=3.9.87\nPath={program}\n", false, nullptr,
         "version:3.9.87 (PerUser) (not launched)\r\n" + relayHost() + " resolve to:failed to resolve",
         head + "Version:\t3.9.87 (PerUser)\r\nPath:\t{program}\r\nLogs:\t\r\nStatus:\t not launched\r\n" + failed},
        {"per machine behind a user key whose path is gone, worker and watchdog running",
         kClientSection + "Version=3.9.80\nPath={program}\n", kClientSection + "Version=1.0\nPath=/gone/nowhere\n",
         false,
         [](FakeProbe& p) {
             p.processes = {{300, 1}, {301, 300}};
             p.ports = {{301, {41000, 41001}}, {300, {42000}}};
             p.address = "10.1.2.3";
         },
         "version:3.9.80 (PerMachine) (launched)\r\n" + relayHost() + " resolve to:10.1.2.3",
         head + "Version:\t3.9.80 (PerMachine)\r\nPath:\t{program}\r\nLogs:\t{log}\r\nStatus:\tlaunched\r\n"
                "\tWPID:\t300\r\n\tDEPID:\t301\r\n\tPort:\t41000\r\nDoceditor resolve result: 10.1.2.3\r\n"},
        {"server edition whose service is not installed", kServerSection + "Version=3.9.87\nPath={program}\n", "",
         false, [](FakeProbe& p) { p.processes = {{500, 1}, {600, 1}}; },
         "version:3.9.87 (Server Edition) (launched)\r\n" + relayHost() + " resolve to:failed to resolve",
         head + "Version:\t3.9.87 (Server Edition)\r\nPath:\t{program}\r\nLogs:\t{log}\r\nDocument Editor Service\r\n"
                "State:\tThe service in unknown state\r\nPid:\t0\r\nPorts:\t\r\nDocument Editor Clients\r\n"
                "Pids:\t500, 600\r\n" + failed},
        {"server edition with the relay running", kServerSection + "Version=3.9.87\nPath={program}\n", "", false,
         [](FakeProbe& p) {
             p.serviceKnown = true;
             p.serviceState = 4;
             p.servicePid = 77;
             p.ports = {{77, {22112, 23112}}};
         },
         "version:3.9.87 (Server Edition) (not launched)\r\n" + relayHost() + " resolve to:failed to resolve",
         head + "Version:\t3.9.87 (Server Edition)\r\nPath:\t{program}\r\nLogs:\t{log}\r\nDocument Editor Service\r\n"
                "State:\tThe service is running\r\nPid:\t77\r\nPorts:\t22112, 23112\r\nDocument Editor Clients\r\n"
                "Pids:\t\r\n" + failed},
        {"older key with only Uninstall and an unchecked Path", "",
         kOlderSection + "Uninstall=2.0.1\nPath=/old/place\n", false, nullptr,
         "version:2.0.1 (PerUser) (not launched)\r\n" + relayHost() + " resolve to:failed to resolve",
         head + "Version:\t2.0.1 (PerUser)\r\nPath:\t/old/place\r\nLogs:\t\r\nStatus:\t not launched\r\n" + failed},
        {"older key without Path, program in the user's bin folder", "", kOlderSection + "Version=2.5\n", true,
         nullptr, "version:2.5 (PerUser) (not launched)\r\n" + relayHost() + " resolve to:failed to resolve",
         head + "Version:\t2.5 (PerUser)\r\nPath:\t{home}/.local/bin/TandrelDocumentEditorClient\r\nLogs:\t\r\n"
                "Status:\t not launched\r\n" + failed},
        {"older key without Path or program", "", kOlderSection + "Version=2.5\n", false, nullptr, "not found",
         "Tandrel Document Editor not found!"},
        {"nothing installed, agents running anyway", "", "", false,
         [](FakeProbe& p) { p.processes = {{1, 0}}; }, "not found", "Tandrel Document Editor not found!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setMachineSettings(c.machine);
        setUserSettings(c.user);
        const bool withLog = c.report.find("{log}") != std::string::npos;
        if (withLog)
            writeLog("log line\n");
        else
            fs::remove(logFile());
        fs::remove_all(root() / "home" / ".local");
        if (c.agentProgramInHome) {
            fs::create_directories(root() / "home" / ".local" / "bin");
            writeFile(root() / "home" / ".local" / "bin" / "TandrelDocumentEditorClient", "");
        }
        auto* probe = new FakeProbe;
        if (c.system)
            c.system(*probe);
        DocumentEditorInfo info{std::unique_ptr<IDocumentEditorProbe>(probe)};
        EXPECT_EQ(info.text(), "not found") << "nothing before collect";
        EXPECT_TRUE(info.collect());
        EXPECT_EQ(info.text(), expand(c.text));
        EXPECT_EQ(info.detailedReport(), expand(c.report));
        EXPECT_EQ(probe->askedHost, relayHost());
    }
}

TEST_F(InstallationTest, WorkerAndWatchdogFollowTheParentRelation) {
    struct Case {
        const char* name;
        std::vector<Process> processes;
        std::map<int, std::vector<uint16_t>> ports;
        int watchdog, worker, port;
    };
    const Case cases[] = {
        {"second is the child of the first", {{10, 1}, {11, 10}}, {{11, {5000}}, {10, {5001}}}, 10, 11, 5000},
        {"first is the child of the second", {{10, 11}, {11, 1}}, {{11, {6000}}}, 11, 10, 6000},
        {"unrelated: the first is taken as the worker", {{10, 1}, {11, 2}}, {}, 11, 10, 0},
        {"three agents", {{10, 1}, {11, 10}, {12, 10}}, {{11, {7000}}}, 0, 0, 0},
        {"one agent", {{10, 1}}, {{10, {7000}}}, 0, 0, 0},
    };
    setUserSettings(kClientSection + "Version=3.9.87\nPath={program}\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto* probe = new FakeProbe;
        probe->processes = c.processes;
        probe->ports = c.ports;
        DocumentEditorInfo info{std::unique_ptr<IDocumentEditorProbe>(probe)};
        info.collect();
        EXPECT_EQ(probe->askedProgram, "TandrelDocumentEditorClient");
        std::string report = info.detailedReport();
        EXPECT_NE(report.find("Status:\tlaunched\r\n\tWPID:\t" + std::to_string(c.watchdog) + "\r\n\tDEPID:\t" +
                              std::to_string(c.worker) + "\r\n\tPort:\t" + std::to_string(c.port) + "\r\n"),
                  std::string::npos)
            << report;
    }
}

TEST_F(InstallationTest, DumpWritesTheReportAndCopiesTheAgentLog) {
    setMachineSettings(kClientSection + "Version=3.9.87\nPath={program}\n");
    writeLog("2026-01-01 INFO  root - DocumentEditor agent is started. Version: 3.9.87\n");
    DocumentEditorInfo info{std::unique_ptr<IDocumentEditorProbe>(new FakeProbe)};
    info.collect();
    const fs::path out = root() / "out";
    fs::create_directory(out);
    writeFile(root() / "stale.txt", "");
    ASSERT_TRUE(info.dump(out));
    EXPECT_EQ(readFile(out / "Document Editor" / "Document Editor.txt"), info.detailedReport());
    EXPECT_EQ(readFile(out / "Document Editor" / "kiv_client.log"), readFile(logFile()));
    // A second save replaces both files.
    writeLog("newer\n");
    EXPECT_TRUE(info.dump(out));
    EXPECT_EQ(readFile(out / "Document Editor" / "kiv_client.log"), "newer\n");
    EXPECT_FALSE(info.dump(root() / "missing" / "folder"));
}

TEST(ServiceStateTest, SystemdStatesMapToServiceStateCodes) {
    struct Case {
        const char* output;
        bool known;
        int state;
        int pid;
    };
    const Case cases[] = {
        {"LoadState=loaded\nActiveState=active\nSubState=running\nMainPID=812\nFreezerState=running\n", true, 4, 812},
        {"LoadState=loaded\nActiveState=inactive\nSubState=dead\nMainPID=0\n", true, 1, 0},
        {"LoadState=loaded\nActiveState=failed\nSubState=failed\nMainPID=0\n", true, 1, 0},
        {"LoadState=loaded\nActiveState=activating\nSubState=start\nMainPID=9\n", true, 2, 9},
        {"LoadState=loaded\nActiveState=deactivating\nSubState=stop-sigterm\nMainPID=9\n", true, 3, 9},
        {"LoadState=loaded\nActiveState=active\nMainPID=9\nFreezerState=freezing\n", true, 6, 9},
        {"LoadState=loaded\nActiveState=active\nMainPID=9\nFreezerState=frozen\n", true, 7, 9},
        {"LoadState=loaded\nActiveState=active\nMainPID=9\nFreezerState=thawing\n", true, 5, 9},
        {"LoadState=not-found\nActiveState=inactive\nMainPID=0\n", false, -1, -1},
        {"", false, -1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output);
        int state = -1, pid = -1;
        EXPECT_EQ(DocumentEditorProbeLinux::parseServiceState(c.output, state, pid), c.known);
        EXPECT_EQ(state, c.state);
        EXPECT_EQ(pid, c.pid);
    }
    for (int state = 0; state <= 8; ++state)
        EXPECT_EQ(DocumentEditorInfo::stateText(state),
                  std::vector<std::string>({"The service in unknown state", "The service is stopped",
                                            "The service is starting", "The service is stopping",
                                            "The service is running", "The service is about to continue",
                                            "The service is pausing", "The service is paused",
                                            "The service in unknown state"})[state]);
}

TEST(ListeningPortsTest, OnlyListeningRowsOfTheProcessSocketsInTableOrder) {
    const std::string table =
        "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
        "   0: 0100007F:5A38 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 111 1 0\n"
        "   1: 00000000:1F90 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 222 1 0\n"
        "   2: 0100007F:0050 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 999 1 0\n"
        "   3: 0100007F:D431 0100007F:5A38 01 00000000:00000000 00:00000000 00000000  1000        0 333 1 0\n"
        "   4: garbage\n";
    EXPECT_EQ(DocumentEditorProbeLinux::listeningPortsOf(table, {111, 222, 333}),
              (std::vector<uint16_t>{8080, 23096}));
    EXPECT_TRUE(DocumentEditorProbeLinux::listeningPortsOf(table, {444}).empty());
}

namespace {

// Reads "<pid> <port>" that a test agent wrote, waiting for it to appear.
bool readAgentFile(const fs::path& file, int& pid, int& port) {
    for (int i = 0; i < 500; ++i) {
        std::istringstream in(readFile(file));
        if (in >> pid >> port)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// Keeps only the processes a test started, so that agents that happen to run on
// the machine do not change what the test sees; everything else is the system's.
class OwnProcessesProbe : public DocumentEditorProbeLinux {
public:
    explicit OwnProcessesProbe(std::vector<int> own) : m_own(std::move(own)) {}
    std::vector<Process> findProcesses(const std::string& programName) override {
        std::vector<Process> all = DocumentEditorProbeLinux::findProcesses(programName), mine;
        for (const Process& p : all)
            if (std::find(m_own.begin(), m_own.end(), p.first) != m_own.end())
                mine.push_back(p);
        return mine;
    }

private:
    std::vector<int> m_own;
};

} // namespace

TEST_F(InstallationTest, FindsRunningAgentsAndTheirPortsOnThisSystem) {
    // The probe matches the program file name, so the stand-in agent runs under
    // the agent's name.
    const fs::path agent = root() / "bin" / "TandrelDocumentEditorClient";
    fs::create_directories(agent.parent_path());
    fs::copy_file(SUPPORTTOOL_TEST_AGENT, agent);
    const std::string portFile = (root() / "agent.port").string();
    std::string agentPath = agent.string();
    std::string child = "child";
    char* argv[] = {&agentPath[0], const_cast<char*>(portFile.c_str()), &child[0], nullptr};
    pid_t watchdog = 0;
    ASSERT_EQ(posix_spawn(&watchdog, agentPath.c_str(), nullptr, nullptr, argv, environ), 0);
    struct Reaper {
        pid_t pid;
        ~Reaper() {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    } reaper{watchdog};

    int watchdogPid = 0, watchdogPort = 0, workerPid = 0, workerPort = 0;
    ASSERT_TRUE(readAgentFile(portFile, watchdogPid, watchdogPort));
    ASSERT_TRUE(readAgentFile(portFile + ".child", workerPid, workerPort));
    EXPECT_EQ(watchdogPid, watchdog);

    DocumentEditorProbeLinux probe;
    std::vector<Process> found = probe.findProcesses("TandrelDocumentEditorClient");
    EXPECT_NE(std::find(found.begin(), found.end(), Process(watchdogPid, ::getpid())), found.end());
    EXPECT_NE(std::find(found.begin(), found.end(), Process(workerPid, watchdogPid)), found.end());
    EXPECT_EQ(probe.listeningPorts(workerPid), std::vector<uint16_t>{static_cast<uint16_t>(workerPort)});
    EXPECT_TRUE(probe.findProcesses("TandrelDocumentEditorClien").empty()) << "names match exactly";
    EXPECT_EQ(probe.resolveAddress("localhost"), "127.0.0.1");
    EXPECT_EQ(probe.resolveAddress("name.invalid"), "");

    setUserSettings(kClientSection + "Version=3.9.87\nPath={program}\n");
    DocumentEditorInfo info{std::unique_ptr<IDocumentEditorProbe>(new OwnProcessesProbe({watchdogPid, workerPid}))};
    info.collect();
    EXPECT_NE(info.detailedReport().find("Status:\tlaunched\r\n\tWPID:\t" + std::to_string(watchdogPid) +
                                         "\r\n\tDEPID:\t" + std::to_string(workerPid) + "\r\n\tPort:\t" +
                                         std::to_string(workerPort) + "\r\n"),
              std::string::npos)
        << info.detailedReport();
}
