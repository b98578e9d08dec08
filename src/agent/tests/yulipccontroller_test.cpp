/*
 * Tests the IPC controller's document life cycle against recording workers and a real file store
 * inside a throwaway folder tree. FakeWorkers is the worker factory the controller is built with:
 * every transport, watcher, relay and launcher call is appended to a text call log, and the UI
 * notification it hands out is kept so tests can filter its calls. ControllerTest makes a fresh
 * folder tree per test, builds the controller with those workers and an optional Timing, and reads
 * record state on the controller's loop through onLoop. settle drains the loop, so completions
 * queued by handlers have run before checks. Tests play the worker side by calling completion
 * methods such as downloadFinished, appLaunched, uploadFinished and unlockFinished directly, then
 * compare recorded calls, record state, log lines and UI calls.
 */
#include "agent/yulipccontroller.h"

#include "agent/tests/controllertestsupport.h"
#include "agent/tests/recordinguinotification.h"
#include "common/tests/scopeddatafolder.h"
#include "common/yulfilestate.h"
#include "logging/tests/logcapture.h"
#include "store/yulfile.h"
#include "store/yulfiledatabase.h"

#include <boost/asio/post.hpp>
#include <boost/filesystem.hpp>
#include <boost/filesystem/fstream.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <future>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace fs = boost::filesystem;
using namespace std::chrono_literals;
using yul::YulIpcController;
namespace FileState = yul::FileState;

namespace {

using controllertest::FilePtr;

// Compared exactly: the supported-types test shows the same type in upper case is refused, so the
// .docx cases must pass this exact string.
const char kDocxMime[] = "application/vnd.openxmlformats-officedocument.wordprocessingml.document";
// Service base passed with every open and stored record; the recording transport never reads it.
const char kUrl[] = "https://service.example/api";

// Everything the controller asked of its workers, in call order, as
// "<operation> <docId>[ <argument>]". Word documents (docx, odt) count as known
// applications. The launcher answers with `launchResult`; asyncNotify either
// answers at once (`notifyAtOnce`, as for an application whose documents
// cannot be seen) or keeps the listener for the test to answer.
class FakeWorkers : public yul::IYulControllerWorkers, public controllertest::CallLog {
public:
    // Path returned by launch; the tests set it to an empty string to make the application start
    // fail.
    std::string launchResult = "/usr/bin/fake-editor";
    // When true, asyncNotify confirms the launch inside the call; when false, the listener is kept
    // for the test.
    bool notifyAtOnce = false;
    // Makes makeRelayClient throw, which the controller must treat as a fatal monitor failure.
    bool failRelayCreation = false;
    int relayFailures = 0;  // starts that fail before one succeeds; <0: all fail

    // Non-owning view of the notification given to the controller; null until makeUiNotification
    // runs, so markUi and uiCalls only work after start.
    RecordingUiNotification* ui = nullptr;
    // Index into the notification's call list; uiCalls ignores everything before it.
    size_t uiMark = 0;

    // Notifications of one operation made since markUi.
    void markUi() { uiMark = ui->calls().size(); }
    // Filters by operation from uiMark on: with a mark of 3 and five recorded calls, only indexes
    // 3 and 4 are checked.
    std::vector<RecordingUiNotification::Call> uiCalls(const std::string& op)
    {
        std::vector<RecordingUiNotification::Call> out;
        // const auto deduces a value type, so this is a snapshot and later notifications do not
        // change it.
        const auto all = ui->calls();
        for (size_t i = uiMark; i < all.size(); ++i)
            if (all[i].op == op)
                out.push_back(all[i]);
        return out;
    }

    // Set by asyncNotify when the test is to answer.
    yul::IYulAppLauncher* pendingListener = nullptr;

