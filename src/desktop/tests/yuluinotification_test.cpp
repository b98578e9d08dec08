/*
 * Checks two layers: Win32Notification's per-key progress dialogs, which work with or without a
 * display, and YulUiNotification's handling of texts the string table cannot supply. The second
 * test expects every such failure to end in one logged error and no posted work, so the dialog,
 * box and alert loggers stay empty.
 */
#include "desktop/tests/notificationtestsupport.h"
#include "desktop/win32notification.h"
#include "desktop/yuluinotification.h"
#include "frontend/tests/logcapture.h"
#include "win/ui/application.h"

#include <gtest/gtest.h>

using namespace yul;
using notificationtest::runPosted;

TEST(Win32NotificationTest, OneDialogPerKeyKeepsTheFirstTextAndUnknownKeysAreIgnored) {
    // Linux: no display here, so no window; Windows: the program's dialog 103.
    const bool windows = notificationtest::application().openDisplay();
    Win32Notification ui;
    ui.openProgress("k", "first");
    // A second open of the same key is ignored, so the dialog keeps "first".
    ui.openProgress("k", "second");
    ASSERT_NE(nullptr, ui.progress("k"));
    EXPECT_EQ("first", ui.progress("k")->text());
    EXPECT_EQ(windows, ui.progress("k")->window() != nullptr);

    // Position before any range: scale 1.
    ui.setProgress("k", 10);
    EXPECT_DOUBLE_EQ(1.0, ui.progress("k")->scale());
    ui.setProgressRange("k", 0, 5000000000LL);
    // The expected 2.328306 is 5000000000 / 2147483648, so a range too wide for 31 bits is
    // expected to be scaled down by that factor.
    EXPECT_NEAR(2.328306, ui.progress("k")->scale(), 1e-6);

    // Calls on a key that was never opened do nothing and leave "k" untouched.
    ui.setProgressRange("other", 0, 10);
    ui.setProgress("other", 5);
    ui.closeProgress("other");
    EXPECT_EQ(nullptr, ui.progress("other"));
    EXPECT_NE(nullptr, ui.progress("k"));

    ui.closeProgress("k");
    EXPECT_EQ(nullptr, ui.progress("k"));
    // Closing frees the key, so a new open takes effect with the new text.
    ui.openProgress("k", "third");
    EXPECT_EQ("third", ui.progress("k")->text());
}

TEST(YulUiNotificationTest, ATextThatCannotBeHadIsLoggedAndNothingIsPosted) {
    notificationtest::application();
    LogCapture log("YulUiNotification");
    LogCapture boxes("MessageBox");
    LogCapture alerts("AlertBox");
    LogCapture progress("ProgressDialog");
    LogCapture ui("Win32Notification");
    {
        // The table holds only two strings, and none of the three calls below is expected to get a
        // usable text from them.
        YulUiNotification notification(YulStringTable({{9004, "No network"}, {9013, "Cannot open %d"}}));
        notification.showNotification(3, "Report.docx");
        notification.showAlert(13, "Report.docx", IYulUiNotification::ALERT_WARNING);
        notification.openProgress("k", 0, "Report.docx");
        // Nothing was opened, so nothing can be moved or closed.
        notification.setProgressRange("k", 0, 10);
        notification.closeProgress("k");
        runPosted();
    }
    // Run again after the notification is destroyed, so anything its destructor posted would also
    // reach the loggers.
    runPosted();
    EXPECT_EQ((std::vector<std::string>{"ERROR Failed to notify, ATL error:80070716",
                                        "ERROR Failed to show alert, ATL error:8007000d",
                                        "ERROR Failed to open progress, ATL error:80070716"}),
              log.lines());
    EXPECT_TRUE(boxes.lines().empty());
    EXPECT_TRUE(alerts.lines().empty());
    EXPECT_TRUE(progress.lines().empty());
    EXPECT_TRUE(ui.lines().empty());
}
