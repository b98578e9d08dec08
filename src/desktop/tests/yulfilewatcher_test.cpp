// The watching cycle and the recheck against a scripted desktop: which probe
// answer, which file signature, which hash and which change notification the
// watcher sees is set by the test, and the test drives the event loop one
// handler at a time. The rules of the cycle hold alike without change
// notification and with one that tells every change.
#include "desktop/yulfilewatcher.h"

#include "desktoptestsupport.h"
#include "logging/tests/logcapture.h"
#include "store/yulfiledatabase.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

using namespace desktoptest;
using yul::FileSignature;
using yul::YulFileDatabase;
using yul::YulFileWatcher;

namespace {

// How the scripted desktop tells changes.
enum class Notification {
    None,    // no change notification: the watcher looks at every document
    Perfect, // every change of a scripted file is told for its folder
    Blind,   // notification that never tells anything (and loses events on request)
};

std::string nameOf(Notification n)
{
    return n == Notification::None ? "None" : n == Notification::Perfect ? "Perfect" : "Blind";
}

// The desktop as the test scripts it.
class ScriptedDesktop : public yul::IYulFileWatcherPlatform {
public:
    std::set<fs::path> open;                  // documents an application holds
    std::set<std::string> knownExtensions{".docx"};
    std::map<fs::path, FileSignature> files;  // a missing file cannot be read
    std::map<fs::path, std::string> hashes;   // a missing hash cannot be computed
    int probes = 0;
    int reads = 0; // signatures read
    int timeAndSizeReads = 0; // of those, without the identity

    Notification notification = Notification::None;
    std::map<int, fs::path> watched;  // live watches by id
    std::vector<int> unwatched;       // ids let go by the watcher
    bool loseEvents = false;          // the next collect tells that events were lost
    std::vector<int> goneIds;         // the next collect tells these folders went away

    std::unique_ptr<yul::IRunningDocumentProbe> createProbe() override
    {
        ++probes;
        return std::unique_ptr<yul::IRunningDocumentProbe>(new Probe(*this));
    }
    std::unique_ptr<yul::IFolderChangeMonitor> createChangeMonitor() override
    {
        if (notification == Notification::None)
            return nullptr;
        return std::unique_ptr<yul::IFolderChangeMonitor>(new Monitor(*this));
    }
    bool isKnownAppExtension(const std::string& extension) override { return knownExtensions.count(extension) != 0; }
    bool readSignature(const fs::path& path, FileSignature& signature) override
    {
        ++reads;
        auto it = files.find(path);
        if (it == files.end())
            return false;
        signature = it->second;
        return true;
    }
    // Like a system whose identity needs an open file: time and size only.
    bool readTimeAndSize(const fs::path& path, FileSignature& signature) override
    {
        ++reads;
        ++timeAndSizeReads;
        auto it = files.find(path);
        if (it == files.end())
            return false;
        signature.seconds = it->second.seconds;
        signature.nanoseconds = it->second.nanoseconds;
        signature.size = it->second.size;
        return true;
    }
    bool hashFile(const fs::path& path, std::string& hash) override
    {
        auto it = hashes.find(path);
        if (it == hashes.end())
            return false;
        hash = it->second;
        return true;
    }

private:
    struct Probe : yul::IRunningDocumentProbe {
        explicit Probe(ScriptedDesktop& d) : desktop(d) {}
        bool contains(const fs::path& path) override { return desktop.open.count(path) != 0; }
        ScriptedDesktop& desktop;
    };

