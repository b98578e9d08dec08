#include "desktop/win32notification.h"
#include "desktop/yuluinotification.h"
#include "frontend/tests/logcapture.h"
#include "win/ui/application.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace yul;
using win::ui::Application;

namespace {

// The agent on a machine without a display: the loop runs, nothing is shown.
Application& headlessApplication() {
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    return Application::instance();
}

// Runs everything posted so far on this (the user-interface) thread.
void runPosted() {
    Application& app = headlessApplication();
    app.quit();
    app.run();
}

} // namespace

TEST(Win32NotificationTest, OneDialogPerKeyKeepsTheFirstTextAndUnknownKeysAreIgnored) {
    headlessApplication();
    Win32Notification ui;
    ui.openProgress("k", "first");
    ui.openProgress("k", "second");
    ASSERT_NE(nullptr, ui.progress("k"));
    EXPECT_EQ("first", ui.progress("k")->text());
    EXPECT_EQ(nullptr, ui.progress("k")->window());  // no display
    EXPECT_EQ(nullptr, ui.progress("k")->taskbar());

    // Position before any range: scale 1.
    ui.setProgress("k", 10);
    EXPECT_DOUBLE_EQ(1.0, ui.progress("k")->scale());
    ui.setProgressRange("k", 0, 5000000000LL);
    EXPECT_NEAR(2.328306, ui.progress("k")->scale(), 1e-6);

    ui.setProgressRange("other", 0, 10);
    ui.setProgress("other", 5);
    ui.closeProgress("other");
    EXPECT_EQ(nullptr, ui.progress("other"));
    EXPECT_NE(nullptr, ui.progress("k"));

    ui.closeProgress("k");
    EXPECT_EQ(nullptr, ui.progress("k"));
    ui.openProgress("k", "third");
    EXPECT_EQ("third", ui.progress("k")->text());
}

TEST(YulUiNotificationTest, WithoutADisplayProgressAndAlertsAreLogged) {
    headlessApplication();
    LogCapture progress("ProgressDialog");
    LogCapture boxes("MessageBox");
    {
        YulUiNotification notification(YulStringTable::withSupportEmail("help@tandrel.example"));
        notification.openProgress("12/Report.docx", 0, "Report.docx");
        notification.setProgressRange("12/Report.docx", 0, 2048);
        notification.closeProgress("12/Report.docx");
        notification.showAlert(13, "Report.docx", IYulUiNotification::ALERT_ERROR);
        notification.showAlert(7, "Report.docx", IYulUiNotification::ALERT_ERROR);
        notification.showAlert(15, "Report.docx", IYulUiNotification::ALERT_ERROR);
        EXPECT_TRUE(progress.lines().empty());  // nothing happens before the loop runs
        runPosted();
    }
    EXPECT_EQ((std::vector<std::string>{"INFO Progress: \"Report.docx\" is opening",
                                        "INFO Progress 0 of 2048: \"Report.docx\" is opening",
                                        "INFO Progress closed: \"Report.docx\" is opening"}),
              progress.lines());
    EXPECT_EQ(std::vector<std::string>{"INFO Tandrel Document Editor (error): Cannot open \"Report.docx\""},
              boxes.lines());
}

TEST(YulUiNotificationTest, ATextThatCannotBeHadIsLoggedAndNothingIsPosted) {
    headlessApplication();
    LogCapture log("YulUiNotification");
    LogCapture boxes("MessageBox");
    LogCapture progress("ProgressDialog");
    YulUiNotification notification(YulStringTable({{9004, "No network"}, {9013, "Cannot open %d"}}));
    notification.showNotification(3, "Report.docx");
    notification.showAlert(13, "Report.docx", IYulUiNotification::ALERT_WARNING);
    notification.openProgress("k", 0, "Report.docx");
    runPosted();
    EXPECT_EQ((std::vector<std::string>{"ERROR Failed to notify, ATL error:80070716",
                                        "ERROR Failed to show alert, ATL error:8007000d",
                                        "ERROR Failed to open progress, ATL error:80070716"}),
              log.lines());
    EXPECT_TRUE(boxes.lines().empty());
    EXPECT_TRUE(progress.lines().empty());
}
