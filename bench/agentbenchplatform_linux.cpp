// The agent program on a private X server and session bus, its memory from
// /proc/<pid>/status.
#include "agentbenchplatform.h"

#include "common/tests/environment.h"

#include <boost/filesystem.hpp>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <vector>

extern char** environ;

namespace fs = boost::filesystem;

namespace agentbench {

namespace {

// Runs a program found on PATH (posix_spawnp) with this process's environment and returns its pid,
// or -1 when it cannot be started. The strings stay owned by `argv`, so the char pointers are
// valid for the whole call.
pid_t spawn(const std::vector<std::string>& argv)
{
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    return ::posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) == 0 ? pid : -1;
}

// Finds the line that starts with "<field>:" in /proc/<pid>/status. atol skips the spaces and
// stops at " kB", so "VmRSS:    51234 kB" gives 51234. Returns -1 when the process is gone or has
// no such line.
long statusKb(pid_t pid, const std::string& field)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.compare(0, field.size() + 1, field + ":") == 0)
            return std::atol(line.c_str() + field.size() + 1);
    return -1;
}

} // namespace

ProcessMemory idleAgentMemory(const fs::path& work, const fs::path& dataHome, int settleSeconds)
{
    ProcessMemory memory;
    const fs::path runtime = work / "runtime";
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::owner_all);
    yul::test::ScopedEnv data("XDG_DATA_HOME", dataHome.string());
    yul::test::ScopedEnv runtimeDir("XDG_RUNTIME_DIR", runtime.string());
    const fs::path pidFile = work / "agent.pid";
    // Removing the old pid file means the poll below can only read a pid written by this run.
    fs::remove(pidFile);
    // The inner shell writes its own pid ($$) to "$1" and then execs "$2" in place of itself, so
    // the pid in the file is the agent's and not that of xvfb-run or the session bus. The "sh"
    // after the script becomes $0.
    const pid_t wrapper = spawn({"xvfb-run", "-a", "dbus-run-session", "--", "sh", "-c",
                                 "echo $$ > \"$1\"; exec \"$2\" --instance", "sh", pidFile.string(), CLIENT_PROGRAM});
    if (wrapper < 0)
        return memory;
    pid_t agent = -1;
    // Polls for up to 200 × 50 ms = 10 s for the pid to appear.
    for (int i = 0; i < 200 && agent <= 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::ifstream in(pidFile.string());
        in >> agent;
    }
    if (agent > 0) {
        std::this_thread::sleep_for(std::chrono::seconds(settleSeconds));
        memory.residentKb = statusKb(agent, "VmRSS");
        memory.peakKb = statusKb(agent, "VmHWM");
        memory.ownKb = statusKb(agent, "RssAnon");
        memory.sharedKb = statusKb(agent, "RssFile");
        ::kill(agent, SIGTERM);
    }
    // When no pid was read, this waits until the wrapper ends by itself.
    int status = 0;
    ::waitpid(wrapper, &status, 0);
    return memory;
}

std::string machine()
{
    std::ifstream in("/proc/cpuinfo");
    std::string line, model;
    while (std::getline(in, line))
        if (line.compare(0, 10, "model name") == 0) {
            // Takes the text after ": ", e.g. "model name : X" gives "X".
            model = line.substr(line.find(':') + 2);
            break;
        }
    return model + ", " + std::to_string(std::thread::hardware_concurrency()) + " cores";
}

} // namespace agentbench
