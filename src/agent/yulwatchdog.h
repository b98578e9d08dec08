#pragma once

#include "agent/namedmutex.h"

#include <chrono>
#include <functional>
#include <string>

namespace yul {

// The delay before restarting an agent that crashed. An agent that ran for a
// while is restarted at once; one that dies soon after its start (a damaged
// store, a broken installation) would otherwise be restarted in a tight loop,
// so each such crash waits twice as long as the one before, up to a minute.
class CrashBackoff {
public:
    static constexpr std::chrono::milliseconds kQuickCrash{10000};
    static constexpr std::chrono::milliseconds kFirstDelay{1000};
    static constexpr std::chrono::milliseconds kMaxDelay{60000};

    // The delay before the next start, given how long the crashed agent ran.
    std::chrono::milliseconds next(std::chrono::milliseconds ranFor);

private:
    std::chrono::milliseconds m_delay{0};
};

// The parent process of the agent: starts "<executable> --instance" and starts
// it again, with one more " --restarted", whenever it crashes (killed by a
// signal, or an exit code other than 0 and 1).
class YulWatchdog {
public:
    static constexpr const char* kMutexName = "TandrelDocumentEditor_Watchdog";
    static constexpr const char* kRestarted = " --restarted";

    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    using Sleep = std::function<void(std::chrono::milliseconds)>;

    YulWatchdog(std::string executablePath, std::string arguments);
    // For tests: the clock that measures how long a child ran and the sleep
    // before a delayed restart.
    YulWatchdog(std::string executablePath, std::string arguments, Clock clock, Sleep sleep);

    // True when this process took the session's watchdog mutex.
    bool acquireMutex();
    // Starts the child and supervises it until it ends normally or cannot be
    // started again.
    void run();

    const std::string& arguments() const { return m_arguments; }

private:
    std::string m_executablePath;
    std::string m_arguments;
    NamedMutex m_mutex;
    Clock m_clock;
    Sleep m_sleep;
    CrashBackoff m_backoff;
};

} // namespace yul
