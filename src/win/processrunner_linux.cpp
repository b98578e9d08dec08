/*
 * Runs a child program on Linux with posix_spawnp, keeping its pid in m_process and its end state
 * in m_ended, m_signalled and m_status. run parses the quoted command line back into argv with
 * GLib. wait reaps the child with waitpid, and exitCode turns the stored status into a code.
 * terminate kills a live child, reaps it and forgets its pid. The state is reset after each
 * successful parse, before the spawn.
 */
#include "processrunner.h"

#include <glib.h>

#include <cerrno>
#include <csignal>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <vector>

extern char** environ;

namespace win {

namespace {

pid_t pidOf(ProcessHandle handle) { return static_cast<pid_t>(handle); }

} // namespace

ProcessRunner::ProcessRunner(std::string programPath, std::string arguments)
    : m_programPath(std::move(programPath)), m_arguments(std::move(arguments)) {}

ProcessRunner::~ProcessRunner() {
    // A child still running keeps running, as a started process would; an ended
    // one is reaped so that it does not linger as a zombie.
    if (m_process > 0 && !m_ended)
        waitpid(pidOf(m_process), nullptr, WNOHANG);
}

std::string ProcessRunner::commandLine() const {
    std::string line = "\"" + m_programPath + "\"";
    if (!m_arguments.empty())
        line += " " + m_arguments;
    return line;
}

void ProcessRunner::reset() {
    m_process = 0;
    m_ended = false;
    m_signalled = false;
    m_status = 0;
}

unsigned ProcessRunner::run(bool waitForEnd) {
    if (m_programPath.empty())
        return PROCESS_START_FAILED;
    gint argc = 0;
    gchar** argv = nullptr;
    // A line with unbalanced quotes fails here, before any state is touched.
    if (!g_shell_parse_argv(commandLine().c_str(), &argc, &argv, nullptr))
        return PROCESS_START_FAILED;
    reset();
    pid_t pid = 0;
    // posix_spawnp searches PATH only when argv[0] has no slash; the child gets this process's
    // environment.
    int rc = posix_spawnp(&pid, argv[0], nullptr, nullptr, argv, environ);
    g_strfreev(argv);
    if (rc != 0)
        return PROCESS_START_FAILED;
    m_process = pid;
    if (waitForEnd)
        wait();
    return 0;
}

bool ProcessRunner::wait() {
    if (m_process <= 0)
        return false;
    if (m_ended)
        return true;
    int status = 0;
    pid_t r;
    // A signal that interrupts waitpid makes it retry instead of reporting failure.
    do {
        r = waitpid(pidOf(m_process), &status, 0);
    } while (r < 0 && errno == EINTR);
    if (r != pidOf(m_process))
        return false;
    m_ended = true;
    m_signalled = WIFSIGNALED(status);
    // Exit status 3 stores 3; death by SIGKILL stores 9, which exitCode reports as 0x80000009.
    m_status = static_cast<uint32_t>(m_signalled ? WTERMSIG(status) : WEXITSTATUS(status));
    return true;
}

bool ProcessRunner::exitCode(uint32_t& code) const {
    if (m_process <= 0 || !m_ended)
        return false;
    code = m_signalled ? (0x80000000u | m_status) : m_status;
    return true;
}

bool ProcessRunner::terminate(uint32_t /*exitCode*/) {
    if (m_process <= 0)
        return false;
    bool killed = false;
    if (!m_ended) {
        // Still unreaped: it may have ended on its own already; only a live child counts.
        int status = 0;
        // WNOHANG returns 0 for a child still running and its pid for one that has ended, which is
        // then recorded without any kill.
        pid_t r = waitpid(pidOf(m_process), &status, WNOHANG);
        if (r == 0) {
            killed = ::kill(pidOf(m_process), SIGKILL) == 0;
            wait();
        } else if (r == pidOf(m_process)) {
            m_ended = true;
            m_signalled = WIFSIGNALED(status);
            m_status = static_cast<uint32_t>(m_signalled ? WTERMSIG(status) : WEXITSTATUS(status));
        }
    }
    // The pid is dropped in every case, so a later wait or exitCode reports no child.
    m_process = 0;
    return killed;
}

} // namespace win
