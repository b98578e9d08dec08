// The relay program itself: exit codes, console output and its readiness reports.
#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;
namespace fs = boost::filesystem;

namespace {

// The program running as a child with extra environment; stdout goes to a pipe.
class Child {
public:
    // Runs SERVICE_PROGRAM with the given arguments. Its environment is the extra entries followed
    // by every inherited entry whose name they don't set. An inherited NOTIFY_SOCKET is never
    // passed on, so a readiness report reaches only a socket the test names.
    Child(const std::vector<std::string>& args, const std::vector<std::string>& extraEnvironment) {
        std::vector<std::string> words{SERVICE_PROGRAM};
        words.insert(words.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& w : words)
            argv.push_back(&w[0]);
        argv.push_back(nullptr);
        std::vector<std::string> env(extraEnvironment);
        for (char** e = environ; *e; ++e) {
            std::string entry = *e;
            // The key keeps its '=', so "PATH=/bin" yields "PATH=" and an extra "PATHX=..." does
            // not override it.
            const std::string key = entry.substr(0, entry.find('=') + 1);
            bool overridden = false;
            for (const auto& extra : extraEnvironment)
                overridden |= extra.compare(0, key.size(), key) == 0;
            if (!overridden && key != "NOTIFY_SOCKET=")
                env.push_back(entry);
        }
        std::vector<char*> envp;
        for (auto& e : env)
            envp.push_back(&e[0]);
        envp.push_back(nullptr);

        int out[2];
        // Both pipe ends are close-on-exec, and the dup2 action gives the child a plain stdout
        // copy. Closing the write end here lets reads see end of file once the child exits.
        EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        EXPECT_EQ(::posix_spawn(&m_pid, SERVICE_PROGRAM, &actions, nullptr, argv.data(), envp.data()), 0);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        m_out = out[0];
    }
    // A pid still set means wait never reaped the child, so it is killed and reaped here.
    ~Child() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        ::close(m_out);
    }
    // Waits for the end; the exit code, or -1 on a signal or after the timeout.
    int wait(std::chrono::seconds timeout = std::chrono::seconds(20)) {
        // Polls every 20 ms without blocking; on timeout the pid stays set so the destructor kills
        // the child.
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        int status = 0;
        while (::waitpid(m_pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline)
                return -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        m_pid = 0;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // Reads until end of file, which comes only after the child and its copies of stdout are gone,
    // so call it after wait.
    std::string output() {
        std::string text;
        char buffer[256];
        ssize_t n;
        while ((n = ::read(m_out, buffer, sizeof buffer)) > 0)
            text.append(buffer, static_cast<size_t>(n));
        return text;
    }
    void signal(int sig) { ::kill(m_pid, sig); }

private:
    pid_t m_pid = 0;
    int m_out = -1;
};

class ServiceProgramTest : public ::testing::Test {
protected:
    // Each test gets its own scratch folder; environment() points the program's unit folder and
    // settings folder into it.
    void SetUp() override {
        dir = fs::temp_directory_path() / fs::unique_path("service-program-%%%%%%");
        fs::create_directories(dir / "units");
        fs::create_directories(dir / "etc");
    }
    void TearDown() override { fs::remove_all(dir); }
    std::vector<std::string> environment() const {
        return {"TANDREL_SYSTEMD_UNIT_DIR=" + (dir / "units").string(), "TANDREL_SYSCONF_DIR=" + (dir / "etc").string()};
    }
    fs::path dir;
};

// The receiving end of $NOTIFY_SOCKET.
struct NotifySocket {
    explicit NotifySocket(const fs::path& where) : path(where.string()) {
        // A datagram socket bound at the path; the copy leaves the last byte of sun_path zero so
        // the path is terminated.
        fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    }
    ~NotifySocket() {
        ::close(fd);
        ::unlink(path.c_str());
    }
    std::string receive() {
        pollfd p{fd, POLLIN, 0};
        // Waits up to 10 seconds for one datagram; the markers returned on timeout or error make a
        // failed expectation show which one happened.
        if (::poll(&p, 1, 10000) != 1)
            return "(nothing)";
        char buffer[256];
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string("(error)");
    }
    std::string path;
    int fd = -1;
};

const char* const kUsage = "Parameters:\n -install  to install the service.\n -remove   to remove the service.\n";

} // namespace

TEST_F(ServiceProgramTest, OptionsPrintNothingAndExitZero) {
    const bool systemd = fs::is_directory("/run/systemd/system");
    const fs::path unit = dir / "units" / "TandrelDocumentEditorService.service";
    struct Case {
        const char* option;
        bool unitAfter; // with systemd present
    };
    // The cases share one folder in order, so -help finds the unit left by /INSTALL and /Remove
    // deletes it; without systemd no unit is ever expected.
    const Case cases[] = {{"-install", true}, {"/INSTALL", true}, {"-help", true}, {"/Remove", false},
                          {"-remove", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.option);
        Child child({c.option}, environment());
        EXPECT_EQ(child.wait(), 0);
        EXPECT_EQ(child.output(), "");
        EXPECT_EQ(fs::exists(unit), systemd && c.unitAfter);
    }
}

TEST_F(ServiceProgramTest, RunsUntilTerminatedAndReportsReadinessToSystemd) {
    struct Case {
        std::vector<std::string> args;
        int stopSignal;
    };
    // A bare word is no option: the program runs as the service like without arguments.
    const Case cases[] = {{{}, SIGTERM}, {{"install"}, SIGINT}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.empty() ? "(none)" : c.args[0]);
        NotifySocket notify(dir / "notify.sock");
        auto env = environment();
        env.push_back("NOTIFY_SOCKET=" + notify.path);
        Child child(c.args, env);
        EXPECT_EQ(notify.receive(), "READY=1");
        child.signal(c.stopSignal);
        EXPECT_EQ(notify.receive(), "STOPPING=1");
        EXPECT_EQ(child.wait(), 0);
        // Running as the service still prints the usage text, and it must create no unit.
        EXPECT_EQ(child.output(), kUsage);
        EXPECT_FALSE(fs::exists(dir / "units" / "TandrelDocumentEditorService.service"));
    }
}
