// The notifier with the session monitor's registered window. Wine never sends
// session changes, so the test posts to that window what the session manager
// posts: WM_WTSSESSION_CHANGE with the change code and the session id.
#include "agent/yulsessionnotifier.h"

#include "agent/tests/sessionnotifiertestsupport.h"
#include "win/ui/messagewindow.h"

#include <gtest/gtest.h>

#include <windows.h>
#include <wtsapi32.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using notifiertest::SessionNotifierTest;

// The message-only windows of the window library on this thread, but for the
// ones named.
std::vector<HWND> otherMessageWindows(std::vector<HWND> known)
{
    std::vector<HWND> windows;
    HWND hwnd = nullptr;
    while ((hwnd = FindWindowExW(HWND_MESSAGE, hwnd, L"MESSAGE_WINDOW_CLASS", nullptr)) != nullptr) {
        if (std::find(known.begin(), known.end(), hwnd) == known.end() &&
            GetWindowThreadProcessId(hwnd, nullptr) == GetCurrentThreadId())
            windows.push_back(hwnd);
    }
    return windows;
}

TEST_F(SessionNotifierTest, TheSessionManagersLockAndUnlockReachTheControllerThroughTheRegisteredWindow)
{
    win::ui::Application& app = win::ui::Application::instance();
    yul::YulSessionNotifier notifier(*controller);
    ASSERT_NE(nullptr, notifier.window());
    const std::vector<HWND> known = {static_cast<HWND>(app.messageWindowHandle()),
                                     static_cast<HWND>(notifier.window()->hwnd())};
    ASSERT_TRUE(otherMessageWindows(known).empty());
    ASSERT_TRUE(notifier.registerNotification());
    const std::vector<HWND> registered = otherMessageWindows(known);
    ASSERT_EQ(1u, registered.size());

    DWORD session = 0;
    ProcessIdToSessionId(GetCurrentProcessId(), &session);
    for (WPARAM code : {WTS_SESSION_LOCK, WTS_CONSOLE_DISCONNECT, WTS_CONSOLE_CONNECT, WTS_SESSION_UNLOCK})
        ASSERT_TRUE(PostMessageW(registered[0], WM_WTSSESSION_CHANGE, code, static_cast<LPARAM>(session)));
    app.post([&app] { app.quit(); });
    app.run();
    settle();
    EXPECT_EQ((std::vector<std::string>{"stop", "start"}), workers->calls());

    // Unregistered, the window is gone.
    notifier.unregisterNotification();
    EXPECT_FALSE(IsWindow(registered[0]));
}

} // namespace
