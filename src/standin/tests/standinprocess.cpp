#include "standinprocess.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <poll.h>
#include <regex>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace yul {
namespace standin {
namespace test {

namespace {
constexpr int kStartMs = 20000;
constexpr int kStopMs = 10000;
}

StandinProcess::StandinProcess(const std::string& program, const boost::filesystem::path& identityDir,
                               const boost::filesystem::path& dataDir, const std::vector<std::string>& extraArgs)
{
    std::vector<std::string> args = {program, "--port", "0", "--control-port", "0", "--identity",
                                     identityDir.string(), "--data", dataDir.string()};
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    std::vector<char*> argv;
    for (auto& a : args) {
        // The pointers point into args, which outlives the spawn call; the list ends with the null
        // entry that exec needs.
        argv.push_back(&a[0]);
    }
    argv.push_back(nullptr);
    int out[2];
    if (::pipe(out) != 0) {
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // In the child the pipe's write end becomes stdout and the read end is closed; the parent
    // closes its own write end below, so a read gets end-of-file once the child closes stdout.
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    // posix_spawn uses program as a path and does not search PATH.
    int rc = posix_spawn(&m_pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    m_stdout = out[0];
    if (rc != 0) {
        m_pid = -1;
        return;
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartMs);
    // Reads until the buffer holds a newline, the deadline passes or the pipe gives end-of-file or
    // an error; the 100 ms poll timeout lets the deadline be checked while the child is silent.
    while (m_line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        pollfd p{m_stdout, POLLIN, 0};
        if (::poll(&p, 1, 100) > 0) {
            char buffer[256];
            ssize_t n = ::read(m_stdout, buffer, sizeof buffer);
            if (n <= 0) {
                break;
            }
            m_line.append(buffer, static_cast<std::size_t>(n));
        }
    }
    std::smatch match;
    static const std::regex kLine(
        "^tandrel-standin listening https://127\\.0\\.0\\.1:(\\d+)/ control http://127\\.0\\.0\\.1:(\\d+)/\n$");
    if (std::regex_match(m_line, match, kLine)) {
        m_port = static_cast<unsigned short>(std::stoi(match[1]));
        m_controlPort = static_cast<unsigned short>(std::stoi(match[2]));
    }
}

StandinProcess::~StandinProcess()
{
    terminate();
    if (m_stdout >= 0) {
        ::close(m_stdout);
    }
}

int StandinProcess::terminate()
{
    if (m_pid <= 0) {
        return -1;
    }
    ::kill(m_pid, SIGTERM);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStopMs);
    int status = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        pid_t done = ::waitpid(m_pid, &status, WNOHANG);
        if (done == m_pid) {
            m_pid = -1;
            // A child that exits with code 3 gives 3; one ended by a signal gives 128 plus the
            // signal number.
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(m_pid, SIGKILL);
    ::waitpid(m_pid, &status, 0);
    // The child was killed and reaped just above, so a later call or the destructor returns -1 at
    // once.
    m_pid = -1;
    return -1;
}

bool makeIdentity(const std::string& script, const boost::filesystem::path& dir)
{
    // Output is discarded; std::system returns 0 only when the script exited with status 0.
    std::string command = "bash '" + script + "' '" + dir.string() +
                          "' www.tandrel.example us2.tandrel.example eu.tandrel.example >/dev/null";
    return std::system(command.c_str()) == 0;
}

} // namespace test
} // namespace standin
} // namespace yul
