/*
 * Tests DocumentEditorInfo, the collector that reports the installed document editor, its running
 * agents, its service and the relay host's address. Most cases give it a FakeProbe whose fields
 * fix what the system answers. They also give it a ProductMachine in a scratch folder holding
 * registry values, the agent log and the older program folder. Expected texts use {program}, {log}
 * and {older}, which expand turns into that machine's paths. One case runs the system's own probe
 * against agents the test starts, with OwnProcessesProbe hiding every other agent.
 */
#include "supporttool/documenteditorinfo.h"
#include "common/deployment.h"
#include "supporttestsupport.h"

#include <boost/algorithm/string/replace.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>

namespace fs = boost::filesystem;
using namespace yul;
using namespace yul::test;
// A found process as a pair: its pid first, then its parent's pid, which is how the watchdog and
// the worker are told apart.
typedef IDocumentEditorProbe::ProcessEntry Process;

namespace {

using win::RegistryRoot;
const std::string kClient = DocumentEditorInfo::kClientKey;
const std::string kServer = DocumentEditorInfo::kServerEditionKey;
const std::string kOlder = DocumentEditorInfo::kOlderKey;
// Whatever the deployment names; the default is a name that never resolves.
std::string relayHost() { return Deployment::instance().relayHostName; }

// Answers each query from its public fields and records the names it was asked for, so a case can
// shape the system and then check what the collector looked up.
class FakeProbe : public IDocumentEditorProbe {
public:
    std::vector<Process> findProcesses(const std::string& programName) override {
        askedProgram = programName;
        return processes;
    }
    // operator[] yields an empty list for a pid with no entry, so any process not set up has no
    // listening ports.
    std::vector<uint16_t> listeningPorts(int pid) override { return ports[pid]; }
    // With serviceKnown unset it returns false and leaves state and pid untouched, as for a
    // service that is not registered.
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

// Values of one registry root: key, value name, text ("{program}" stands for the
// test's agent program, which exists).
struct Value {
    std::string key, name, text;
};

// A machine whose settings, data folder and per-user program folder are in a
// scratch folder; each case gets a fresh one.
class InstallationTest : public ::testing::Test {
protected:
    // The program file exists but is empty, so a Path of "{program}" names a real file.
    void SetUp() override {
        fs::create_directories(root() / "opt");
        writeFile(program(), "");
    }
    void TearDown() override { m_machine.reset(); }
    const fs::path& root() const { return m_scratch.path(); }
    fs::path program() const { return root() / "opt" / "TandrelDocumentEditorClient"; }
    // Each call replaces the earlier machine with a new one on the same scratch root. Texts are
    // expanded only after the new machine exists, so {log} and {older} name its paths. Machine
    // values go under LocalMachine and user values under CurrentUser.
    ProductMachine& machine(const std::vector<Value>& machineValues = {}, const std::vector<Value>& userValues = {}) {
        m_machine.reset();
        m_machine.reset(new ProductMachine(root()));
        for (const Value& v : machineValues)
            m_machine->set(RegistryRoot::LocalMachine, v.key, v.name, expand(v.text));
        for (const Value& v : userValues)
            m_machine->set(RegistryRoot::CurrentUser, v.key, v.name, expand(v.text));
        return *m_machine;
    }
    // Needs a machine from machine(); the log's folder is created first so the write works on a
    // fresh machine.
    void writeLog(const std::string& text) {
        fs::create_directories(m_machine->logFile().parent_path());
        writeFile(m_machine->logFile(), text);
    }
    // {program} is always replaced; {log} and {older} only once a machine exists, and are
    // otherwise left as written. For example "Path:\t{older}" becomes the machine's older program
    // folder joined with the agent program's file name.
    std::string expand(std::string text) const {
        boost::replace_all(text, "{program}", program().string());
        if (m_machine) {
            boost::replace_all(text, "{log}", m_machine->logFile().string());
            boost::replace_all(text, "{older}", (m_machine->olderProgramFolder() / agentProgramFileName()).string());
        }
        return text;
    }