    // Tells a folder changed when the scripted files in it differ from what
    // they were at the last collect.
    struct Monitor : yul::IFolderChangeMonitor {
        explicit Monitor(ScriptedDesktop& d) : desktop(d) {}
        int watch(const fs::path& folder) override
        {
            for (const auto& w : desktop.watched)
                if (w.second == folder)
                    return w.first;
            const int id = nextId++;
            desktop.watched[id] = folder;
            told[id] = stateOf(folder);
            return id;
        }
        void unwatch(int id) override
        {
            desktop.watched.erase(id);
            desktop.unwatched.push_back(id);
        }
        bool collect(const ChangedFolder& changed) override
        {
            for (int id : desktop.goneIds) {
                desktop.watched.erase(id);
                changed(id, false);
            }
            desktop.goneIds.clear();
            for (const auto& w : desktop.watched) {
                const std::string now = stateOf(w.second);
                if (now != told[w.first] && desktop.notification == Notification::Perfect)
                    changed(w.first, true);
                told[w.first] = now;
            }
            const bool lost = desktop.loseEvents;
            desktop.loseEvents = false;
            return !lost;
        }
        std::string stateOf(const fs::path& folder) const
        {
            std::string state;
            for (const auto& f : desktop.files)
                if (f.first.parent_path() == folder)
                    state += f.first.string() + std::to_string(f.second.seconds) + "." +
                             std::to_string(f.second.nanoseconds) + "/" + std::to_string(f.second.size) + "/" +
                             std::to_string(f.second.inode) + ";";
            return state;
        }
        ScriptedDesktop& desktop;
        std::map<int, std::string> told;
        int nextId = 1;
    };
};

const std::int64_t kSecond = 1700000000;

std::shared_ptr<ScriptedDesktop> scriptedDesktop(Notification notification)
{
    auto desktop = std::make_shared<ScriptedDesktop>();
    desktop->notification = notification;
    return desktop;
}

class FileWatcherTest : public ::testing::TestWithParam<Notification> {
protected:
    FileWatcherTest() : dataHome(home.path()) {}

    void SetUp() override { ASSERT_TRUE(db.init()); }

    // A document in `state` whose last-write time the agent knows as kSecond.
    YulFileDatabase::FilePtr document(const std::string& docId, const std::string& state)
    {
        auto file = db.add("https://h.example", docId, "application/octet-stream", "tok", "u1");
        EXPECT_TRUE(file);
        EXPECT_TRUE(file->setState(state));
        FileSignature s;
        s.seconds = kSecond;
        s.nanoseconds = 100000000;
        s.size = 10;
        s.inode = 1000 + desktop->files.size();
        desktop->files[file->path()] = s;
        file->setLastModifiedTime(kSecond);
        desktop->hashes[file->path()] = file->hash();
        return file;
    }

    // A save that keeps the size and lands `ms` milliseconds later in the same second.
    void saveWithinSecond(const YulFileDatabase::FilePtr& file, int ms = 300)
    {
        desktop->files[file->path()].nanoseconds += ms * 1000000LL;
    }
    void saveNextSecond(const YulFileDatabase::FilePtr& file) { desktop->files[file->path()].seconds += 1; }

    // Runs exactly one handler of the loop: a watching cycle or a recheck.
    void runOne()
    {
        ASSERT_EQ(loop.run_one_for(std::chrono::seconds(5)), 1u) << "nothing was due";
    }