    // Ownership passes to the controller; only the raw pointer stays here for inspection.
    std::unique_ptr<yul::IYulUiNotification> makeUiNotification() override
    {
        auto notification = std::make_unique<RecordingUiNotification>();
        ui = notification.get();
        return notification;
    }
    // Ignores the controller reference; transfers are recorded and never answered, so tests call
    // the completions themselves.
    std::unique_ptr<Transport> makeTransport(yul::IYulIpcController&) override
    {
        return std::make_unique<FakeTransport>(*this);
    }
    // The store, loop and listener are ignored; the watcher only records which files were added.
    std::unique_ptr<Watcher> makeWatcher(yul::YulFileDatabase&, boost::asio::io_context&,
                                         yul::IYulFileWatcher&) override
    {
        return std::make_unique<FakeWatcher>(*this);
    }
    // Throws before recording, so a failed creation leaves no "relay created" entry.
    std::unique_ptr<RelayClient> makeRelayClient(boost::asio::io_context&, yul::IYulIpcController&) override
    {
        if (failRelayCreation)
            throw std::runtime_error("endpoint setup failed");
        record("relay created");
        return std::make_unique<FakeRelay>(*this);
    }
    std::unique_ptr<Launcher> makeLauncher() override { return std::make_unique<FakeLauncher>(*this); }
    // Recorded so the monitor-failure and destruction tests can see the agent being asked to end.
    void endMessageLoop() override { record("end message loop"); }

private:
    // lockFirst is shown as "known" or "plain", which lets tests tell a lock-first download from a
    // plain one.
    struct FakeTransport : Transport {
        explicit FakeTransport(FakeWorkers& w) : w(w) {}
        void download(const FilePtr& f, bool lockFirst) override
        {
            w.record("download " + f->docId() + (lockFirst ? " known" : " plain"));
        }
        void lock(const FilePtr& f) override { w.record("lock " + f->docId()); }
        void upload(const FilePtr& f) override { w.record("upload " + f->docId()); }
        void unlock(const FilePtr& f) override { w.record("unlock " + f->docId()); }
        FakeWorkers& w;
    };
    struct FakeWatcher : Watcher {
        explicit FakeWatcher(FakeWorkers& w) : w(w) {}
        void addFile(const FilePtr& f) override { w.record("watch " + f->docId()); }
        FakeWorkers& w;
    };
    struct FakeRelay : RelayClient {
        explicit FakeRelay(FakeWorkers& w) : w(w) {}
        // With relayFailures at 2, the first two starts fail and decrement it, and the third
        // returns true; at -1 every start fails and the count never moves.
        bool start(int& error) override
        {
            w.record("relay start");
            if (w.relayFailures == 0)
                return true;
            if (w.relayFailures > 0)
                --w.relayFailures;
            // The error the controller must put in its FATAL activation log line.
            error = 111;
            return false;
        }
        void stop() override { w.record("relay stop"); }
        FakeWorkers& w;
    };
    struct FakeLauncher : Launcher {
        explicit FakeLauncher(FakeWorkers& w) : w(w) {}
        // Matches case-sensitively on the final extension, so only .docx and .odt count as known
        // applications.
        bool isKnownApp(const fs::path& path) override
        {
            const std::string ext = path.extension().string();
            return ext == ".docx" || ext == ".odt";
        }
        std::string launch(const fs::path& path) override
        {
            // Only the file name is recorded, so expected calls read "launch a.txt" rather than a
            // full path.
            w.record("launch " + path.filename().string());
            return w.launchResult;
        }
        void asyncNotify(const FilePtr& f, yul::IYulAppLauncher& listener) override
        {
            w.record("notify " + f->docId());
            if (w.notifyAtOnce) {
                // Confirms synchronously, as a launcher would for an application whose documents
                // cannot be seen.
                listener.appLaunched(f, true);
                // The launch completion must not have run inside this call.
                w.record(w.count("watch " + f->docId()) ? "completion ran inline" : "completion queued");
            } else {
                // Kept so a test can confirm or refuse the launch later through this listener.
                w.pendingListener = &listener;
            }
        }
        FakeWorkers& w;
    };
};

// A private home, data and config folder for each test, so the real store and
// the desktop copies work inside it.
class ControllerTest : public ::testing::Test {
protected:
    // Each test gets its own root, and the scoped folder objects point the agent's data and
    // desktop lookups into it.
    void SetUp() override
    {
        // unique_path replaces each % with a random hex digit, so concurrent runs do not share a
        // root.
        m_root = fs::temp_directory_path() / fs::unique_path("controller-test-%%%%-%%%%");
        fs::create_directories(m_root / "home");
        m_dataFolder = std::make_unique<yul::test::ScopedDataFolder>(dataBase());
        m_desktopFolder = std::make_unique<yul::test::ScopedDesktopFolder>(desktop(), m_root / "config");
        // New workers per test, so call logs and fake settings never leak between tests.
        workers = std::make_shared<FakeWorkers>();
    }
    void TearDown() override
    {
        // The controller goes first so nothing still uses the folders when the scoped overrides
        // are undone and the tree is removed.
        controller.reset();
        m_desktopFolder.reset();
        m_dataFolder.reset();
        // The error_code overload keeps a failed removal from throwing out of TearDown.
        boost::system::error_code ec;
        fs::remove_all(m_root, ec);
    }

    fs::path desktop() const { return m_root / "home" / "Desktop"; }
    // The agent data folder is TandrelDocumentEditor below it.
    fs::path dataBase() const { return m_root / "data"; }

    // The ASSERT only leaves this helper on failure; settle then lets the work init queued, such
    // as start-up cleanup and the first recycle, finish before the test looks.
    void start(const YulIpcController::Timing& timing = YulIpcController::Timing())
    {
        controller = std::make_unique<YulIpcController>(workers, timing);
        ASSERT_TRUE(controller->init());
        settle();
    }

    // Runs fn on the controller's loop thread and returns its result, so record state is read
    // where the controller changes it.
    template <typename Fn>
    auto onLoop(Fn fn) -> decltype(fn())
    {
        return controllertest::onLoop(*controller, fn);
    }
    // Lets every queued handler run, including those they queue in turn.
    void settle()
    {
        // Each round trip waits for everything posted before it, so chains of up to four posts are
        // covered; deeper chains are not waited for.
        for (int i = 0; i < 4; ++i)
            onLoop([] {});
    }

    // Always sends user "user-1"; the result is openDocument's own return value.
    bool open(const std::string& docId, const std::string& mime = kDocxMime, const std::string& token = "tok")
    {
        return onLoop([&] { return controller->openDocument(kUrl, docId, mime, "user-1", token); });
    }
    // Returns null when the controller has no record for the id.
    FilePtr record(const std::string& docId) { return controllertest::findRecord(*controller, docId); }
    std::string state(const std::string& docId)
    {
        const FilePtr f = record(docId);
        // "(gone)" stands for a missing record, so removal can be checked with the same comparison
        // as any state.
        return f ? onLoop([&] { return f->state(); }) : std::string("(gone)");
    }

    // Puts records into the store as an earlier run of the agent left them.
    struct Stored {
        std::string docId;
        std::string state;
        std::chrono::seconds age;  // of the data file's last write
    };
    // `locked`: ids whose lock marker says the service's lock is ours.
    void storeBeforeStart(const std::vector<Stored>& docs, const std::set<std::string>& locked = {})
    {
        yul::YulFileDatabase database;
        ASSERT_TRUE(database.init());
        for (const auto& d : docs) {
            const FilePtr f = database.add(kUrl, d.docId, kDocxMime, "tok", "user-1");
            ASSERT_TRUE(f) << d.docId;
            // The file content starts with "edit of", whose first word the desktop-copy check
            // reads back.
            fs::ofstream(f->path()) << "edit of " << d.docId;
            // An empty state leaves whatever state add gave the record.
            if (!d.state.empty()) {
                ASSERT_TRUE(f->setState(d.state)) << d.docId;
            }
            // A token of "locked" is how these tests mark a lock as held by the agent.
            if (locked.count(d.docId)) {
                ASSERT_TRUE(f->setToken("locked")) << d.docId;
            }
            // Backdates the data file: an age of 60s sets its write time one minute before now,
            // and 8h + 1s puts it past the recycle limit.
            fs::last_write_time(f->path(), std::time(nullptr) - d.age.count());
        }
    }

