/*
 * Tests EventViewerInfo with a FakeEventLog that lists fixed channel names, records each channel
 * exported and writes a small file for it. The collector's files go into an "Event Viewer" folder
 * under the dump folder, named by channel with the log's extension.
 */
#include "supporttool/eventviewerinfo.h"
#include "supporttestsupport.h"

#include <gtest/gtest.h>

namespace fs = boost::filesystem;
using namespace yul;
using namespace yul::test;

namespace {

// exportChannel writes the file even for "Refused" but returns false for it, so the test can see
// that one failed export does not fail the dump.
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

// Without a journal, collect fails and exports nothing, yet dump still makes the empty "Event
// Viewer" folder; only a dump folder that does not exist makes dump fail.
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
