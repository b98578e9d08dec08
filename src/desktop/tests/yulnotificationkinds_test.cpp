#include "desktop/progressdialog.h"
#include "desktop/yulnotificationkinds.h"
#include "desktop/yulstringtable.h"

#include <gtest/gtest.h>

#include <boost/filesystem/path.hpp>

#include <cstdint>
#include <limits>

using namespace yul;

namespace {

const YulStringTable& table() {
    static YulStringTable t = YulStringTable::withSupportEmail("help@tandrel.example");
    return t;
}

} // namespace

TEST(YulNotificationKindsTest, EveryBalloonKindComposesTitleAndText) {
    struct Case {
        int kind;
        const char* expected;
    } cases[] = {
        {2, "File is saved to Tandrel\n\n\"Report.docx\" has been successfully saved to Tandrel."},
        {3, "No network connectivity\n\n\"Report.docx\" could not be saved to Tandrel because you are not connected "
            "to the Internet."},
        {15, "File save error\n\n\"Report.docx\" could not be saved to Tandrel because of a server problem. We will "
             "keep trying."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        YulComposedMessage m = YulNotificationKinds::composeNotification(table(), c.kind, "Report.docx");
        EXPECT_EQ(0u, m.error);
        EXPECT_TRUE(m.known);
        EXPECT_EQ(c.expected, m.text);
    }
    for (int kind : {0, 1, 4, 5, 13, 16, 23, -1}) {
        SCOPED_TRACE(kind);
        EXPECT_FALSE(YulNotificationKinds::composeNotification(table(), kind, "Report.docx").known);
    }
}

TEST(YulNotificationKindsTest, EveryAlertKindComposesItsParts) {
    const std::string reasons =
        "Cannot save the file \"Report.docx\" to Tandrel due to one of the following reasons:\n"
        "- The file was edited by another user\n- The file was deleted from the task\n- The task was deleted\n"
        "- The editing session has expired\n";
    const std::string desktopCopy = "\n\nA copy of the file has been saved to your desktop.";
    const std::string manually = "\n\nPlease save your file manually from /home/u/Desktop/Report.docx.";
    const std::string full = "/home/u/Desktop/Report.docx";
    struct Case {
        int kind;
        std::string given;
        std::string expected;
    } cases[] = {
        {4, "Report.docx", "The file \"Report.docx\" is locked by a collaborator."},
        {5, "Report.docx",
         "\"Report.docx\" could not be saved to Tandrel because it is locked by a collaborator." + desktopCopy},
        {6, "Report.docx", reasons + desktopCopy},
        {8, full, reasons + manually},
        {9, full,
         "You have a local copy of the file \"Report.docx\" with changes that have not been saved to Tandrel." +
             manually},
        {10, full, "\"Report.docx\" could not be saved to Tandrel because it is locked by a collaborator." + manually},
        {11, "Report.docx", "Cannot open \"Report.docx\"\n\nCheck Internet connection."},
        {12, "Report.docx", "Cannot open \"Report.docx\"\n\nThe file has been deleted from the Tandrel task."},
        {13, "Report.docx", "Cannot open \"Report.docx\""},
        {14, "Report.docx",
         "Cannot open \"Report.docx\"\n\nPlease try again. If the problem persists, please contact "
         "help@tandrel.example."},
        {16, "Report.docx",
         "Cannot open \"Report.docx\" because of internal error.\n\nTry restarting your computer. If the problem "
         "persists, please contact help@tandrel.example."},
        {17, full, "Cannot save \"Report.docx\" to Tandrel because of internal error." + manually},
        {18, "Report.docx",
         "Cannot open \"Report.docx\"\n\nYou are not authorized to connect to a proxy server. Please contact your "
         "system administrator."},
        {19, "Report.docx",
         "\"Report.docx\" could not be saved to Tandrel because you are not authorized to connect to a proxy server. "
         "Please contact your system administrator." +
             desktopCopy},
        {20, full,
         "\"Report.docx\" could not be saved to Tandrel because you are not authorized to connect to a proxy server. "
         "Please contact your system administrator." +
             manually},
        {21, "Report.docx",
         "Cannot open \"Report.docx\"\n\nDisk is full. To make more space available on your disk delete some files."},
        {22, "Report.docx", "\"Report.docx\" is not saved to Tandrel because upload was interrupted." + desktopCopy},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        YulComposedMessage m = YulNotificationKinds::composeAlert(table(), c.kind, c.given);
        EXPECT_EQ(0u, m.error);
        EXPECT_TRUE(m.known);
        EXPECT_EQ(c.expected, m.text);
    }
    for (int kind : {0, 1, 2, 3, 7, 15, 23, 100}) {
        SCOPED_TRACE(kind);
        EXPECT_FALSE(YulNotificationKinds::composeAlert(table(), kind, "Report.docx").known);
    }
}

// The file name of a full path is what this system's shell takes for it: on
// Windows the text after the last "\\", "/" or ":" that more text follows; on
// Linux after the last "/", where "\\" and ":" belong to names.
TEST(YulNotificationKindsTest, TheFileNameIsTheLastComponentAsThisSystemSplitsPaths) {
    const bool windows = boost::filesystem::path::preferred_separator == '\\';
    struct Case {
        std::string path, onLinux, onWindows;
    } cases[] = {
        {"/home/u/Desktop/Report.docx", "Report.docx", "Report.docx"},
        {"C:\\Users\\u\\Desktop\\Bericht \xC3\xBC.docx", "C:\\Users\\u\\Desktop\\Bericht \xC3\xBC.docx",
         "Bericht \xC3\xBC.docx"},
        {"C:Report.docx", "C:Report.docx", "Report.docx"},
        {"/home/u/folder/", "folder", "folder/"},
        {"Report.docx", "Report.docx", "Report.docx"},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(windows ? c.onWindows : c.onLinux, YulNotificationKinds::stripPath(c.path));
    }
    const std::string full = windows ? "C:\\Users\\u\\Desktop\\Report.docx" : "/home/u/Desktop/Report.docx";
    EXPECT_EQ("You have a local copy of the file \"Report.docx\" with changes that have not been saved to Tandrel.\n\n"
              "Please save your file manually from " + full + ".",
              YulNotificationKinds::composeAlert(table(), 9, full).text);
}

TEST(YulNotificationKindsTest, NamesAreDataNeverFormatAndInvalidUtf8IsRepaired) {
    YulComposedMessage m = YulNotificationKinds::composeAlert(table(), 13, "100%s %n %% \xff.docx");
    EXPECT_EQ("Cannot open \"100%s %n %% \xEF\xBF\xBD.docx\"", m.text);

    // A support address with a "%" stays as it is.
    YulStringTable odd = YulStringTable::withSupportEmail("a%sb@x.example");
    EXPECT_EQ("Cannot open \"N\"\n\nPlease try again. If the problem persists, please contact a%sb@x.example.",
              YulNotificationKinds::composeAlert(odd, 14, "N").text);
}

TEST(YulNotificationKindsTest, AMissingOrBrokenTextIsAnError) {
    YulStringTable broken({{9002, "Saved"}, {9013, "Cannot open %d"}});
    EXPECT_EQ(YulStringTable::kErrorNotFound, YulNotificationKinds::composeNotification(broken, 2, "N").error);
    EXPECT_EQ(YulStringTable::kErrorBadFormat, YulNotificationKinds::composeAlert(broken, 13, "N").error);
}

TEST(ProgressDialogTest, ScaleBringsLargeRangesIntoTheBar) {
    struct Case {
        const char* name;
        int64_t minimum, maximum;
        double scale;
        int32_t barMinimum, barMaximum;
    } cases[] = {
        {"small", 0, 1000, 1.0, 0, 1000},
        {"just fits", 0, 2147483647, 1.0, 0, 2147483647},
        {"five gigabytes", 0, 5000000000LL, 5000000000.0 / 2147483647.0, 0, 2147483647},
        // The end lies past the bar's top and is held there.
        {"offset", 1000, 5000001000LL, 5000000000.0 / 2147483647.0, 429, 2147483647},
        {"empty", 7, 7, 1.0, 7, 7},
        {"reversed", 10, 5, 1.0, 10, 5},
        {"whole 64-bit range", std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max(),
         18446744073709551615.0 / 2147483647.0, -1073741823, 1073741823},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        double scale = ProgressDialog::scaleFor(c.minimum, c.maximum);
        EXPECT_DOUBLE_EQ(c.scale, scale);
        EXPECT_EQ(c.barMinimum, ProgressDialog::toBar(c.minimum, scale));
        EXPECT_EQ(c.barMaximum, ProgressDialog::toBar(c.maximum, scale));
    }
    EXPECT_NEAR(2.328306, ProgressDialog::scaleFor(0, 5000000000LL), 1e-6);
    double scale = ProgressDialog::scaleFor(0, 5000000000LL);
    EXPECT_EQ(1073741823, ProgressDialog::toBar(2500000000LL, scale));
    // A position past the maximum stays at the end of the bar instead of wrapping.
    EXPECT_EQ(2147483647, ProgressDialog::toBar(9000000000LL, 1.0));
}