    std::shared_ptr<FakeWorkers> workers;
    std::unique_ptr<YulIpcController> controller;
    // Captures the controller's log category; tests match whole formatted lines such as "DEBUG
    // ...".
    LogCapture log{"YulIpcController"};

private:
    fs::path m_root;
    // Held by pointer so TearDown can undo the overrides after the controller is gone and before
    // the tree is removed.
    std::unique_ptr<yul::test::ScopedDataFolder> m_dataFolder;
    std::unique_ptr<yul::test::ScopedDesktopFolder> m_desktopFolder;
};

TEST(SupportedDocumentTypes, HoldsTheWholeTableAndMatchesExtensionAndMimeType)
{
    // Pins the supported-type table at 74 entries, so adding or dropping a type must update this
    // count.
    EXPECT_EQ(74u, YulIpcController::supportedDocumentTypes().size());

    // Extensions compare case-insensitively, MIME types exactly; some extensions accept any MIME
    // type and others only their own, and a name with no extension or a trailing dot is refused.
    struct Case {
        const char* path;
        const char* mime;
        bool supported;
    } cases[] = {
        {"/d/1/Report.docx", kDocxMime, true},
        {"/d/1/REPORT.DOCX", kDocxMime, true},           // extension compared lower-cased
        {"/d/1/Report.docx", "application/msword", false},
        {"/d/1/Report.docx", "APPLICATION/VND.OPENXMLFORMATS-OFFICEDOCUMENT.WORDPROCESSINGML.DOCUMENT", false},
        {"/d/1/notes.txt", "application/octet-stream", true},  // any MIME type
        {"/d/1/notes.txt", "", true},
        {"/d/1/plan.dwg", "", true},
        {"/d/1/pic.png", "image/png", true},
        {"/d/1/pic.png", "image/jpeg", false},
        {"/d/1/pic.png", "", false},
        {"/d/1/song.vob", "application/vnd.stardivision.writer", true},
        {"/d/1/tool.exe", "", false},
        {"/d/1/README", "", false},
        {"/d/1/archive.", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " " + c.mime);
        // isSupportedDocument is static, so no controller or folder is needed here.
        EXPECT_EQ(c.supported, YulIpcController::isSupportedDocument(c.path, c.mime));
    }
}

TEST_F(ControllerTest, OpenWithoutTokenAlertsAndTouchesNoRecord)
{
    start();
    // A request without a token still returns true; it only raises a warning alert.
    EXPECT_TRUE(open("12345/Report.docx", kDocxMime, ""));
    settle();
    const auto alerts = workers->uiCalls("alert");
    ASSERT_EQ(1u, alerts.size());
    // The alert kind is checked by its number only.
    EXPECT_EQ(4, alerts[0].kind);
    EXPECT_EQ("Report.docx", alerts[0].text);
    EXPECT_EQ(yul::IYulUiNotification::ALERT_WARNING, alerts[0].type);
    EXPECT_TRUE(log.contains("DEBUG Document Report.docx may be locked (auth null)"));
    // No record and no download means nothing was written for the document.
    EXPECT_FALSE(record("12345/Report.docx"));
    EXPECT_EQ(0, workers->count("download"));
}

// A page can send any number of requests for types the agent refuses: none of
// them may leave a folder behind (each would cost disk and, later, a watch).
TEST_F(ControllerTest, RefusedTypeFailsAndLeavesNothingBehind)
{
    start();
    // Read before any request so the folder checks below look at the controller's own data root.
    const fs::path dataRoot = controller->database()->dataRoot();
    struct Case {
        const char* docId;
        const char* mime;
    } cases[] = {
        {"12345/Report.docx", "application/msword"},
        {"12346/pic.png", "image/jpeg"},
        {"12347/tool.exe", ""},
        {"12348/README", "text/plain"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.docId);
        EXPECT_FALSE(open(c.docId, c.mime));
        // The log line joins the id and MIME type as given, so an empty MIME type ends right after
        // "mime type:".
        EXPECT_TRUE(log.contains(std::string("ERROR Document ") + c.docId + ", mime type:" + c.mime +
                                 " is not supported"));
        EXPECT_FALSE(record(c.docId));
    }
    EXPECT_EQ(0, workers->count("download"));
    EXPECT_TRUE(workers->uiCalls("openProgress").empty());
    // A missing folder counts as empty, so the check holds whether or not init created the
    // folders.
    const auto nothingIn = [](const fs::path& folder) { return !fs::exists(folder) || fs::is_empty(folder); };
    EXPECT_TRUE(nothingIn(dataRoot));
    // The metadata folder sits beside the data root and holds the per-record files such as the
    // stored token.
    EXPECT_TRUE(nothingIn(dataRoot.parent_path() / "metadata"));
}

// The token alone names the attachment at the service: a request that does not
// start anything must not redirect what the document's transfers do.
TEST_F(ControllerTest, OnlyAnAcceptedRequestReplacesTheAuthorisation)
{
    struct Case {
        const char* docId;
        const char* mime;
        const char* from;
        const char* launchResult;
        bool taken;
    } cases[] = {
        {"1/a.txt", "", FileState::Uploading, "/usr/bin/gedit", false},
        {"2/b.txt", "", FileState::PendingUpload, "/usr/bin/gedit", false},
        {"3/c.docx", kDocxMime, FileState::Locking, "/usr/bin/soffice", false},
        {"4/d.txt", "", FileState::Launching, "/usr/bin/gedit", false},
        {"5/e.docx", kDocxMime, FileState::Unlocking, "/usr/bin/soffice", false},
        {"6/f.docx", kDocxMime, FileState::Downloading, "/usr/bin/soffice", false},
        {"7/g.txt", "", FileState::Ready, "", false},  // the application does not start
        {"8/h.txt", "", FileState::Ready, "/usr/bin/gedit", true},
        {"9/i.docx", kDocxMime, FileState::Edited, "/usr/bin/soffice", true},
    };
    // One controller serves every case; each id is distinct, so records from earlier cases do not
    // interfere.
    start();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.docId);
        // First opened with "old-token" and user-1, then forced into the case's state before the
        // second request.
        ASSERT_TRUE(open(c.docId, c.mime, "old-token"));
        const FilePtr file = record(c.docId);
        ASSERT_TRUE(file->setState(c.from));
        workers->launchResult = c.launchResult;
        log.clear();

