#pragma once

#include <cstdint>
#include <string>
#include <sys/types.h>

namespace win {

// Result of run() when the program could not be started.
constexpr unsigned PROCESS_START_FAILED = 1631;

// Starts a program and can wait for it or terminate it.
//
// The command line is built as a quoted program path followed by one blank and the
// arguments; on Linux it is split back into words (quotes and backslashes as a
// shell would, without any expansion) and the program started directly, never
// through a shell.
class ProcessRunner {
public:
    ProcessRunner(std::string programPath, std::string arguments);
    ~ProcessRunner();
    ProcessRunner(const ProcessRunner&) = delete;
    ProcessRunner& operator=(const ProcessRunner&) = delete;

    // 0 on success, PROCESS_START_FAILED when the program could not be started.
    // With wait, blocks until the child ends and returns 0 once it has.
    unsigned run(bool wait);
    // Blocks until the started child ends; false when there is none.
    bool wait();
    // The ended child's exit code: its exit status, or for a child killed by a
    // signal 0x80000000 | signal number (never 0 or 1). False while it runs or
    // when nothing was started.
    bool exitCode(uint32_t& code) const;
    // Whether the ended child was killed by a signal.
    bool killedBySignal() const { return m_ended && m_signalled; }

    pid_t processHandle() const { return m_pid; }
    void setArguments(const std::string& arguments) { m_arguments = arguments; }
    const std::string& arguments() const { return m_arguments; }
    // The command line as built for the start.
    std::string commandLine() const;

    // Kills the child and reaps it. False when it had already ended or none runs.
    bool terminate(uint32_t exitCode);

private:
    void reset();
    std::string m_programPath;
    std::string m_arguments;
    pid_t m_pid = 0;
    bool m_ended = false;
    bool m_signalled = false;
    int m_status = 0;
};

} // namespace win
