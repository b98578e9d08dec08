#include "supporttool/eventviewerinfo.h"
#include "supporttool/windowseventlog_win.h"
#include "supporttestsupport.h"
#include "supporttool/tests/supporttestplatform_win.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>

namespace fs = boost::filesystem;
using namespace yul;
using namespace yul::test;

// Windows lists its channels ("Application", "System", ...) and exports each
// one without a slash in its path into an event-log file (which begins with
// "ElfFile"). wine 8 has no event-log service behind the API: its
// EvtOpenChannelEnum is a stub that answers null and sets no error code, so the
// section reads "not found" and the archive gets an empty "Event Viewer" folder.
TEST(WindowsEventLogTest, ChannelsAreListedAndExportedOrTheCollectorSaysNotFound) {
    auto* log = new WindowsEventLog;
    const bool available = log->available();
    const unsigned long openError = log->openError();
    EventViewerInfo info{std::unique_ptr<IEventLog>(log)};
    const bool collected = info.collect();
    ScratchFolder out;
    ASSERT_TRUE(info.dump(out.path()));
    const fs::path folder = out.path() / "Event Viewer";
    ASSERT_TRUE(fs::is_directory(folder));

    if (underWine()) {
        EXPECT_FALSE(available);
        EXPECT_EQ(openError, 0ul);
        EXPECT_FALSE(collected);
        EXPECT_EQ(info.text(), "not found");
        EXPECT_TRUE(info.channels().empty());
        EXPECT_TRUE(fs::is_empty(folder));
        return;
    }
    ASSERT_TRUE(available) << openError;
    EXPECT_TRUE(collected);
    EXPECT_EQ(info.text(), "logs collected");
    const std::vector<std::string>& channels = info.channels();
    ASSERT_NE(std::find(channels.begin(), channels.end(), "Application"), channels.end());
    EXPECT_EQ(readFile(folder / "Application.evtx").substr(0, 7), "ElfFile");
    for (const std::string& channel : channels) {
        if (channel.find('/') != std::string::npos) {
            EXPECT_FALSE(fs::exists(folder / (channel.substr(0, channel.find('/')))));
        }
    }
}