        // The second request always returns true; only the ones that start a lock or launch take
        // the new user and token.
        EXPECT_TRUE(onLoop([&] { return controller->openDocument(kUrl, c.docId, c.mime, "user-2", "new-token"); }));
        const std::string token = c.taken ? "new-token" : "old-token";
        EXPECT_EQ(token, file->authToken());
        EXPECT_EQ(c.taken ? "user-2" : "user-1", file->userId());
        std::string stored;
        // The stored token lives under metadata, in a folder named like the record's data folder,
        // in a file called authtoken.
        fs::ifstream(controller->database()->dataRoot().parent_path() / "metadata" / file->path().parent_path().filename() /
                     "authtoken") >> stored;
        EXPECT_EQ(token, stored);
        EXPECT_EQ(c.taken, log.contains("INFO New authorisation taken for " + std::string(c.docId)));
        // The new token must never appear in any log text.
        EXPECT_FALSE(log.containsText("new-token"));
    }
}

// A page repeating its request must not start the application again and
// again; once the guard has passed, a request opens the document as usual.
TEST_F(ControllerTest, ARepeatedOpenRightAfterALaunchStartsNothing)
{
    struct Case {
        std::chrono::milliseconds guard;
        int launches;  // of the plain document, for five more requests
        int locks;     // of the known one
    } cases[] = {{std::chrono::hours(1), 0, 0}, {0ms, 5, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.guard.count());
        // Timing is fixed when the controller is built, so each case needs a fresh controller and
        // workers.
        controller.reset();
        workers = std::make_shared<FakeWorkers>();
        workers->notifyAtOnce = true;
        YulIpcController::Timing timing;
        timing.relaunchGuard = c.guard;
        start(timing);
        // Ids include the launch count, so the second case does not reuse records stored by the
        // first one in the same data folder.
        const std::string plainId = "1" + std::to_string(c.launches) + "/a.txt";
        const std::string knownId = "2" + std::to_string(c.launches) + "/b.docx";
        ASSERT_TRUE(open(plainId, ""));
        controller->downloadFinished(record(plainId), true);
        ASSERT_TRUE(open(knownId));
        controller->downloadFinished(record(knownId), true);
        settle();
        // The plain document settles as Ready and the known one as Edited because notifyAtOnce
        // confirms each launch.
        ASSERT_EQ(FileState::Ready, state(plainId));
        ASSERT_EQ(FileState::Edited, state(knownId));
        workers->clearCalls();
        workers->markUi();
        log.clear();

        for (int i = 0; i < 5; ++i) {
            // Each repeat brings a new token, which the ignored case must not adopt.
            EXPECT_TRUE(open(plainId, "", "tok-" + std::to_string(i)));
            EXPECT_TRUE(open(knownId, kDocxMime, "tok-" + std::to_string(i)));
            settle();
        }
        EXPECT_EQ(c.launches, workers->count("launch a.txt"));
        // With no guard the known document is locked only once: the first repeat leaves it in
        // Locking, and no lockFinished arrives, so later repeats are ignored.
        EXPECT_EQ(c.locks, workers->count("lock " + knownId));
        // Each started lock or launch shows one open progress; ignored requests show none.
        EXPECT_EQ(static_cast<size_t>(c.launches + c.locks), workers->uiCalls("openProgress").size());
        EXPECT_EQ(c.launches == 0,
                  log.contains("DEBUG Ignore document open request for " + plainId +
                               ": its application was just started"));
        if (c.launches == 0) {
            EXPECT_EQ("tok", record(plainId)->authToken());  // an ignored request changes nothing
        }
    }
}

// An application that closes a document saved unchanged: the upload finds
// nothing new and sends nothing, so the lock is still held and must go back
// before the document is removed.
TEST_F(ControllerTest, UnchangedUploadOfAKnownDocumentGivesTheLockBackBeforeRemoval)
{
    // The launch is confirmed at once, so downloadFinished leads straight to the edited state.
    workers->notifyAtOnce = true;
    start();
    ASSERT_TRUE(open("1/a.docx"));
    const FilePtr file = record("1/a.docx");
    // Marks the service lock as held, which is what makes the unlock before removal necessary.
    ASSERT_TRUE(file->setToken("locked"));
    controller->downloadFinished(file, true);
    // The change starts an upload, which uploadFinished below completes.
    controller->fileChanged(file);
    settle();
    workers->clearCalls();
    controller->uploadFinished(file, true);  // "Hash not changed": nothing sent, the token kept
    settle();
    // After clearCalls, the only call left must be the unlock; no upload is repeated.
    EXPECT_EQ(std::vector<std::string>{"unlock 1/a.docx"}, workers->calls());
    EXPECT_EQ(FileState::Unlocking, state("1/a.docx"));
    // Only a finished unlock removes the record and its file.
    controller->unlockFinished(file, true);
    settle();
    EXPECT_EQ("(gone)", state("1/a.docx"));
    EXPECT_FALSE(fs::exists(file->path()));
}

