// Relay tests that need Linux: processes of other users, descriptor limits, and
// the relay program run as a child process.
#include "relaytestfixture.h"

#include <boost/asio.hpp>
#include <boost/filesystem.hpp>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

using namespace relaytest;
namespace fs = boost::filesystem;

namespace {

// The stand-alone test agent, copied where user 65534 can run it.
const std::string& foreignAgentBinary() {
    static std::string binary;
    if (binary.empty()) {
        fs::path dir = fs::temp_directory_path() / fs::unique_path("relay-agent-%%%%%%%%");
        fs::create_directories(dir);
        ::chmod(dir.c_str(), 0755);
        fs::copy_file(RELAY_TEST_AGENT, dir / "relay_test_agent");
        ::chmod((dir / "relay_test_agent").c_str(), 0755);
        binary = (dir / "relay_test_agent").string();
    }
    return binary;
}

// Starts the test agent as user/group 65534; its output is read with readAll.
FILE* startForeignAgent(const std::string& arguments) {
    std::string command = "setpriv --reuid=65534 --regid=65534 --clear-groups " + foreignAgentBinary() + " " +
                          arguments + " 2>&1";
    return ::popen(command.c_str(), "r");
}

std::string readAll(FILE* pipe) {
    if (!pipe)
        return "popen failed";
    std::string output;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe))
        output += buffer;
    ::pclose(pipe);
    return output;
}

// Runs the test agent as user/group 65534 to its end and returns its output.
std::string runForeignAgent(const std::string& arguments) {
    return readAll(startForeignAgent(arguments));
}

} // namespace

TEST_F(RelayTest, RegistrationOfAnotherUsersSessionIsRefused) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "running a process as another user needs root";
    auto a = agent();
    // A process of user 65534 claims the test user's session.
    std::string output = runForeignAgent("23112 " + std::to_string(ownSession()));
    EXPECT_NE(output.find("closed 1000"), std::string::npos) << output;
    EXPECT_TRUE(logContains("IpcBackEnd ERROR Client registration failed: desktopSessionId " +
                            std::to_string(ownSession()) + " is not the session 65534 of the connecting process"));
    // The rightful agent still gets its session's messages.
    auto b = browser();
    ASSERT_TRUE(b->send("mine"));
    EXPECT_EQ(nextEnvelope(*a).second, "mine");
}

TEST_F(RelayTest, AgentOfAnotherSessionCannotReachThisSessionsBrowsers) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "running a process as another user needs root";
    auto a = agent();
    auto b = browser();
    ASSERT_TRUE(b->send("hello"));
    uint32_t tag = nextEnvelope(*a).first;
    // User 65534 registers its own session (accepted) and sends a reply with the
    // test user's browser tag.
    std::string output = runForeignAgent("23112 65534 " + std::to_string(tag) + " injected");
    EXPECT_NE(output.find("timeout"), std::string::npos) << output;  // stayed connected
    EXPECT_TRUE(logContains("IpcBackEnd DEBUG Register client session: 65534"));
    EXPECT_TRUE(logContains("IpcBackEnd WARN No frontend for conn_id: " + std::to_string(tag)));
    EXPECT_EQ(b->nextMessage(std::chrono::milliseconds(200)), std::nullopt);
}

TEST_F(RelayTest, BrowsersOfDifferentSessionsReachTheirOwnAgents) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "running a process as another user needs root";
    auto a = agent();
    a->setAutoReply([](const std::string& payload) { return "own:" + payload; });
    // User 65534 runs an agent of its own session, and a browser page.
    FILE* foreignAgent = startForeignAgent("23112 65534");
    ASSERT_TRUE(waitForLog("IpcBackEnd DEBUG Register client session: 65534"));
    std::string foreignPage = runForeignAgent("browser 22112 hello-from-65534");
    auto b = browser();
    ASSERT_TRUE(b->send("hello-from-test-user"));
    EXPECT_EQ(b->nextMessage(), "own:hello-from-test-user");
    EXPECT_NE(foreignPage.find("message agent:hello-from-65534"), std::string::npos) << foreignPage;
    // The test user's agent saw only its own session's message.
    EXPECT_EQ(nextEnvelope(*a).second, "hello-from-test-user");
    EXPECT_EQ(a->nextMessage(std::chrono::milliseconds(200)), std::nullopt);
    readAll(foreignAgent);
}

