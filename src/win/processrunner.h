#pragma once

#include <cstdint>
#include <string>

namespace win {

// Result of run() when the program could not be started.
constexpr unsigned PROCESS_START_FAILED = 1631;

// The started child: its process handle on Windows, its process id on Linux;
// 0 when there is none.
using ProcessHandle = std::intptr_t;

// Starts a program and can wait for it or terminate it.
//
// The command line is built as a quoted program path followed by one blank and the
// arguments, which are passed as they stand. On Windows that line goes to
// CreateProcessW (no inherited handles, the caller's environment and folder) and
// the child splits it by the Windows rules (blanks separate, double quotes group,
// backslashes escape only before a quote). On Linux it is split back into words
// (quotes and backslashes as a shell would, without any expansion) and the program
// started directly, never through a shell.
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
    // The ended child's exit code (never 0 or 1 for a crash): on Windows the
    // process's exit code, which for an unhandled exception is its code
    // (0xC0000005 for an access violation); on Linux its exit status, or for a
    // child killed by a signal 0x80000000 | signal number. False while it runs
    // or when nothing was started.
    bool exitCode(uint32_t& code) const;
    // Whether the ended child crashed: killed by a signal on Linux, ended by an
    // unhandled exception on Windows (an exit code of error severity,
    // 0xC0000000 and above).
    bool killedBySignal() const { return m_ended && m_signalled; }

    ProcessHandle processHandle() const { return m_process; }
    void setArguments(const std::string& arguments) { m_arguments = arguments; }
    const std::string& arguments() const { return m_arguments; }
    // The command line as built for the start.
    std::string commandLine() const;

    // Kills the child, waits for its end and lets go of it (closes its handles,
    // reaps it). False when it had already ended or none runs.
    bool terminate(uint32_t exitCode);

private:
    void reset();
    std::string m_programPath;
    std::string m_arguments;
    ProcessHandle m_process = 0;
    std::intptr_t m_thread = 0;  // Windows: the child's first thread
    bool m_ended = false;
    bool m_signalled = false;
    uint32_t m_status = 0;
};

} // namespace win