    TempFolder home;
    ScopedDataFolder dataHome;
    YulFileDatabase db;
    std::shared_ptr<ScriptedDesktop> desktop = scriptedDesktop(GetParam());
    RecordingWatcherListener listener;
    boost::asio::io_context loop;
    // Short intervals in the proportions of the real ones, so a recheck always
    // comes due before the next cycle. With notification the sweep is left
    // out of the way: the notification alone must bring each change.
    YulFileWatcher::Intervals intervals{std::chrono::milliseconds(40), std::chrono::milliseconds(5), 1000};
    LogCapture log{"YulFileWatcher"};
    YulFileWatcher watcher{db, loop, listener, desktop, intervals};
};

typedef std::vector<std::string> Calls;

INSTANTIATE_TEST_SUITE_P(Notification, FileWatcherTest,
                         ::testing::Values(Notification::None, Notification::Perfect),
                         [](const ::testing::TestParamInfo<Notification>& info) { return nameOf(info.param); });

TEST_P(FileWatcherTest, UnknownApplicationIsReportedOncePerCycleWithAChange)
{
    auto text = document("1/notes.txt", yul::FileState::Ready);
    watcher.addFile(text);

    saveWithinSecond(text, 100);
    saveNextSecond(text); // two saves within one period
    runOne();
    EXPECT_EQ(listener.calls(), Calls{"fileChanged 1/notes.txt"});
    EXPECT_EQ(text->lastModifiedTime(), kSecond + 1);

    runOne(); // nothing new
    EXPECT_EQ(listener.calls().size(), 1u);

    saveNextSecond(text);
    runOne();
    EXPECT_EQ(listener.calls(), (Calls{"fileChanged 1/notes.txt", "fileChanged 1/notes.txt"}));
    EXPECT_FALSE(log.containsText("to watchset")) << "an unknown application is never in the watch set";
}

// Whole seconds alone missed a second save within the same second; every part
// of the signature tells a new version.
TEST_P(FileWatcherTest, EveryPartOfTheSignatureTellsANewVersion)
{
    struct Case {
        const char* name;
        void (*change)(FileSignature&);
    };
    const Case cases[] = {
        {"saved again 0.3 s later, same size", [](FileSignature& s) { s.nanoseconds += 300000000; }},
        {"same time, other size", [](FileSignature& s) { s.size += 1; }},
        {"renamed over, same time and size", [](FileSignature& s) { s.inode += 77; }},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto file = document(std::to_string(++n) + "/a.txt", yul::FileState::Ready);
        watcher.addFile(file);
        runOne(); // the version the application was given: no report
        EXPECT_TRUE(listener.calls().empty());

        c.change(desktop->files[file->path()]);
        runOne();
        EXPECT_EQ(listener.calls(), Calls{"fileChanged " + file->docId()});
        EXPECT_EQ(file->lastModifiedTime(), kSecond) << "the kept time stays in whole seconds";
        runOne();
        EXPECT_EQ(listener.calls().size(), 1u);

        file->setState(yul::FileState::Uploading); // out of the way of the next case
        listener.clear();
    }
}

TEST_P(FileWatcherTest, KnownApplicationIsReportedOnlyAfterItLetGo)
{
    auto doc = document("7/Report.docx", yul::FileState::Edited);
    desktop->open.insert(doc->path());
    watcher.addFile(doc);
    EXPECT_TRUE(log.contains("DEBUG Add '" + doc->path().string() + "' to watchset"));

    saveWithinSecond(doc);
    runOne();
    saveNextSecond(doc);
    runOne();
    EXPECT_TRUE(listener.calls().empty()) << "saves while the application holds it are not reported";

    desktop->open.clear();
    runOne();
    EXPECT_EQ(listener.calls(), Calls{"fileChanged 7/Report.docx"});
    EXPECT_TRUE(log.contains("DEBUG Remove '" + doc->path().string() + "' from watchset"));

    saveNextSecond(doc); // out of the watch set, a known application's changes are not ours to report
    runOne();
    runOne();
    EXPECT_EQ(listener.calls().size(), 1u);
}

TEST_P(FileWatcherTest, KnownApplicationClosedWithoutTimeChangeIsRecheckedByContent)
{
    struct Case {
        const char* name;
        void (*beforeRecheck)(ScriptedDesktop&, const fs::path&);
        const char* report;
        const char* logLine;
    };
    const Case cases[] = {
        {"same bytes", [](ScriptedDesktop&, const fs::path&) {}, "unlockFile", "is NOT changed, just unlock"},
        {"bytes changed, time set back", [](ScriptedDesktop& d, const fs::path& p) { d.hashes[p] = "other"; },
         "fileChanged", "hash changed, schedule upload"},
        {"saved during the delay", [](ScriptedDesktop& d, const fs::path& p) { d.files[p].nanoseconds += 1; },
         "fileChanged", "changed, schedule upload"},
        {"hash cannot be computed", [](ScriptedDesktop& d, const fs::path& p) { d.hashes.erase(p); }, "unlockFile",
         "is NOT changed, just unlock"},
        {"time unreadable, same bytes", [](ScriptedDesktop& d, const fs::path& p) { d.files.erase(p); }, "unlockFile",
         "is NOT changed, just unlock"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto doc = document(std::to_string(++n) + "/Plan.docx", yul::FileState::Edited);
        doc->setHash("0123456789abcdef0123456789abcdef01234567");
        desktop->hashes[doc->path()] = doc->hash();
        watcher.addFile(doc);
        log.clear();

        runOne(); // let go without a save
        EXPECT_TRUE(log.contains("DEBUG App closed, file " + doc->path().string() +
                                 " is not modified. Check later again."));
        EXPECT_TRUE(log.contains("DEBUG Remove '" + doc->path().string() + "' from watchset"));
        EXPECT_TRUE(listener.calls().empty());

        c.beforeRecheck(*desktop, doc->path());
        runOne(); // the recheck
        EXPECT_EQ(listener.calls(), Calls{std::string(c.report) + " " + doc->docId()});
        EXPECT_TRUE(log.contains("DEBUG File " + doc->path().string() + " " + c.logLine));

        runOne(); // out of the watch set now: no further recheck
        EXPECT_EQ(listener.calls().size(), 1u);

        doc->setState(yul::FileState::Uploading);
        listener.clear();
    }
}

TEST_P(FileWatcherTest, UnknownTimeIsReportedAtTheFirstCycleTheApplicationLetsGo)
{
    auto text = document("1/left.txt", yul::FileState::Edited);
    auto word = document("2/left.docx", yul::FileState::Edited);
    text->setLastModifiedTime(-1);
    word->setLastModifiedTime(-1);
    desktop->open.insert(word->path());
    watcher.addFile(text);
    watcher.addFile(word);

    runOne();
    EXPECT_EQ(listener.calls(), Calls{"fileChanged 1/left.txt"});
    EXPECT_EQ(text->lastModifiedTime(), kSecond);

    desktop->open.clear();
    runOne();
    EXPECT_EQ(listener.calls(), (Calls{"fileChanged 1/left.txt", "fileChanged 2/left.docx"}));
}

TEST_P(FileWatcherTest, DocumentsOutsideTheWatchedStatesAreNotLookedAt)
{
    auto text = document("1/busy.txt", yul::FileState::Uploading);
    auto unknownTime = document("2/new.txt", yul::FileState::Ready);
    unknownTime->setLastModifiedTime(0);
    watcher.addFile(text);

    saveNextSecond(text);
    saveNextSecond(unknownTime);
    runOne();
    EXPECT_TRUE(listener.calls().empty());

    text->setState(yul::FileState::Ready); // upload finished: its next change is seen
    runOne();
    EXPECT_EQ(listener.calls(), Calls{"fileChanged 1/busy.txt"});
}

TEST_P(FileWatcherTest, UnreadableFileIsSkipped)
{
    auto text = document("1/gone.txt", yul::FileState::Ready);
    watcher.addFile(text);
    desktop->files.erase(text->path());
    runOne();
    EXPECT_TRUE(listener.calls().empty());
    EXPECT_EQ(text->lastModifiedTime(), kSecond);
}

TEST_P(FileWatcherTest, SecondAddFileStartsNoSecondTimer)
{
    auto doc = document("1/twice.docx", yul::FileState::Edited);
    watcher.addFile(doc);
    watcher.addFile(doc);
    EXPECT_EQ(desktop->probes, 0) << "no cycle before the first period";

    runOne();
    loop.poll(); // a second timer would have come due together with the first
    EXPECT_EQ(desktop->probes, 1);
    const auto lines = log.lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "DEBUG Start watching timer"), 1);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "DEBUG Add '" + doc->path().string() + "' to watchset"), 2);
    EXPECT_TRUE(log.contains("TRACE Restart watching timer"));
}

