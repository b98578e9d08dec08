/*
 * Supervises one child process: run starts it, waits for it, and after a crash restarts it with
 * kRestarted appended to the stored arguments. The delay before each restart comes from
 * CrashBackoff. The clock and sleep are injected so tests can drive the timing.
 */
#include "agent/yulwatchdog.h"

#include "win/processrunner.h"

#include <algorithm>
#include <thread>
#include <utility>

namespace yul {

// These out-of-class definitions are needed because std::min odr-uses the constants by binding
// them to references.
constexpr std::chrono::milliseconds CrashBackoff::kQuickCrash;
constexpr std::chrono::milliseconds CrashBackoff::kFirstDelay;
constexpr std::chrono::milliseconds CrashBackoff::kMaxDelay;

std::chrono::milliseconds CrashBackoff::next(std::chrono::milliseconds ranFor)
{
    // Example: crashes after 3 s, 2 s and 5 s give 1000, 2000 and 4000 ms. A crash after 12 s
    // resets the delay to 0. Repeated quick crashes stop growing at 60000.
    if (ranFor >= kQuickCrash)
        m_delay = std::chrono::milliseconds(0);
    else
        m_delay = m_delay.count() == 0 ? kFirstDelay : std::min(m_delay * 2, kMaxDelay);
    return m_delay;
}

YulWatchdog::YulWatchdog(std::string executablePath, std::string arguments)
    : YulWatchdog(std::move(executablePath), std::move(arguments), [] { return std::chrono::steady_clock::now(); },
                  [](std::chrono::milliseconds delay) { std::this_thread::sleep_for(delay); })
{
}

YulWatchdog::YulWatchdog(std::string executablePath, std::string arguments, Clock clock, Sleep sleep)
    : m_executablePath(std::move(executablePath)), m_arguments(std::move(arguments)), m_clock(std::move(clock)),
      m_sleep(std::move(sleep))
{
}

bool YulWatchdog::acquireMutex()
{
    return m_mutex.create(kMutexName);
}

void YulWatchdog::run()
{
    win::ProcessRunner child(m_executablePath, m_arguments);
    if (child.run(false) != 0)
        return;
    auto started = m_clock();
    for (;;) {
        // waitpid fails only when there is no child left to wait for.
        if (!child.wait())
            return;
        uint32_t code = 0;
        // Exit codes 0 and 1, or a code that cannot be read, end supervision instead of
        // restarting.
        if (!child.exitCode(code) || code == 0 || code == 1)
            return;
        child.terminate(1);
        m_arguments += kRestarted;
        const auto ranFor = std::chrono::duration_cast<std::chrono::milliseconds>(m_clock() - started);
        const auto delay = m_backoff.next(ranFor);
        if (delay.count() > 0)
            m_sleep(delay);
        child.setArguments(m_arguments);
        if (child.run(false) != 0)
            return;
        started = m_clock();
    }
}

} // namespace yul
