// The session monitor's window on this thread's message loop. Wine registers a
// window for session notifications but never sends any (it has no lock screen),
// so the tests post to the registered window exactly what the session manager
// posts: WM_WTSSESSION_CHANGE with the change code and the session id.
#include "agent/sessionlockmonitor.h"

#include "win/ui/application.h"

#include <gtest/gtest.h>

#include <windows.h>
#include <wtsapi32.h>

#include <vector>

namespace {

// The message-only windows of the window library that this thread owns, but for
// the application's own.
std::vector<HWND> monitorWindows()
{
    const HWND application = static_cast<HWND>(win::ui::Application::instance().messageWindowHandle());
    std::vector<HWND> windows;
    HWND hwnd = nullptr;
    while ((hwnd = FindWindowExW(HWND_MESSAGE, hwnd, L"MESSAGE_WINDOW_CLASS", nullptr)) != nullptr) {
        if (hwnd != application && GetWindowThreadProcessId(hwnd, nullptr) == GetCurrentThreadId())
            windows.push_back(hwnd);
    }
    return windows;
}

// Runs the loop until everything posted before has been handled.
void runPosted()
{
    win::ui::Application& app = win::ui::Application::instance();
    app.post([&app] { app.quit(); });
    app.run();
}

DWORD ownSession()
{
    DWORD session = 0;
    ProcessIdToSessionId(GetCurrentProcessId(), &session);
    return session;
}

TEST(SessionLockMonitorTest, LockAndUnlockPostedToTheRegisteredWindowReachTheHandlerOtherCodesDoNot)
{
    std::vector<int> codes;
    yul::SessionLockMonitor monitor([&codes](int code) { codes.push_back(code); });
    ASSERT_TRUE(monitor.start());
    const std::vector<HWND> windows = monitorWindows();
    ASSERT_EQ(1u, windows.size());

    const WPARAM posted[] = {WTS_CONSOLE_CONNECT, WTS_SESSION_LOCK,   WTS_SESSION_LOGON, WTS_SESSION_UNLOCK,
                             WTS_SESSION_REMOTE_CONTROL,  WTS_SESSION_LOGOFF, WTS_SESSION_LOCK};
    for (WPARAM code : posted)
        ASSERT_TRUE(PostMessageW(windows[0], WM_WTSSESSION_CHANGE, code, static_cast<LPARAM>(ownSession())));
    runPosted();
    EXPECT_EQ((std::vector<int>{WTS_SESSION_LOCK, WTS_SESSION_UNLOCK, WTS_SESSION_LOCK}), codes);

    // Stopped, the window is gone with its registration: nothing more arrives.
    monitor.stop();
    EXPECT_FALSE(IsWindow(windows[0]));
    EXPECT_TRUE(monitorWindows().empty());
    codes.clear();
    PostMessageW(windows[0], WM_WTSSESSION_CHANGE, WTS_SESSION_UNLOCK, 0);
    runPosted();
    EXPECT_TRUE(codes.empty());
}

TEST(SessionLockMonitorTest, StartingAgainKeepsOneWindowAndTheMonitorsEndTakesItAway)
{
    std::vector<int> codes;
    {
        yul::SessionLockMonitor monitor([&codes](int code) { codes.push_back(code); });
        ASSERT_TRUE(monitor.start());
        ASSERT_TRUE(monitor.start());
        const std::vector<HWND> windows = monitorWindows();
        ASSERT_EQ(1u, windows.size());
        PostMessageW(windows[0], WM_WTSSESSION_CHANGE, WTS_SESSION_UNLOCK, static_cast<LPARAM>(ownSession()));
        runPosted();
        EXPECT_EQ(std::vector<int>{WTS_SESSION_UNLOCK}, codes);
    }
    EXPECT_TRUE(monitorWindows().empty());
}

} // namespace