// With change notification that tells nothing, what the watcher still finds:
// each document in its turn of the sweep, and everything after a loss.
class QuietFolderTest : public FileWatcherTest {
protected:
    // The signatures read by one watching cycle.
    int readsOfOneCycle()
    {
        desktop->reads = 0;
        desktop->timeAndSizeReads = 0;
        runOne();
        return desktop->reads;
    }
};

INSTANTIATE_TEST_SUITE_P(Notification, QuietFolderTest, ::testing::Values(Notification::Blind),
                         [](const ::testing::TestParamInfo<Notification>& info) { return nameOf(info.param); });

TEST_P(QuietFolderTest, QuietDocumentsAreLookedAtInTheirTurnOfTheSweep)
{
    YulFileWatcher sweeping{db, loop, listener, desktop, {intervals.period, intervals.recheck, 3}};
    std::vector<YulFileDatabase::FilePtr> docs;
    for (int i = 1; i <= 6; ++i) {
        docs.push_back(document(std::to_string(i) + "/a.txt", yul::FileState::Ready));
        sweeping.addFile(docs.back());
    }
    EXPECT_EQ(readsOfOneCycle(), 6) << "a document added is looked at in the next cycle";
    EXPECT_EQ(desktop->timeAndSizeReads, 0) << "a first look reads the identity as well";
    EXPECT_EQ(desktop->watched.size(), 6u);

    for (auto& doc : docs)
        saveNextSecond(doc); // saved, and nobody tells
    const std::vector<Calls> expected = {
        {"fileChanged 2/a.txt", "fileChanged 5/a.txt"},
        {"fileChanged 3/a.txt", "fileChanged 6/a.txt"},
        {"fileChanged 1/a.txt", "fileChanged 4/a.txt"},
    };
    for (const Calls& calls : expected) {
        EXPECT_EQ(readsOfOneCycle(), 2);
        EXPECT_EQ(desktop->timeAndSizeReads, 2) << "nothing renamed in a quiet folder: time and size tell";
        EXPECT_EQ(listener.calls(), calls);
        listener.clear();
    }

    // The controller setting the time itself is a reason to look, turn or not.
    docs[0]->setLastModifiedTime(-1);
    EXPECT_EQ(readsOfOneCycle(), 3);
    EXPECT_EQ(desktop->timeAndSizeReads, 2) << "the document whose time was set is read whole";
    EXPECT_EQ(listener.calls(), Calls{"fileChanged 1/a.txt"});
}

