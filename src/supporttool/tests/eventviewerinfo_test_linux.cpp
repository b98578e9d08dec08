/*
 * Tests JournalEventLog on an empty journal folder in scratch space. A folder that does not exist
 * leaves it unavailable, its two channels map to journalctl arguments, and EventViewerInfo runs
 * journalctl for real through it.
 */
#include "supporttool/eventviewerinfo.h"
#include "supporttool/journaleventlog_linux.h"
#include "supporttestsupport.h"

#include <gtest/gtest.h>

namespace fs = boost::filesystem;
using namespace yul;
using namespace yul::test;

TEST(JournalEventLogTest, ExportsTheProductChannelsWithJournalctl) {
    ScratchFolder journal;
    JournalEventLog missing({journal.path() / "nothing-here"});
    EXPECT_FALSE(missing.available());

    JournalEventLog log({journal.path()}, journal.path());
    ASSERT_TRUE(log.available());
    EXPECT_EQ(log.channels(), (std::vector<std::string>{"TandrelDocumentEditorService", "User"}));
    EXPECT_EQ(log.exportArguments("TandrelDocumentEditorService"),
              (std::vector<std::string>{"journalctl", "--no-pager", "--quiet", "-o", "export",
                                        "--directory=" + journal.path().string(),
                                        "SYSLOG_IDENTIFIER=TandrelDocumentEditorService"}));
    // A channel outside the two gets no arguments.
    EXPECT_TRUE(log.exportArguments("Other").empty());

    // journalctl really runs; an empty journal exports as an empty file.
    ScratchFolder out;
    // The stale file shows that an export replaces what was there: the empty journal gives an
    // empty file.
    writeFile(out.path() / "User.journal", "stale");
    EventViewerInfo info{std::unique_ptr<IEventLog>(new JournalEventLog({journal.path()}, journal.path()))};
    info.collect();
    EXPECT_TRUE(info.dump(out.path()));
    EXPECT_TRUE(fs::exists(out.path() / "Event Viewer" / "TandrelDocumentEditorService.journal"));
    EXPECT_EQ(readFile(out.path() / "Event Viewer" / "User.journal"), "");
    // An export into a folder that does not exist fails.
    EXPECT_FALSE(log.exportChannel("TandrelDocumentEditorService", out.path() / "no-folder" / "x.journal"));
}