TEST_F(RelayTest, OutOfDescriptorsPausesAcceptingInsteadOfSpinning) {
    yul::IpcLimits limits;
    limits.acceptBackoff = std::chrono::milliseconds(200);
    limits.handshakeTimeout = std::chrono::seconds(20);
    startRelay(limits);

    // Another process fills the relay's backlog; this process may open only a
    // few more descriptors.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        for (int i = 0; i < 200; ++i) {
            int fd = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(kFrontPort);
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        }
        ::pause();
        ::_exit(0);
    }
    rlimit saved{};
    ::getrlimit(RLIMIT_NOFILE, &saved);
    size_t open = 0;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        (void)entry;
        ++open;
    }
    rlimit tight = saved;
    tight.rlim_cur = open + 16;
    ::setrlimit(RLIMIT_NOFILE, &tight);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    ::setrlimit(RLIMIT_NOFILE, &saved);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);

    // About one line per pause, not one per attempt.
    const size_t pauses = countLog("IpcFrontEnd ERROR Cannot accept connections (Too many open files); pausing for 200 ms");
    EXPECT_GE(pauses, 1u);
    EXPECT_LE(pauses, 8u);
    EXPECT_LE(logLines().size(), 2000u);
    // Accepting resumes once descriptors are free again.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    auto a = agent();
    auto b = browser();
    ASSERT_TRUE(b->send("after the storm"));
    EXPECT_EQ(nextEnvelope(*a).second, "after the storm");
}

TEST_F(RelayTest, RelayProgramSurvivesADeeplyNestedRegistration) {
    proxy.reset();
    pid_t relay = 0;
    {
        std::vector<std::string> env{"TANDREL_SYSCONF_DIR=" + identityDir()};
        for (char** e = environ; *e; ++e)
            if (std::strncmp(*e, "TANDREL_SYSCONF_DIR=", 20) != 0 && std::strncmp(*e, "NOTIFY_SOCKET=", 14) != 0)
                env.emplace_back(*e);
        std::vector<char*> envp;
        for (auto& e : env)
            envp.push_back(&e[0]);
        envp.push_back(nullptr);
        char program[] = RELAY_SERVICE_PROGRAM;
        char* argv[] = {program, nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        ASSERT_EQ(::posix_spawn(&relay, program, &actions, nullptr, argv, envp.data()), 0);
        posix_spawn_file_actions_destroy(&actions);
    }
    auto connectAgent = [] {
        auto client = std::make_unique<RelayTestClient>(agentOptions());
        for (int attempt = 0; attempt < 100; ++attempt) {
            if (client->connect(kAgentPort))
                return client;
            client = std::make_unique<RelayTestClient>(agentOptions());
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return std::unique_ptr<RelayTestClient>();
    };
    auto attacker = connectAgent();
    ASSERT_TRUE(attacker);
    ASSERT_TRUE(attacker->send(std::string(100000, '[')));
    // The relay stops reading at the registration limit; the attacker's own write
    // of the rest then stalls until the relay drops the connection after its
    // close handshake times out, which takes seconds on a loaded machine.
    EXPECT_TRUE(attacker->waitClosed(std::chrono::seconds(20)));

    auto a = connectAgent();
    ASSERT_TRUE(a);
    a->setAutoReply([](const std::string& payload) { return "re:" + payload; });
    ASSERT_TRUE(a->registerSession(ownSession()));
    RelayTestClient tab;
    ASSERT_TRUE(tab.connect(kFrontPort));
    ASSERT_TRUE(tab.send("are you there"));
    EXPECT_EQ(tab.nextMessage(), "re:are you there");
    int status = 0;
    EXPECT_EQ(::waitpid(relay, &status, WNOHANG), 0);  // still running

    ::kill(relay, SIGTERM);
    ASSERT_EQ(::waitpid(relay, &status, 0), relay);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST_F(RelayTest, RelayProgramThatCannotListenEndsWithAFailure) {
    proxy.reset();
    boost::asio::io_context io;
    auto taken = occupyPort(io, kAgentPort);

    pid_t relay = 0;
    char program[] = RELAY_SERVICE_PROGRAM;
    char* argv[] = {program, nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    ASSERT_EQ(::posix_spawn(&relay, program, &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    pid_t ended = 0;
    for (int i = 0; i < 200 && ended == 0; ++i) {
        ended = ::waitpid(relay, &status, WNOHANG);
        if (ended == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (ended == 0) {
        ::kill(relay, SIGKILL);
        ::waitpid(relay, &status, 0);
    }
    ASSERT_EQ(ended, relay);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
}

TEST_F(RelayTest, AnotherUsersConnectionsAreServedWhileOneIsOverTheLimit) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "running a process as another user needs root";
    yul::IpcLimits limits;
    limits.maxTabsPerSession = 3;
    limits.maxAgentsPerSession = 1;
    startRelay(limits);
    auto a = agent();
    std::vector<std::unique_ptr<RelayTestClient>> tabs;
    for (int i = 0; i < 3; ++i)
        tabs.push_back(browser());
    RelayTestClient excess;
    EXPECT_FALSE(excess.connect(kFrontPort));
    // Another user's agent and tab are served meanwhile.
    FILE* foreignAgent = startForeignAgent("23112 65534");
    ASSERT_TRUE(waitForLog("IpcBackEnd DEBUG Register client session: 65534"));
    std::string page = runForeignAgent("browser 22112 hello-from-65534");
    EXPECT_NE(page.find("message agent:hello-from-65534"), std::string::npos) << page;
    readAll(foreignAgent);
}