    ScratchFolder m_scratch;
    std::unique_ptr<ProductMachine> m_machine;
};

} // namespace

// Each case sets registry values, files and probe answers, then checks both the short section text
// and the detailed report.
TEST_F(InstallationTest, SectionAndDetailedReportForEachKindOfInstallation) {
    struct Case {
        const char* name;
        std::vector<Value> machine;
        std::vector<Value> user;
        bool olderProgram;
        std::function<void(FakeProbe&)> system;
        std::string text;
        std::string report;
    };
    const std::string head = "# Document Editor\r\n";
    const std::string failed = "Doceditor resolve result: failed to resolve\r\n";
    const std::string gone = (fs::path("gone") / "nowhere").string();
    // The version text names the kind of install found. "(launched)" follows whether agent
    // processes were found, not the service state: the running-relay case has no processes and
    // reads "(not launched)", while the unknown-service case with pids 500 and 600 reads
    // "(launched)".
    const Case cases[] = {
        {"per user, nothing running", {}, {{kClient, "Version", "3.9.87"}, {kClient, "Path", "{program}"}}, false,
         nullptr, "version:3.9.87 (PerUser) (not launched)\r\n" + relayHost() + " resolve to:failed to resolve",
         head + "Version:\t3.9.87 (PerUser)\r\nPath:\t{program}\r\nLogs:\t\r\nStatus:\t not launched\r\n" + failed},
        {"per machine behind a user key whose path is gone, worker and watchdog running",
         {{kClient, "Version", "3.9.80"}, {kClient, "Path", "{program}"}},
         {{kClient, "Version", "1.0"}, {kClient, "Path", gone}}, false,
         [](FakeProbe& p) {
             // Pid 301's parent is 300, so 300 is reported as WPID and 301 as DEPID. Port shows
             // 41000, the first of 301's ports, and 300's 42000 does not appear.
             p.processes = {{300, 1}, {301, 300}};
             p.ports = {{301, {41000, 41001}}, {300, {42000}}};
             p.address = "10.1.2.3";
         },
         "version:3.9.80 (PerMachine) (launched)\r\n" + relayHost() + " resolve to:10.1.2.3",
         head + "Version:\t3.9.80 (PerMachine)\r\nPath:\t{program}\r\nLogs:\t{log}\r\nStatus:\tlaunched\r\n"
                "\tWPID:\t300\r\n\tDEPID:\t301\r\n\tPort:\t41000\r\nDoceditor resolve result: 10.1.2.3\r\n"},
        {"server edition whose service is not installed",
         {{kServer, "Version", "3.9.87"}, {kServer, "Path", "{program}"}}, {}, false,
         [](FakeProbe& p) { p.processes = {{500, 1}, {600, 1}}; },
         "version:3.9.87 (Server Edition) (launched)\r\n" + relayHost() + " resolve to:failed to resolve",
         head + "Version:\t3.9.87 (Server Edition)\r\nPath:\t{program}\r\nLogs:\t{log}\r\nDocument Editor Service\r\n"
                "State:\tThe service in unknown state\r\nPid:\t0\r\nPorts:\t\r\nDocument Editor Clients\r\n"
                "Pids:\t500, 600\r\n" + failed},
        {"server edition with the relay running",
         {{kServer, "Version", "3.9.87"}, {kServer, "Path", "{program}"}}, {}, false,
         [](FakeProbe& p) {
             // State 4 is the code stateText words as "The service is running"; pid 77's two ports
             // are listed comma-separated.
             p.serviceKnown = true;
             p.serviceState = 4;
             p.servicePid = 77;
             p.ports = {{77, {22112, 23112}}};
         },
         "version:3.9.87 (Server Edition) (not launched)\r\n" + relayHost() + " resolve to:failed to resolve",
         head + "Version:\t3.9.87 (Server Edition)\r\nPath:\t{program}\r\nLogs:\t{log}\r\nDocument Editor Service\r\n"
                "State:\tThe service is running\r\nPid:\t77\r\nPorts:\t22112, 23112\r\nDocument Editor Clients\r\n"
                "Pids:\t\r\n" + failed},
        {"older key with only Uninstall and an unchecked Path", {},
         {{kOlder, "Uninstall", "2.0.1"}, {kOlder, "Path", gone}}, false, nullptr,
         "version:2.0.1 (PerUser) (not launched)\r\n" + relayHost() + " resolve to:failed to resolve",
         head + "Version:\t2.0.1 (PerUser)\r\nPath:\t" + gone + "\r\nLogs:\t\r\nStatus:\t not launched\r\n" + failed},
        {"older key without Path, program in the user's program folder", {}, {{kOlder, "Version", "2.5"}}, true,
         nullptr, "version:2.5 (PerUser) (not launched)\r\n" + relayHost() + " resolve to:failed to resolve",
         head + "Version:\t2.5 (PerUser)\r\nPath:\t{older}\r\nLogs:\t\r\nStatus:\t not launched\r\n" + failed},
        {"older key without Path or program", {}, {{kOlder, "Version", "2.5"}}, false, nullptr, "not found",
         "Tandrel Document Editor not found!"},
        {"nothing installed, agents running anyway", {}, {}, false, [](FakeProbe& p) { p.processes = {{1, 0}}; },
         "not found", "Tandrel Document Editor not found!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProductMachine& m = machine(c.machine, c.user);
        boost::system::error_code ec;
        // The log from an earlier case is removed, its error ignored through ec, and written again
        // only when this case's report expects a {log} path; otherwise the Logs line stays empty.
        fs::remove(m.logFile(), ec);
        if (c.report.find("{log}") != std::string::npos)
            writeLog("log line\n");
        // Likewise the older program folder exists only in the case that expects the program to be
        // found there.
        fs::remove_all(m.olderProgramFolder(), ec);
        if (c.olderProgram) {
            fs::create_directories(m.olderProgramFolder());
            writeFile(m.olderProgramFolder() / agentProgramFileName(), "");
        }
        // The raw pointer is kept after info takes ownership so the probe's recorded queries can
        // be checked; it lives as long as info, to the end of this iteration.
        auto* probe = new FakeProbe;
        if (c.system)
            c.system(*probe);
        DocumentEditorInfo info{std::unique_ptr<IDocumentEditorProbe>(probe)};
        EXPECT_EQ(info.text(), "not found") << "nothing before collect";
        EXPECT_TRUE(info.collect());
        EXPECT_EQ(info.text(), expand(c.text));
        EXPECT_EQ(info.detailedReport(), expand(c.report));
        // Every case, the not-found ones included, asks the probe to resolve the deployment's
        // relay host.
        EXPECT_EQ(probe->askedHost, relayHost());
    }
}

// Two agent processes make a watchdog and a worker: the parent becomes WPID and its child DEPID,
// and with no parent relation the first process is taken as the worker. With one or three
// processes the report still says launched, but with 0 for both pids and the port.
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
    machine({}, {{kClient, "Version", "3.9.87"}, {kClient, "Path", "{program}"}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto* probe = new FakeProbe;
        probe->processes = c.processes;
        probe->ports = c.ports;
        DocumentEditorInfo info{std::unique_ptr<IDocumentEditorProbe>(probe)};
        info.collect();
        // The collector looks processes up by the agent program's file name.
        EXPECT_EQ(probe->askedProgram, agentProgramFileName());
        std::string report = info.detailedReport();
        EXPECT_NE(report.find("Status:\tlaunched\r\n\tWPID:\t" + std::to_string(c.watchdog) + "\r\n\tDEPID:\t" +
                              std::to_string(c.worker) + "\r\n\tPort:\t" + std::to_string(c.port) + "\r\n"),
                  std::string::npos)
            << report;
    }
}

// dump writes a "Document Editor" folder under the given folder, holding the detailed report as
// "Document Editor.txt" and a copy of the agent log as kiv_client.log.
TEST_F(InstallationTest, DumpWritesTheReportAndCopiesTheAgentLog) {
    machine({{kClient, "Version", "3.9.87"}, {kClient, "Path", "{program}"}});
    writeLog("2026-01-01 INFO  root - DocumentEditor agent is started. Version: 3.9.87\n");
    DocumentEditorInfo info{std::unique_ptr<IDocumentEditorProbe>(new FakeProbe)};
    info.collect();
    const fs::path out = root() / "out";
    fs::create_directory(out);
    ASSERT_TRUE(info.dump(out));
    EXPECT_EQ(readFile(out / "Document Editor" / "Document Editor.txt"), info.detailedReport());
    EXPECT_EQ(readFile(out / "Document Editor" / "kiv_client.log"), readFile(m_machine->logFile()));
    // A second save replaces both files.
    writeLog("newer\n");
    EXPECT_TRUE(info.dump(out));
    EXPECT_EQ(readFile(out / "Document Editor" / "kiv_client.log"), "newer\n");
    // A folder that does not exist is not created, and dump fails.
    EXPECT_FALSE(info.dump(root() / "missing" / "folder"));
}

// Codes 0 to 7 each have their own text, and 8 falls back to the unknown-state text of 0.
TEST(ServiceStateTest, StateCodesHaveTheirTexts) {
    for (int state = 0; state <= 8; ++state)
        EXPECT_EQ(DocumentEditorInfo::stateText(state),
                  std::vector<std::string>({"The service in unknown state", "The service is stopped",
                                            "The service is starting", "The service is stopping",
                                            "The service is running", "The service is about to continue",
                                            "The service is pausing", "The service is paused",
                                            "The service in unknown state"})[state]);
}

namespace {

// Keeps only the processes a test started, so that agents that happen to run on
// the machine do not change what the test sees; everything else is the system's.
class OwnProcessesProbe : public IDocumentEditorProbe {
public:
    // Holds the system's probe and the pids to keep; only findProcesses filters, and every other
    // query goes straight to the system.
    explicit OwnProcessesProbe(std::vector<int> own) : m_system(systemDocumentEditorProbe()), m_own(std::move(own)) {}
    std::vector<Process> findProcesses(const std::string& programName) override {
        std::vector<Process> all = m_system->findProcesses(programName), mine;
        for (const Process& p : all)
            if (std::find(m_own.begin(), m_own.end(), p.first) != m_own.end())
                mine.push_back(p);
        return mine;
    }
    std::vector<uint16_t> listeningPorts(int pid) override { return m_system->listeningPorts(pid); }
    bool queryService(const std::string& name, int& state, int& pid) override {
        return m_system->queryService(name, state, pid);
    }
    std::string resolveAddress(const std::string& hostName) override { return m_system->resolveAddress(hostName); }

private:
    std::unique_ptr<IDocumentEditorProbe> m_system;
    std::vector<int> m_own;
};

} // namespace

// Starts a real agent whose watchdog and worker write their pid and port to files. It checks the
// system's probe against them, then runs the collector on the same pair.
TEST_F(InstallationTest, FindsRunningAgentsAndTheirPortsOnThisSystem) {
    const fs::path portFile = root() / "agent.port";
    TestAgent agent(SUPPORTTOOL_TEST_AGENT, root() / "bin", portFile, true);
    ASSERT_GT(agent.pid(), 0);
    int watchdogPid = 0, watchdogPort = 0, workerPid = 0, workerPort = 0;
    // The watchdog writes portFile and the worker writes the same path with ".child" appended.
    ASSERT_TRUE(readPortFile(portFile, watchdogPid, watchdogPort));
    ASSERT_TRUE(readPortFile(portFile.string() + ".child", workerPid, workerPort));
    agent.alsoEnd(workerPid);
    EXPECT_EQ(watchdogPid, agent.pid());

    std::unique_ptr<IDocumentEditorProbe> probe = systemDocumentEditorProbe();
    std::vector<Process> found = probe->findProcesses(agentProgramFileName());
    // The watchdog's parent is this test process, and the worker's parent is the watchdog.
    EXPECT_NE(std::find(found.begin(), found.end(), Process(watchdogPid, currentProcessId())), found.end());
    EXPECT_NE(std::find(found.begin(), found.end(), Process(workerPid, watchdogPid)), found.end());
    // Where the system's TCP table names no owner of a listening socket (wine),
    // the port stays unknown: empty here, 0 in the report.
    const bool ownersNamed = tableNamesListeningOwners();
    const std::vector<uint16_t> expectedPorts =
        ownersNamed ? std::vector<uint16_t>{static_cast<uint16_t>(workerPort)} : std::vector<uint16_t>{};
    EXPECT_EQ(probe->listeningPorts(workerPid), expectedPorts);
    const std::string shorter = agentProgramFileName().substr(0, agentProgramFileName().size() - 1);
    // 27 is the length of "TandrelDocumentEditorClient", so otherCase differs from the program
    // file name only in the case of its first letter.
    const std::string otherCase = "tandrelDocumentEditorClient" + agentProgramFileName().substr(27);
    EXPECT_TRUE(probe->findProcesses(shorter).empty()) << "names match exactly";
    EXPECT_TRUE(probe->findProcesses(otherCase).empty()) << "case included";
    // A name that resolves gives its dotted address, and one that does not gives an empty string.
    EXPECT_EQ(probe->resolveAddress("localhost"), "127.0.0.1");
    EXPECT_EQ(probe->resolveAddress("name.invalid"), "");

    machine({}, {{kClient, "Version", "3.9.87"}, {kClient, "Path", "{program}"}});
    // The filter keeps other agents on this machine out of the report, so the WPID and DEPID lines
    // name the started pair.
    DocumentEditorInfo info{std::unique_ptr<IDocumentEditorProbe>(new OwnProcessesProbe({watchdogPid, workerPid}))};
    info.collect();
    EXPECT_NE(info.detailedReport().find("Status:\tlaunched\r\n\tWPID:\t" + std::to_string(watchdogPid) +
                                         "\r\n\tDEPID:\t" + std::to_string(workerPid) + "\r\n\tPort:\t" +
                                         std::to_string(ownersNamed ? workerPort : 0) + "\r\n"),
              std::string::npos)
        << info.detailedReport();
}