TEST_P(QuietFolderTest, LostNotificationsAndAFolderGoneBringALookAtOnce)
{
    auto one = document("1/a.txt", yul::FileState::Ready);
    auto two = document("2/b.txt", yul::FileState::Ready);
    watcher.addFile(one);
    watcher.addFile(two);
    EXPECT_EQ(readsOfOneCycle(), 2);
    EXPECT_EQ(readsOfOneCycle(), 1) << "the second document's turn of the sweep";
    EXPECT_EQ(readsOfOneCycle(), 0) << "quiet folders, and no document's turn";

    saveNextSecond(one);
    desktop->loseEvents = true;
    EXPECT_EQ(readsOfOneCycle(), 2);
    EXPECT_EQ(listener.calls(), Calls{"fileChanged 1/a.txt"});
    EXPECT_EQ(readsOfOneCycle(), 0);

    // The folder went (and came back): looked at, and watched anew.
    int twoId = -1;
    for (const auto& w : desktop->watched)
        if (w.second == two->path().parent_path())
            twoId = w.first;
    ASSERT_GE(twoId, 0);
    desktop->goneIds.push_back(twoId);
    saveNextSecond(two);
    EXPECT_EQ(readsOfOneCycle(), 1);
    EXPECT_EQ(listener.calls(), (Calls{"fileChanged 1/a.txt", "fileChanged 2/b.txt"}));
    EXPECT_EQ(desktop->watched.size(), 2u);
    EXPECT_EQ(desktop->watched.count(twoId), 0u) << "a new watch";
    EXPECT_TRUE(desktop->unwatched.empty()) << "a watch the system ended is not let go again";
}

TEST_P(QuietFolderTest, AWatchIsLetGoWithItsDocument)
{
    auto keep = document("1/a.txt", yul::FileState::Ready);
    auto gone = document("2/b.txt", yul::FileState::Ready);
    watcher.addFile(keep);
    watcher.addFile(gone);
    runOne();
    ASSERT_EQ(desktop->watched.size(), 2u);
    const fs::path goneFolder = gone->path().parent_path();

    gone->remove();
    gone.reset();
    runOne();
    ASSERT_EQ(desktop->watched.size(), 1u);
    EXPECT_EQ(desktop->watched.begin()->second, keep->path().parent_path());
    ASSERT_EQ(desktop->unwatched.size(), 1u);
    EXPECT_NE(desktop->unwatched[0], desktop->watched.begin()->first);
}

TEST(FileWatcherLifetime, PendingWaitsDoNothingOnceTheWatcherIsGone)
{
    TempFolder home;
    ScopedDataFolder dataHome(home.path());
    YulFileDatabase db;
    ASSERT_TRUE(db.init());
    auto doc = db.add("https://h.example", "1/a.docx", "m", "t", "u");
    ASSERT_TRUE(doc);
    ASSERT_TRUE(doc->setState(yul::FileState::Edited));
    doc->setLastModifiedTime(kSecond);
    auto desktop = std::make_shared<ScriptedDesktop>();
    desktop->files[doc->path()].seconds = kSecond;
    RecordingWatcherListener listener;
    boost::asio::io_context loop;
    {
        YulFileWatcher watcher(db, loop, listener, desktop,
                               YulFileWatcher::Intervals{std::chrono::milliseconds(1), std::chrono::milliseconds(1)});
        watcher.addFile(doc);
        loop.run_one_for(std::chrono::seconds(5)); // a cycle that leaves a recheck pending
        EXPECT_EQ(desktop->probes, 1);
    }
    loop.run_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(listener.calls().empty());
    EXPECT_EQ(desktop->probes, 1);
}

} // namespace
