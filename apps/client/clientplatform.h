#pragma once

#include <functional>
#include <memory>
#include <string>

// What the agent program asks of its system around the agent itself: the
// main thread's set-up, its own path, the UTF-8 locale and the session's end.
//
// Linux: nothing to set up; the path from /proc/self/exe; the environment's
// locale when it is UTF-8, else C.UTF-8; the session's end is SIGTERM, SIGINT
// or SIGHUP, delivered through the main loop.
// Windows: the main thread joins the multithreaded COM apartment before
// anything else runs; the path from GetModuleFileNameW; a UTF-8 conversion
// facet in the default locale; the session's end is WM_ENDSESSION (or a
// WM_CLOSE, as taskkill sends) to a hidden top-level window of the program:
// message-only windows are not told that the session ends.
class ClientPlatform {
public:
    // Call first in main, on the main thread.
    ClientPlatform();
    ~ClientPlatform();
    ClientPlatform(const ClientPlatform&) = delete;
    ClientPlatform& operator=(const ClientPlatform&) = delete;

    // The program's own executable (UTF-8), so that the watchdog starts the very
    // program it runs; `argv0` when the system cannot say.
    static std::string ownExecutable(const std::string& argv0);

    // Makes text go through the process's default locale as UTF-8.
    static void useUtf8Locale();

    // Calls `onEnd` on the main thread, from its message loop, when the session
    // ends or the program is asked to close. The system may end the process once
    // `onEnd` returns, so it does what must be done before that. False when the
    // end cannot be watched (logged by the caller).
    bool watchSessionEnd(std::function<void()> onEnd);
    // Forgets `onEnd`; nothing is watched any more.
    void stopWatchingSessionEnd();

private:
    struct State;
    std::unique_ptr<State> m_state;
};