// A Word document: downloaded with the lock first, launched, watched, two
// changes during one upload give exactly one more upload, and a successful
// upload ends the edit by removing the document.
TEST_F(ControllerTest, KnownApplicationDocumentFromOpenToRemoval)
{
    start();
    // Drops the "relay created" entry from start, so the expected list starts with the download.
    workers->clearCalls();
    ASSERT_TRUE(open("12345/Report.docx"));
    EXPECT_EQ(FileState::Downloading, state("12345/Report.docx"));
    const FilePtr file = record("12345/Report.docx");
    ASSERT_TRUE(file);
    const auto progress = workers->uiCalls("openProgress");
    ASSERT_EQ(1u, progress.size());
    // The progress notification carries the full local path as text and the file name separately.
    EXPECT_EQ(file->path().string(), progress[0].text);
    EXPECT_EQ("Report.docx", progress[0].name);

    // A second request while downloading is ignored.
    EXPECT_TRUE(open("12345/Report.docx"));
    EXPECT_TRUE(log.contains("DEBUG Ignore document open request because of file state: downloading"));

    // A finished download launches the application and stores its path and the file's time.
    controller->downloadFinished(file, true);
    settle();
    EXPECT_EQ(FileState::Launching, state("12345/Report.docx"));
    EXPECT_EQ("/usr/bin/fake-editor", file->appPath());
    EXPECT_NE(0, file->lastModifiedTime());
    EXPECT_TRUE(log.contains("DEBUG Download finished for 12345/Report.docx, status: 1"));

    controller->appLaunched(file, true);
    settle();
    EXPECT_EQ(FileState::Edited, state("12345/Report.docx"));
    EXPECT_TRUE(log.contains("DEBUG Launch finished for 12345/Report.docx, status 1"));
    EXPECT_EQ(1u, workers->uiCalls("closeProgress").size());

    // The first change starts an upload; further changes during it only mark one more upload as
    // due.
    controller->fileChanged(file);
    settle();
    EXPECT_EQ(FileState::Uploading, state("12345/Report.docx"));
    controller->fileChanged(file);
    controller->fileChanged(file);
    settle();
    // Two changes during one upload give one pending upload, not two.
    EXPECT_EQ(FileState::PendingUpload, state("12345/Report.docx"));
    controller->uploadFinished(file, true);
    settle();
    EXPECT_EQ(FileState::Uploading, state("12345/Report.docx"));
    // The second finished upload removes the document; the expected calls hold no unlock.
    controller->uploadFinished(file, true);
    settle();

    EXPECT_EQ((std::vector<std::string>{"download 12345/Report.docx known", "launch Report.docx",
                                        "notify 12345/Report.docx", "watch 12345/Report.docx",
                                        "upload 12345/Report.docx", "upload 12345/Report.docx"}),
              workers->calls());
    EXPECT_TRUE(log.contains("DEBUG Remove file '" + file->path().string() + "' after editing"));
    EXPECT_EQ("(gone)", state("12345/Report.docx"));
    EXPECT_FALSE(fs::exists(file->path()));
}

// A text document: the launcher answers at once, which still only queues the
// launch completion; a successful upload keeps the file as "ready".
TEST_F(ControllerTest, PlainDocumentStaysReadyAfterUpload)
{
    workers->notifyAtOnce = true;
    start();
    ASSERT_TRUE(open("7/notes.txt", ""));
    const FilePtr file = record("7/notes.txt");
    controller->downloadFinished(file, true);
    settle();
    // The marker asyncNotify recorded shows the completion was queued rather than run inside
    // appLaunched.
    EXPECT_EQ(1, workers->count("completion queued"));
    EXPECT_EQ(0, workers->count("completion ran inline"));
    EXPECT_EQ(FileState::Ready, state("7/notes.txt"));
    EXPECT_TRUE(onLoop([&] { return controller->isWatched(file); }));

    controller->fileChanged(file);
    // Called one after the other off the loop; the plain document must stay Ready with its file
    // kept.
    controller->uploadFinished(file, true);
    settle();
    EXPECT_EQ(FileState::Ready, state("7/notes.txt"));
    EXPECT_TRUE(fs::exists(file->path()));
    EXPECT_EQ(1, workers->count("download 7/notes.txt plain"));
}

TEST_F(ControllerTest, IsWatchedNeedsAWatchedStateAndAKnownFileTime)
{
    start();
    ASSERT_TRUE(open("5/a.txt", ""));
    const FilePtr file = record("5/a.txt");
    struct Case {
        const char* state;
        int64_t time;
        bool watched;
    } cases[] = {{FileState::Edited, 0, false},      {FileState::Edited, 10, true},
                 {FileState::Ready, 10, true},       {FileState::Ready, -1, true},
                 {FileState::Uploading, 10, false},  {FileState::Launching, 10, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.state) + " " + std::to_string(c.time));
        ASSERT_TRUE(file->setState(c.state));
        // Set off the loop between checks; each check then runs on the loop.
        file->setLastModifiedTime(c.time);
        EXPECT_EQ(c.watched, onLoop([&] { return controller->isWatched(file); }));
    }
}

