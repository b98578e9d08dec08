/*
 * Runs the window library on Linux with no display. A message window still answers its own sends,
 * but every dialog, message box and save dialog is refused and written to the log instead. It also
 * checks, in child processes, how Application::prepareEnvironment treats GDK_GL for the programs
 * it starts.
 */
#include "win/ui/application.h"
#include "win/ui/dialogtemplate.h"
#include "win/ui/filedialog.h"
#include "win/ui/messagebox.h"
#include "win/ui/messagewindow.h"

#include "logging/tests/logcapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using namespace win::ui;

namespace {

// These tests run without a display, as the agent does on a headless machine.
Application& headlessApplication() {
    // Both variables are cleared before Application::instance(), so it finds neither an X nor a
    // Wayland display.
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    return Application::instance();
}

} // namespace

TEST(MessageWindowTest, UnhandledMessagesYieldZero) {
    MessageWindow window;
    ASSERT_TRUE(window.create());
    EXPECT_NE(nullptr, window.hwnd());
    EXPECT_EQ("message_window", window.title());
    // With no handlers, an unknown message is answered with 0.
    EXPECT_EQ(0, window.send(WM_USER + 9));
}

TEST(ApplicationTest, WithoutADisplayEveryWindowIsRefusedAndLoggedInstead) {
    LogCapture all("");
    Application& app = headlessApplication();
    DialogTemplate t;
    t.id = 4711;
    t.caption = "Test";
    // Here a template can be added at run time. Template 4711 fails only for want of a display,
    // while 4712 was never added and is logged as an error.
    DialogTemplates::add(t);
    EXPECT_EQ(nullptr, createDialog(4711, nullptr, MessageHandlers()));
    EXPECT_EQ(nullptr, createDialog(4712, nullptr, MessageHandlers()));
    EXPECT_EQ(nullptr, showMessageBox(nullptr, "Upload failed", "Editor", MB_ICONERROR));
    // The length of 10 keeps the embedded NULs: "Zip" + NUL + "*.zip" + NUL.
    SaveFileDialog save(nullptr, std::string("Zip\0*.zip\0", 10), 0);
    EXPECT_FALSE(save.show());
    EXPECT_FALSE(app.openDisplay());

    EXPECT_TRUE(all.contains("INFO No display for dialog 4711"));
    EXPECT_TRUE(all.contains("ERROR No dialog template 4712"));
    EXPECT_TRUE(all.contains("INFO Editor (error): Upload failed"));
    EXPECT_TRUE(all.contains("INFO No display for the save dialog"));
    const std::vector<std::string> lines = all.lines();
    // The notice about the missing display appears exactly once, however many windows were
    // refused.
    EXPECT_EQ(1, std::count(lines.begin(), lines.end(),
                            "INFO No display: windows are not shown, alerts and progress are logged"));
}

// Each case in a fresh process: the environment is prepared once per process.
TEST(ApplicationEnvironmentTest, OurGlChoiceIsKeptFromStartedProgramsAndTheUsersOwnIsLeftAlone) {
    // The threadsafe style runs each death-test child by re-executing the test binary, so each
    // case starts with a fresh environment and a fresh Application.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // With GDK_GL unset, prepareEnvironment sets it to "disable" and lists it as private. A value
    // the user set is kept, and nothing is listed.
    struct Case {
        const char* name;
        const char* userValue;  // null: not set
        const char* expected;
        std::vector<std::string> privateNames;
    } cases[] = {
        {"not chosen", nullptr, "disable", {"GDK_GL"}},
        {"chosen by the user", "gles", "gles", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The child exits with 0 only when both the value and the private list match. The stderr
        // line shows the values when they do not, and the empty pattern accepts any output.
        EXPECT_EXIT(
            {
                if (c.userValue)
                    setenv("GDK_GL", c.userValue, 1);
                else
                    unsetenv("GDK_GL");
                Application::prepareEnvironment();
                const char* value = std::getenv("GDK_GL");
                const std::vector<std::string> names = Application::privateEnvironment();
                std::fprintf(stderr, "GDK_GL=%s, %zu private\n", value ? value : "(unset)", names.size());
                std::exit(value && std::string(value) == c.expected && names == c.privateNames ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "");
    }
}
