// The product collector against the real relay program, run as the service of a
// server edition. The relay listens on its fixed ports, so these tests never run
// beside others that do.
#include "supporttool/documenteditorinfo.h"
#include "supporttool/documenteditorprobe_linux.h"
#include "supporttestsupport.h"

#include <gtest/gtest.h>

#include <fstream>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

namespace fs = boost::filesystem;
using namespace yul;
using namespace yul::test;

// posix_spawn passes this environment, so the relay inherits the settings-folder, XDG and HOME
// variables set in the test.
extern char** environ;

namespace {

// systemd is not there to ask: the relay started by the test is the running
// service. Agents that happen to run on the machine are left out.
class RelayServiceProbe : public DocumentEditorProbeLinux {
public:
    explicit RelayServiceProbe(int relayPid) : m_relayPid(relayPid) {}
    // Only the service name answers; every other name returns false, as if the service were not
    // found.
    bool queryService(const std::string& serviceName, int& state, int& pid) override {
        if (serviceName != "TandrelDocumentEditorService")
            return false;
        state = 4;
        pid = m_relayPid;
        return true;
    }
    // With no processes found, the report's Pids line stays empty.
    std::vector<ProcessEntry> findProcesses(const std::string&) override { return {}; }

private:
    int m_relayPid;
};

} // namespace

TEST(RelayServiceTest, ServerEditionReportsTheRelaysListeningPorts) {
    ScratchFolder scratch;
    const fs::path identity = scratch.path() / "identity";
    // The shell's exit status must be 0, or the test stops before anything reads the identity
    // folder.
    ASSERT_EQ(std::system(("'" MAKE_IDENTITY_SCRIPT "' '" + identity.string() + "' >/dev/null 2>&1").c_str()), 0);
    {
        // The inner scope closes the stream, so the appended section is on disk before the relay
        // and the collector read registry.ini.
        std::ofstream settings((identity / "registry.ini").string(), std::ios::app);
        settings << "[" << DocumentEditorInfo::kServerEditionKey << "]\nVersion=3.9.87\nPath=" SERVICE_PROGRAM "\n";
    }
    fs::create_directories(scratch.path() / "home");
    // These variables are set before the spawn so the relay inherits them.
    setenv("TANDREL_SYSCONF_DIR", identity.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (scratch.path() / "config").c_str(), 1);
    setenv("XDG_DATA_HOME", (scratch.path() / "data").c_str(), 1);
    setenv("HOME", (scratch.path() / "home").c_str(), 1);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Sending the relay's stdout and stderr to /dev/null keeps them out of the test output.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    char program[] = SERVICE_PROGRAM;
    char* argv[] = {program, nullptr};
    pid_t relay = 0;
    ASSERT_EQ(posix_spawn(&relay, program, &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    // The Stopper is made only after the spawn succeeds, so the relay gets SIGTERM and is reaped
    // even when a later ASSERT returns early.
    struct Stopper {
        pid_t pid;
        ~Stopper() {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
    } stopper{relay};

    DocumentEditorProbeLinux probe;
    std::vector<uint16_t> ports;
    // The loop polls every 50 ms, up to 200 times (about 10 s), until two ports appear; if fewer
    // appear, the last result fails the ASSERT.
    for (int i = 0; i < 200 && ports.size() < 2; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ports = probe.listeningPorts(relay);
    }
    ASSERT_EQ(ports, (std::vector<uint16_t>{22112, 23112}));

    // RelayServiceProbe comes from DocumentEditorProbeLinux, so ports and address resolution use
    // the real probe; only the service and process queries are replaced.
    DocumentEditorInfo info{std::unique_ptr<IDocumentEditorProbe>(new RelayServiceProbe(relay))};
    info.collect();
    EXPECT_EQ(info.detailedReport(),
              "# Document Editor\r\nVersion:\t3.9.87 (Server Edition)\r\nPath:\t" SERVICE_PROGRAM "\r\nLogs:\t\r\n"
              "Document Editor Service\r\nState:\tThe service is running\r\nPid:\t" + std::to_string(relay) +
                  "\r\nPorts:\t22112, 23112\r\nDocument Editor Clients\r\nPids:\t\r\n"
                  "Doceditor resolve result: failed to resolve\r\n");
}