TEST_F(ControllerTest, ReopeningADocumentOnDisk)
{
    struct Case {
        const char* docId;
        const char* mime;
        const char* from;
        const char* launchResult;
        const char* to;
        std::vector<std::string> calls;
        // The expected alert kind, compared by number.
        int alert;  // 0: none
    } cases[] = {
        {"1/a.docx", kDocxMime, FileState::Ready, "", FileState::Locking, {"lock 1/a.docx"}, 0},
        {"2/b.odt", "application/vnd.oasis.opendocument.text", FileState::Edited, "", FileState::Locking,
         {"lock 2/b.odt"}, 0},
        {"3/c.txt", "", FileState::Ready, "/usr/bin/gedit", FileState::Launching,
         {"launch c.txt", "notify 3/c.txt"}, 0},
        {"4/d.txt", "", FileState::Edited, "", FileState::Edited, {"launch d.txt"}, 13},
        {"5/e.docx", kDocxMime, FileState::Uploading, "", FileState::Uploading, {}, 0},
        {"6/f.docx", kDocxMime, FileState::PendingUpload, "", FileState::PendingUpload, {}, 0},
        {"7/g.docx", kDocxMime, FileState::Locking, "", FileState::Locking, {}, 0},
        {"8/h.txt", "", FileState::Launching, "", FileState::Launching, {}, 0},
        {"9/i.docx", kDocxMime, FileState::Unlocking, "", FileState::Unlocking, {}, 0},
    };
    // Records from earlier cases stay in the store, each under its own id.
    start();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.docId);
        ASSERT_TRUE(open(c.docId, c.mime));
        const FilePtr file = record(c.docId);
        ASSERT_TRUE(file->setState(c.from));
        workers->clearCalls();
        workers->markUi();
        // An empty result makes the launch fail, which for the Edited text case gives the error
        // alert and leaves it Edited.
        workers->launchResult = c.launchResult;

        // Ready or Edited known documents are locked again; a plain Ready one is launched;
        // documents in any other state are ignored.
        EXPECT_TRUE(open(c.docId, c.mime));
        EXPECT_EQ(c.to, state(c.docId));
        EXPECT_EQ(c.calls, workers->calls());
        const auto alerts = workers->uiCalls("alert");
        if (c.alert) {
            ASSERT_EQ(1u, alerts.size());
            EXPECT_EQ(c.alert, alerts[0].kind);
            EXPECT_EQ(file->path().filename().string(), alerts[0].text);
            EXPECT_EQ(yul::IYulUiNotification::ALERT_ERROR, alerts[0].type);
            EXPECT_EQ(1u, workers->uiCalls("closeProgress").size());
        } else {
            EXPECT_TRUE(alerts.empty());
        }
        // An ignored request logs the state it was refused for and makes no worker call.
        if (c.calls.empty())
            EXPECT_TRUE(log.contains(std::string("DEBUG Ignore document open request because of file state: ") +
                                     c.from));
        else
            EXPECT_EQ(1u, workers->uiCalls("openProgress").size());
    }
}

TEST_F(ControllerTest, FailedStepsEndTheEdit)
{
    start();

    // A failed download removes the record and its files; the next request starts afresh.
    ASSERT_TRUE(open("1/a.docx"));
    FilePtr a = record("1/a.docx");
    // A failed download removes the record's whole folder, not just the file.
    controller->downloadFinished(a, false);
    settle();
    EXPECT_EQ("(gone)", state("1/a.docx"));
    EXPECT_FALSE(fs::exists(a->path().parent_path()));
    EXPECT_TRUE(log.contains("DEBUG Remove incomplete file '" + a->path().string() + "'"));
    // Reopening after the failure downloads again, so the download count reaches 2.
    ASSERT_TRUE(open("1/a.docx"));
    EXPECT_EQ(FileState::Downloading, state("1/a.docx"));
    EXPECT_EQ(2, workers->count("download 1/a.docx"));

    // An application that does not start gives the lock back and tells the user.
    workers->launchResult = "";
    a = record("1/a.docx");
    controller->downloadFinished(a, true);
    settle();
    EXPECT_EQ(FileState::Unlocking, state("1/a.docx"));
    EXPECT_EQ(1, workers->count("unlock 1/a.docx"));
    EXPECT_TRUE(log.contains("DEBUG Unlock file 1/a.docx"));
    // Even a failed unlock returns the record to Ready rather than keeping it in Unlocking.
    controller->unlockFinished(a, false);
    settle();
    EXPECT_EQ(FileState::Ready, state("1/a.docx"));

    // A failed lock returns the document to "ready".
    ASSERT_TRUE(open("1/a.docx"));
    EXPECT_EQ(FileState::Locking, state("1/a.docx"));
    controller->lockFinished(a, false);
    settle();
    EXPECT_EQ(FileState::Ready, state("1/a.docx"));
    EXPECT_TRUE(log.contains("DEBUG Lock finished for 1/a.docx, status: 0"));

    // A known application that never shows the document: unlock and alert.
    workers->launchResult = "/usr/bin/soffice";
    ASSERT_TRUE(open("1/a.docx"));
    controller->lockFinished(a, true);
    settle();
    EXPECT_EQ(FileState::Launching, state("1/a.docx"));
    // A change while launching waits for the launch completion...
    controller->fileChanged(a);
    settle();
    EXPECT_EQ(FileState::PendingUpload, state("1/a.docx"));
    workers->markUi();
    // A refused launch confirmation unlocks, watches nothing, alerts and closes the progress.
    controller->appLaunched(a, false);
    settle();
    EXPECT_EQ(FileState::Unlocking, state("1/a.docx"));
    EXPECT_EQ(2, workers->count("unlock 1/a.docx"));
    EXPECT_EQ(0, workers->count("watch"));
    const auto alerts = workers->uiCalls("alert");
    ASSERT_EQ(1u, alerts.size());
    EXPECT_EQ(13, alerts[0].kind);
    EXPECT_EQ("a.docx", alerts[0].text);
    EXPECT_EQ(1u, workers->uiCalls("closeProgress").size());

    // ...which a confirmed launch replaces.
    controller->unlockFinished(a, true);
    // The whole sequence runs without settling between calls; the pending change must not outlive
    // the confirmed launch.
    ASSERT_TRUE(open("1/a.docx"));
    controller->lockFinished(a, true);
    controller->fileChanged(a);
    controller->appLaunched(a, true);
    settle();
    EXPECT_EQ(FileState::Edited, state("1/a.docx"));
}

