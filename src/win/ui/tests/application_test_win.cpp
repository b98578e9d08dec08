/*
 * Checks the message-only window behind Application and the ones createMessageWindow returns. It
 * covers their class and title, the object pointer stored with the system window, and handler
 * dispatch with DefWindowProcW as the fallback. It also checks creation on the UI thread when a
 * worker asks, and that the system window goes away with its object.
 */
#include "win/ui/application.h"
#include "win/ui/messagewindow.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <thread>

using namespace win::ui;

namespace {

std::wstring className(HWND hwnd) {
    wchar_t name[256] = {};
    // The zeroed buffer means a failed call yields an empty name.
    GetClassNameW(hwnd, name, 256);
    return name;
}

} // namespace

TEST(MessageWindowTest, IsAMessageOnlyWindowWhoseUnhandledMessagesReachDefWindowProc) {
    Application& app = Application::instance();
    HWND appWindow = static_cast<HWND>(app.messageWindowHandle());
    ASSERT_TRUE(IsWindow(appWindow));
    EXPECT_EQ(L"MESSAGE_WINDOW_CLASS", className(appWindow));
    // Only message-only windows are found under HWND_MESSAGE.
    EXPECT_EQ(appWindow, FindWindowExW(HWND_MESSAGE, nullptr, L"MESSAGE_WINDOW_CLASS", L"message_window"));

    int destroys = 0;
    MessageHandlers handlers;
    handlers.add(WM_USER + 9, [](BaseWindow*, MessageParam wParam, MessageData lParam) -> MessageResult {
        // Answers wParam plus lParam, so 40 and 2 give 42 below.
        return static_cast<MessageResult>(wParam) + lParam;
    });
    handlers.add(WM_DESTROY, [&](BaseWindow*, MessageParam, MessageData) -> MessageResult {
        ++destroys;
        return 0;
    });
    MessageWindow* window = createMessageWindow(std::move(handlers));
    ASSERT_NE(nullptr, window);
    HWND hwnd = static_cast<HWND>(window->hwnd());
    ASSERT_TRUE(IsWindow(hwnd));
    EXPECT_EQ(window, reinterpret_cast<MessageWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA)));
    EXPECT_NE(nullptr, window->taskbar());

    // Through the system: the handler answers its message, DefWindowProcW the
    // others (the length of the window's title, where Linux answers 0).
    EXPECT_EQ(42, SendMessageW(hwnd, WM_USER + 9, 40, 2));
    // "message_window" has 14 characters, and DefWindowProcW answers with that count because no
    // handler takes WM_GETTEXTLENGTH.
    EXPECT_EQ(14, SendMessageW(hwnd, WM_GETTEXTLENGTH, 0, 0));
    EXPECT_EQ(14, window->send(WM_GETTEXTLENGTH));
    wchar_t title[32] = {};
    // The 32-character buffer holds the whole title. The answer is the 14 characters copied, not
    // counting the NUL.
    EXPECT_EQ(14, window->send(WM_GETTEXT, 32, reinterpret_cast<MessageData>(title)));
    EXPECT_EQ(std::wstring(L"message_window"), title);

    window->destroy();
    EXPECT_EQ(1, destroys);
    EXPECT_FALSE(IsWindow(hwnd));
}

TEST(MessageWindowTest, AWindowAskedForByAWorkerBelongsToTheUiThread) {
    Application& app = Application::instance();
    const DWORD ui = GetCurrentThreadId();
    MessageWindow* window = nullptr;
    std::thread worker([&] {
        // Asked for while the UI thread runs the loop. quit() follows only after the call has
        // returned the window.
        window = createMessageWindow(MessageHandlers());
        app.quit();
    });
    app.run();
    worker.join();

    ASSERT_NE(nullptr, window);
    // The window belongs to the thread that ran app.run(), not to the worker.
    EXPECT_EQ(ui, GetWindowThreadProcessId(static_cast<HWND>(window->hwnd()), nullptr));
    window->destroy();
}

TEST(MessageWindowTest, AnObjectThatGoesAwayTakesItsSystemWindowAlong) {
    Application::instance();
    HWND hwnd = nullptr;
    {
        MessageWindow window;
        ASSERT_TRUE(window.create());
        hwnd = static_cast<HWND>(window.hwnd());
        ASSERT_TRUE(IsWindow(hwnd));
    }
    // The MessageWindow destructor destroyed the system window when the scope closed.
    EXPECT_FALSE(IsWindow(hwnd));
}
