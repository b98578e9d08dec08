#include "desktop/tests/notificationtestsupport.h"
#include "desktop/yuluinotification.h"
#include "frontend/tests/logcapture.h"

#include <gtest/gtest.h>

using namespace yul;

// An agent on a Linux machine without a display: the loop runs, nothing is
// shown, and what the user would have seen is logged.
TEST(YulUiNotificationTest, WithoutADisplayProgressAndAlertsAreLogged) {
    notificationtest::application();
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
        notificationtest::runPosted();
    }
    EXPECT_EQ((std::vector<std::string>{"INFO Progress: \"Report.docx\" is opening",
                                        "INFO Progress 0 of 2048: \"Report.docx\" is opening",
                                        "INFO Progress closed: \"Report.docx\" is opening"}),
              progress.lines());
    EXPECT_EQ(std::vector<std::string>{"INFO Tandrel Document Editor (error): Cannot open \"Report.docx\""},
              boxes.lines());
}