TEST_F(ControllerTest, StartUpCleanUpByStoredState)
{
    // With a desktop folder present, interrupted uploads are copied there.
    fs::create_directories(desktop());
    // The expected calls follow the ids in text order, which is why "10/plain.txt" comes between
    // "1/down.docx" and "2/edit.docx".
    storeBeforeStart({{"1/down.docx", FileState::Downloading, 60s},
                      {"10/plain.txt", FileState::Launching, 60s},
                      {"11/down.txt", FileState::Downloading, 60s},
                      {"2/edit.docx", FileState::Edited, 60s},
                      {"3/up.docx", FileState::Uploading, 60s},
                      {"4/pend.docx", FileState::PendingUpload, 60s},
                      {"5/lock.docx", FileState::Locking, 60s},
                      {"6/launch.docx", FileState::Launching, 60s},
                      {"7/unlock.docx", FileState::Unlocking, 60s},
                      {"8/odd.docx", "sleeping", 60s},
                      {"9/ready.docx", FileState::Ready, 60s}},
                     {"7/unlock.docx"});
    // A file of the same name already on the desktop: the copy takes a "_copy" name.
    fs::ofstream(desktop() / "pend.docx") << "older";
    start();

    EXPECT_TRUE(log.contains("INFO Cleaning up incomplete downloads and save uploads"));
    // Every lock that may be held goes back; whatever an application may have open is watched.
    EXPECT_EQ((std::vector<std::string>{"relay created", "unlock 1/down.docx", "watch 10/plain.txt",
                                        "watch 2/edit.docx", "unlock 5/lock.docx", "watch 6/launch.docx",
                                        "unlock 7/unlock.docx"}),
              workers->calls());
    // A known application's half-made download keeps its state until its lock is back, then goes.
    EXPECT_EQ(FileState::Downloading, state("1/down.docx"));
    // The lock marker is kept until the unlock completes.
    EXPECT_EQ("locked", record("1/down.docx")->token());
    EXPECT_EQ("(gone)", state("11/down.txt"));
    EXPECT_EQ(FileState::Edited, state("2/edit.docx"));
    // An edited document found at start-up is watched with -1 as its time.
    EXPECT_EQ(-1, record("2/edit.docx")->lastModifiedTime());
    // An application that was being started: watched at the file's own time,
    // so what counts is whether it changed by the time the application lets go.
    EXPECT_EQ(FileState::Edited, state("6/launch.docx"));
    EXPECT_EQ(static_cast<int64_t>(fs::last_write_time(record("6/launch.docx")->path())),
              record("6/launch.docx")->lastModifiedTime());
    // A plain application that was being started becomes Ready and is watched.
    EXPECT_EQ(FileState::Ready, state("10/plain.txt"));
    EXPECT_EQ("locked", record("5/lock.docx")->token());  // the lock may have been taken
    for (const char* id : {"5/lock.docx", "7/unlock.docx"})
        EXPECT_EQ(FileState::Unlocking, state(id)) << id;
    for (const char* id : {"3/up.docx", "4/pend.docx", "8/odd.docx", "9/ready.docx"}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(FileState::Ready, state(id));
    }
    // An unknown stored state is reset to Ready and logged; a record already Ready is not logged
    // at all.
    EXPECT_TRUE(log.contains("DEBUG Reset state to READY for '" + record("8/odd.docx")->path().string() + "'"));
    EXPECT_FALSE(log.containsText(record("9/ready.docx")->path().string()));

    // Both interrupted uploads raise an error alert, in id order.
    const auto alerts = workers->uiCalls("alert");
    ASSERT_EQ(2u, alerts.size());
    EXPECT_EQ(22, alerts[0].kind);
    EXPECT_EQ("up.docx", alerts[0].text);
    EXPECT_EQ(22, alerts[1].kind);
    EXPECT_EQ("pend.docx", alerts[1].text);  // its own name, not the copy's
    EXPECT_EQ(yul::IYulUiNotification::ALERT_ERROR, alerts[1].type);
    std::string copied;
    // The stream extraction reads only the first word of the copied content.
    fs::ifstream(desktop() / "pend_copy.docx") >> copied;
    EXPECT_EQ("edit", copied);  // first word of "edit of 4/pend.docx"
    // No clash here, so the copy keeps the file's own name.
    EXPECT_TRUE(fs::exists(desktop() / "up.docx"));

    // The unlocks end: the half-made download goes, the others are ready.
    const FilePtr down = record("1/down.docx");
    for (const char* id : {"1/down.docx", "5/lock.docx", "7/unlock.docx"})
        controller->unlockFinished(record(id), true);
    settle();
    EXPECT_EQ("(gone)", state("1/down.docx"));
    EXPECT_FALSE(fs::exists(down->path().parent_path()));
    EXPECT_EQ(FileState::Ready, state("5/lock.docx"));
    EXPECT_EQ(FileState::Ready, state("7/unlock.docx"));
}

// A plain application's document still open from before the restart: the
// watcher must be looking, or its next save is never uploaded.
TEST_F(ControllerTest, StartUpStartsWatchingForAPlainApplicationsReadyDocument)
{
    storeBeforeStart({{"1/known.docx", FileState::Ready, 60s},
                      {"2/notes.txt", FileState::Ready, 60s},
                      {"3/more.txt", FileState::Ready, 60s}});
    start();
    // One add-file starts the watching timer; the set itself holds known applications only.
    EXPECT_EQ((std::vector<std::string>{"relay created", "watch 2/notes.txt"}), workers->calls());
    for (const char* id : {"1/known.docx", "2/notes.txt", "3/more.txt"})
        EXPECT_EQ(FileState::Ready, state(id)) << id;
}

TEST_F(ControllerTest, StartUpWithOnlyKnownApplicationsWatchesNothing)
{
    storeBeforeStart({{"1/known.docx", FileState::Ready, 60s}, {"2/known.odt", FileState::Ready, 60s}});
    start();
    EXPECT_EQ((std::vector<std::string>{"relay created"}), workers->calls());
}

TEST_F(ControllerTest, InterruptedUploadWithoutADesktopNamesTheLocalPath)
{
    storeBeforeStart({{"3/up.docx", FileState::Uploading, 60s}});  // no desktop folder exists
    start();
    const auto alerts = workers->uiCalls("alert");
    ASSERT_EQ(1u, alerts.size());
    // Without a desktop the alert kind differs from the desktop-copy case, and its text is the
    // full local path.
    EXPECT_EQ(9, alerts[0].kind);
    EXPECT_EQ(record("3/up.docx")->path().string(), alerts[0].text);
    EXPECT_EQ(FileState::Ready, state("3/up.docx"));
}

