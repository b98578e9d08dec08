#include "standinprocess.h"

#include <boost/filesystem/operations.hpp>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace transfertest {

namespace fs = boost::filesystem;

namespace {

// The pointers point into the strings of args, so args must outlive the result unchanged; the list
// ends with the null entry that exec expects.
std::vector<char*> argvOf(std::vector<std::string>& args)
{
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(&a[0]);
    argv.push_back(nullptr);
    return argv;
}

} // namespace

std::string hostPath(const fs::path& path) { return path.string(); }

int runProgram(const std::vector<std::string>& args)
{
    std::vector<std::string> copy = args;
    std::vector<char*> argv = argvOf(copy);
    pid_t pid = -1;
    // posix_spawnp searches PATH for argv[0].
    if (::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    int status = 0;
    // A child ended by a signal and a failed wait both give -1, just like a failed spawn.
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

StandinProcess::StandinProcess(const fs::path& program, const fs::path& identity, const fs::path& data)
    : m_data(data)
{
    fs::create_directories(data);
    int out[2];
    // O_CLOEXEC keeps both pipe ends out of the child, except the write end that dup2 places on
    // its standard output.
    if (::pipe2(out, O_CLOEXEC) != 0)
        return;
    std::vector<std::string> args{program.string(), "--port", "0", "--control-port", "0", "--identity",
                                  identity.string(), "--data", data.string()};
    std::vector<char*> argv = argvOf(args);
    const std::string logFile = (data / "standin.log").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (rc != 0) {
        ::close(out[0]);
        return;
    }
    m_pid = pid;
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The loop reads until a newline arrives, the deadline passes or the pipe ends. Each poll
    // waits at most 200 ms, so the deadline keeps being checked. takePorts searches everything
    // read, including anything after the first newline.
    while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        pollfd p{out[0], POLLIN, 0};
        if (::poll(&p, 1, 200) <= 0)
            continue;
        char buffer[256];
        const ssize_t got = ::read(out[0], buffer, sizeof buffer);
        if (got <= 0)
            break;
        line.append(buffer, static_cast<size_t>(got));
    }
    // The read end stays open until the child ends, so a later write cannot kill it.
    m_outFd = out[0];
    takePorts(line);
}

StandinProcess::~StandinProcess()
{
    if (m_pid > 0) {
        const pid_t pid = static_cast<pid_t>(m_pid);
        ::kill(pid, SIGTERM);
        int status = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // Reaps the child without blocking every 20 ms, which also keeps it from lingering as a
        // zombie.
        while (::waitpid(pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, &status, 0);
                break;
            }
            ::usleep(20000);
        }
    }
    if (m_outFd >= 0)
        ::close(m_outFd);
}

} // namespace transfertest
