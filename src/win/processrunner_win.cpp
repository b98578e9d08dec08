#include "processrunner.h"

#include <boost/nowide/convert.hpp>

#include <windows.h>

namespace win {

namespace {

HANDLE toHandle(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

// An exit code of error severity is the code of the exception that ended the
// process (STATUS_ACCESS_VIOLATION, STATUS_STACK_BUFFER_OVERRUN, ...).
bool isExceptionCode(uint32_t code) { return (code & 0xC0000000u) == 0xC0000000u; }

} // namespace

ProcessRunner::ProcessRunner(std::string programPath, std::string arguments)
    : m_programPath(std::move(programPath)), m_arguments(std::move(arguments)) {}

ProcessRunner::~ProcessRunner() {
    // A child still running keeps running; only our handles to it go.
    reset();
}

std::string ProcessRunner::commandLine() const {
    std::string line = "\"" + m_programPath + "\"";
    if (!m_arguments.empty())
        line += " " + m_arguments;
    return line;
}

void ProcessRunner::reset() {
    if (m_thread)
        CloseHandle(toHandle(m_thread));
    if (m_process)
        CloseHandle(toHandle(m_process));
    m_process = 0;
    m_thread = 0;
    m_ended = false;
    m_signalled = false;
    m_status = 0;
}

unsigned ProcessRunner::run(bool waitForEnd) {
    if (m_programPath.empty())
        return PROCESS_START_FAILED;
    // CreateProcessW may write into the command line, so it gets a copy of its own.
    std::wstring line = boost::nowide::widen(commandLine());
    STARTUPINFOW startup = STARTUPINFOW();
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info = PROCESS_INFORMATION();
    if (!CreateProcessW(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info))
        return PROCESS_START_FAILED;
    reset();
    m_process = reinterpret_cast<std::intptr_t>(info.hProcess);
    m_thread = reinterpret_cast<std::intptr_t>(info.hThread);
    if (waitForEnd && !wait())
        return WAIT_FAILED;
    return 0;
}

bool ProcessRunner::wait() {
    if (!m_process)
        return false;
    if (m_ended)
        return true;
    if (WaitForSingleObject(toHandle(m_process), INFINITE) != WAIT_OBJECT_0)
        return false;
    DWORD code = 0;
    if (!GetExitCodeProcess(toHandle(m_process), &code))
        return false;
    m_ended = true;
    m_status = code;
    m_signalled = isExceptionCode(code);
    return true;
}

bool ProcessRunner::exitCode(uint32_t& code) const {
    if (!m_process || !m_ended)
        return false;
    code = m_status;
    return true;
}

bool ProcessRunner::terminate(uint32_t exitCode) {
    if (!m_process)
        return false;
    bool killed = false;
    // TerminateProcess succeeds on a process that has ended already on some
    // systems; only a live child counts as terminated here.
    if (!m_ended && WaitForSingleObject(toHandle(m_process), 0) == WAIT_TIMEOUT) {
        killed = TerminateProcess(toHandle(m_process), exitCode) != FALSE;
        // The termination completes asynchronously: the child is gone once its
        // handle is signalled.
        if (killed)
            WaitForSingleObject(toHandle(m_process), INFINITE);
    }
    reset();
    return killed;
}

} // namespace win