TEST_F(ControllerTest, RecyclesOnlyIdleDocumentsOlderThanEightHours)
{
    // One file just over eight hours old, one just under, and an old Edited document that must
    // never be recycled.
    storeBeforeStart({{"1/old.txt", FileState::Ready, 8h + 1s},
                      {"2/young.txt", FileState::Ready, 7h + 59min},
                      {"3/edited.docx", FileState::Edited, 48h}});
    YulIpcController::Timing timing;
    // A short period makes the timer run again within the test.
    timing.recyclePeriod = 50ms;
    start(timing);
    // The first recycle has already run by the time start returns.
    EXPECT_TRUE(log.contains("DEBUG Recycle files"));
    EXPECT_EQ("(gone)", state("1/old.txt"));
    EXPECT_EQ(FileState::Ready, state("2/young.txt"));
    EXPECT_EQ(FileState::Edited, state("3/edited.docx"));

    // The timer runs it again: a file aged meanwhile goes at the next run.
    const FilePtr young = record("2/young.txt");
    const fs::path youngPath = young->path();
    log.clear();
    // Ages the surviving file to just past eight hours, so the next timer run removes it.
    fs::last_write_time(youngPath, std::time(nullptr) - (8 * 3600 + 1));
    // Polls for up to ten seconds rather than relying on a fixed number of timer runs.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (state("2/young.txt") != "(gone)" && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ("(gone)", state("2/young.txt"));
    EXPECT_TRUE(log.contains("DEBUG Recycle file '" + youngPath.string() + "'"));
    EXPECT_FALSE(fs::exists(youngPath));
}

TEST_F(ControllerTest, ActivationRetriesUntilTheRelayClientStarts)
{
    YulIpcController::Timing timing;
    timing.activationRetry = 20ms;
    // The first two starts fail and the third succeeds.
    workers->relayFailures = 2;
    start(timing);
    // Activation begins on session unlock, not at init.
    controller->onSessionUnlock();
    ASSERT_TRUE(workers->waitFor("relay start", 3));
    EXPECT_TRUE(log.contains("FATAL Failed to activate IPC server, error:111"));
    EXPECT_TRUE(log.contains("DEBUG Activate IPC server"));
    settle();
    // Exactly three: once a start succeeds, no further retry runs.
    EXPECT_EQ(3, workers->count("relay start"));
}

TEST_F(ControllerTest, SessionLockCancelsTheRetriesAndUnlockStartsAgain)
{
    YulIpcController::Timing timing;
    timing.activationRetry = 20ms;
    // Every start fails, so only the session lock can end the retries.
    workers->relayFailures = -1;
    start(timing);
    controller->onSessionUnlock();
    ASSERT_TRUE(workers->waitFor("relay start", 2));
    // Stops the relay and must also cancel the pending retry.
    controller->onSessionLock();
    settle();
    EXPECT_EQ(1, workers->count("relay stop"));
    EXPECT_TRUE(log.contains("DEBUG Deactivate IPC server"));
    const int starts = workers->count("relay start");
    // Ten retry periods without a start show the retries have ended.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(starts, workers->count("relay start"));

    // Starts now succeed, so the next unlock needs exactly one start.
    workers->relayFailures = 0;
    controller->onSessionUnlock();
    settle();
    EXPECT_EQ(starts + 1, workers->count("relay start"));
}

TEST_F(ControllerTest, MonitorFailureIsFatalAndEndsTheAgent)
{
    workers->failRelayCreation = true;
    // Default timing; init still returns true, since the failure shows up on the monitor thread.
    controller = std::make_unique<YulIpcController>(workers);
    ASSERT_TRUE(controller->init());
    // The monitor thread reacts to the throw by asking the agent to end.
    ASSERT_TRUE(workers->waitFor("end message loop", 1));
    EXPECT_TRUE(log.contains("FATAL Failed to start IPC monitor, error:endpoint setup failed"));
    EXPECT_TRUE(log.contains("INFO Starting IPC monitor"));
    // The stop line is logged on destruction even though the monitor never started.
    controller.reset();
    EXPECT_TRUE(log.contains("DEBUG Stop IPC monitor"));
}

TEST_F(ControllerTest, DatabaseThatCannotBeMadeFailsInit)
{
    // The data folder's place is taken by a plain file.
    const fs::path data = dataBase();
    fs::create_directories(data);
    // A plain file in the data folder's place keeps the store from being made.
    fs::ofstream(data / "TandrelDocumentEditor") << "not a folder";
    controller = std::make_unique<YulIpcController>(workers);
    EXPECT_FALSE(controller->init());
    // A failed init must not go on to create the relay client.
    EXPECT_EQ(0, workers->count("relay created"));
}

TEST_F(ControllerTest, DestroyingDropsQueuedCompletions)
{
    start();
    ASSERT_TRUE(open("1/a.docx"));
    const FilePtr file = record("1/a.docx");
    workers->clearCalls();

    // Hold the monitor thread while completions queue up behind, then destroy.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    // Blocks the loop thread until the promise is set.
    boost::asio::post(controller->loop(), [released] { released.wait(); });
    // These completions queue behind the blocked handler and must never run.
    controller->downloadFinished(file, true);
    controller->uploadFinished(file, true);
    // Releases the loop after 100ms, while the controller is being destroyed on this thread.
    std::thread releaser([&release] {
        std::this_thread::sleep_for(100ms);
        release.set_value();
    });
    // Destroyed while the loop is still blocked; the releaser is joined afterwards.
    controller.reset();
    releaser.join();
    // Only the monitor thread's last act, asking the agent to end.
    EXPECT_EQ(std::vector<std::string>{"end message loop"}, workers->calls());
    // No "Download finished" log proves the queued completion was dropped.
    EXPECT_FALSE(log.containsText("Download finished"));
}

} // namespace
