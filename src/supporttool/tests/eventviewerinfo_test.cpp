#include "supporttool/eventviewerinfo.h"
#include "supporttool/journaleventlog_linux.h"
#include "supporttestsupport.h"

#include <gtest/gtest.h>

namespace fs = boost::filesystem;
using namespace yul;
using namespace yul::test;

namespace {

class FakeEventLog : public IEventLog {
public:
    bool available() override { return isAvailable; }
    std::vector<std::string> channels() override { return names; }
    bool exportChannel(const std::string& channel, const fs::path& file) override {
        exported.push_back(channel);
        writeFile(file, "entries of " + channel);
        return channel != "Refused";
    }
    std::string exportExtension() const override { return ".journal"; }

    bool isAvailable = true;
    std::vector<std::string> names;
    std::vector<std::string> exported;
};

} // namespace

TEST(EventViewerInfoTest, ExportsEveryChannelIntoItsFolder) {
    auto* log = new FakeEventLog;
    log->names = {"Application", "Refused", "Microsoft-Windows/Operational", "System"};
    EventViewerInfo info{std::unique_ptr<IEventLog>(log)};
    EXPECT_EQ(info.name(), "Event Viewer");
    EXPECT_TRUE(info.collect());
    EXPECT_EQ(info.text(), "logs collected");

    ScratchFolder out;
    EXPECT_TRUE(info.dump(out.path()));
    // A failed export does not stop the others; a name with a separator is no file name.
    EXPECT_EQ(log->exported, (std::vector<std::string>{"Application", "Refused", "System"}));
    EXPECT_EQ(readFile(out.path() / "Event Viewer" / "System.journal"), "entries of System");
    EXPECT_FALSE(fs::exists(out.path() / "Microsoft-Windows"));
}

TEST(EventViewerInfoTest, WithoutAJournalTheSectionReadsNotFoundAndTheFolderStaysEmpty) {
    auto* log = new FakeEventLog;
    log->isAvailable = false;
    log->names = {"Application"};
    EventViewerInfo info{std::unique_ptr<IEventLog>(log)};
    EXPECT_FALSE(info.collect());
    EXPECT_EQ(info.text(), "not found");
    ScratchFolder out;
    EXPECT_TRUE(info.dump(out.path()));
    EXPECT_TRUE(fs::is_empty(out.path() / "Event Viewer"));
    EXPECT_FALSE(info.dump(out.path() / "missing"));
}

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
    EXPECT_TRUE(log.exportArguments("Other").empty());

    // journalctl really runs; an empty journal exports as an empty file.
    ScratchFolder out;
    writeFile(out.path() / "User.journal", "stale");
    EventViewerInfo info{std::unique_ptr<IEventLog>(new JournalEventLog({journal.path()}, journal.path()))};
    info.collect();
    EXPECT_TRUE(info.dump(out.path()));
    EXPECT_TRUE(fs::exists(out.path() / "Event Viewer" / "TandrelDocumentEditorService.journal"));
    EXPECT_EQ(readFile(out.path() / "Event Viewer" / "User.journal"), "");
    EXPECT_FALSE(log.exportChannel("TandrelDocumentEditorService", out.path() / "no-folder" / "x.journal"));
}
