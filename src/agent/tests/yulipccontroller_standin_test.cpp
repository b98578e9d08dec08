// The controller with the real transfer service and the real file watcher
// against the stand-in service over HTTPS: a document goes from the open
// request to a new version on the service, and a download the service refuses
// ends with the record gone and the user told.
#include "agent/yulipccontroller.h"

#include "agent/tests/controllertestsupport.h"
#include "agent/tests/recordinguinotification.h"
#include "agent/yulcontrollerworkers.h"
#include "common/deployment.h"
#include "common/tests/scopeddatafolder.h"
#include "common/tests/scratchfolder.h"
#include "common/yulfilestate.h"
#include "desktop/yulfilewatcher.h"
#include "desktop/yulfilewatcherplatform.h"
#include "logging/tests/logcapture.h"
#include "store/yulfile.h"
#include "store/yulfiledatabase.h"
#include "transfer/sha1digest.h"
#include "transfer/tests/hostconditions.h"
#include "transfer/tests/standinprocess.h"
#include "win/tests/registryscratch.h"

#include <boost/asio/post.hpp>
#include <boost/filesystem.hpp>
#include <boost/filesystem/fstream.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <functional>
#include <future>
#include <iostream>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace fs = boost::filesystem;
using namespace std::chrono_literals;

namespace {

using controllertest::FilePtr;
using controllertest::eventually;

// Service URL passed to openDocument; the ConnectTo deployment setting written below sends its
// host to the local service process.
const char kServiceUrl[] = "https://www.tandrel.example/";

// Real transfers and a real watcher (with a short period); the application
// opens every document at once and the relay is left out.
class ServiceWorkers : public yul::YulControllerWorkers {
public:
    RecordingUiNotification* ui = nullptr;
    std::mutex mutex;
    std::vector<std::string> launched;

    std::unique_ptr<yul::IYulUiNotification> makeUiNotification() override
    {
        auto notification = std::make_unique<RecordingUiNotification>();
        ui = notification.get();
        return notification;
    }
    std::unique_ptr<Watcher> makeWatcher(yul::YulFileDatabase& database, boost::asio::io_context& loop,
                                         yul::IYulFileWatcher& listener) override
    {
        // Period and recheck are cut to 100 ms so that a saved edit is picked up quickly during
        // the test.
        yul::YulFileWatcher::Intervals intervals;
        intervals.period = 100ms;
        intervals.recheck = 100ms;
        return std::make_unique<ShortWatcher>(database, loop, listener, intervals);
    }
    std::unique_ptr<RelayClient> makeRelayClient(boost::asio::io_context&, yul::IYulIpcController&) override
    {
        return std::make_unique<NoRelay>();
    }
    std::unique_ptr<Launcher> makeLauncher() override { return std::make_unique<OpensAtOnce>(*this); }
    void endMessageLoop() override {}

private:
    // Wraps a real YulFileWatcher behind the workers' Watcher interface and forwards addFile to
    // it; the watcher is given its own YulFileWatcherPlatform.
    struct ShortWatcher : Watcher {
        ShortWatcher(yul::YulFileDatabase& database, boost::asio::io_context& loop, yul::IYulFileWatcher& listener,
                     yul::YulFileWatcher::Intervals intervals)
            : watcher(database, loop, listener, std::make_shared<yul::YulFileWatcherPlatform>(), intervals)
        {
        }
        void addFile(const FilePtr& f) override { watcher.addFile(f); }
        yul::YulFileWatcher watcher;
    };
    struct NoRelay : RelayClient {
        bool start(int&) override { return true; }
        void stop() override {}
    };
    struct OpensAtOnce : Launcher {
        explicit OpensAtOnce(ServiceWorkers& w) : w(w) {}
        bool isKnownApp(const fs::path&) override { return false; }
        // Opens no application; instead it reads the document's first line and records "filename:
        // line", e.g. "notes.txt: first version", under the mutex that the test also takes to read
        // launched.
        std::string launch(const fs::path& path) override
        {
            boost::filesystem::ifstream in(path);
            std::string content;
            std::getline(in, content);
            std::lock_guard<std::mutex> lock(w.mutex);
            w.launched.push_back(path.filename().string() + ": " + content);
            return "/usr/bin/fake-editor";
        }
        // Reports the launch as successful straight away, on the calling thread.
        void asyncNotify(const FilePtr& f, yul::IYulAppLauncher& listener) override { listener.appLaunched(f, true); }
        ServiceWorkers& w;
    };
};

class ControllerWithService : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Suite-wide objects are raw heap pointers created here and deleted in TearDownTestSuite,
        // so they outlive every test's fixture.
        s_root = new yul::test::TempFolder("controller-standin");
        const fs::path identity = s_root->path() / "identity";
        // Generates an identity for the service's host name into identity; a nonzero exit status
        // fails the suite setup.
        ASSERT_EQ(0, transfertest::runProgram(
                         {TANDREL_MAKE_IDENTITY, transfertest::hostPath(identity), "www.tandrel.example"}));
        // Starts the service process with that identity and its own data folder; its port feeds
        // the ConnectTo setting and its control port feeds each test's control member.
        s_standin =
            new transfertest::StandinProcess(TANDREL_STANDIN_PROGRAM, identity, s_root->path() / "standin-data");
        ASSERT_TRUE(s_standin->started());
        // The deployment settings are read once per process: the service host
        // goes to the stand-in, whose CA is trusted.
        transfertest::keepCertificateStoresOpen();
        s_settings = new win::test::RegistryScratch;
        transfertest::useDirectConnections();
        const auto deployment = [](const char* name, const std::string& value) {
            s_settings->set(win::RegistryRoot::LocalMachine, yul::Deployment::kSettingsKey, name, value);
        };
        deployment("ServiceCaFile", (identity / "ca.pem").string());
        deployment("ConnectTo", "www.tandrel.example:443:127.0.0.1:" + std::to_string(s_standin->port()));
        deployment("StatisticsUrl", "https://www.tandrel.example/stat/documenteditor_win");
    }
    static void TearDownTestSuite()
    {
        // The service process is deleted before the root folder that holds its identity and data.
        delete s_standin;
        delete s_settings;
        delete s_root;
    }

    void SetUp() override
    {
        // Each test gets its own home under the suite root, with Desktop, data and config folders,
        // so records from an earlier test are not seen.
        m_home = s_root->path() / fs::unique_path("home-%%%%-%%%%");
        fs::create_directories(m_home / "Desktop");
        m_dataFolder = std::make_unique<yul::test::ScopedDataFolder>(m_home / "data");
        m_desktopFolder = std::make_unique<yul::test::ScopedDesktopFolder>(m_home / "Desktop", m_home / "config");
        workers = std::make_shared<ServiceWorkers>();
        controller = std::make_unique<yul::YulIpcController>(workers);
        ASSERT_TRUE(controller->init());
    }
    void TearDown() override
    {
        if (HasFailure())
            for (const auto& line : m_log.lines())
                std::cerr << "YulIpcController: " << line << "\n";
        // The controller is destroyed while the scoped data and desktop folders are still in
        // place.
        controller.reset();
        m_desktopFolder.reset();
        m_dataFolder.reset();
    }

    template <typename Fn>
    auto onLoop(Fn fn) -> decltype(fn())
    {
        // Runs fn on the controller's loop and returns its result, so database and file state are
        // read on the loop's thread.
        return controllertest::onLoop(*controller, fn);
    }
    bool open(const std::string& docId, const std::string& mime, const std::string& token)
    {
        // The fourth argument "42" matches the one that control.token is given in each test.
        return onLoop([&] { return controller->openDocument(kServiceUrl, docId, mime, "42", token); });
    }
    // Null when the controller holds no record for docId; the refused-download test polls for
    // exactly that.
    FilePtr record(const std::string& docId) { return controllertest::findRecord(*controller, docId); }

    static yul::test::TempFolder* s_root;
    static transfertest::StandinProcess* s_standin;
    static win::test::RegistryScratch* s_settings;

    // Each fixture opens its own control connection to the service process, used to add
    // attachments, make tokens and read versions.
    transfertest::StandinControl control{s_standin->controlPort()};
    std::shared_ptr<ServiceWorkers> workers;
    std::unique_ptr<yul::YulIpcController> controller;

private:
    LogCapture m_log{"YulIpcController"};
    fs::path m_home;
    std::unique_ptr<yul::test::ScopedDataFolder> m_dataFolder;
    std::unique_ptr<yul::test::ScopedDesktopFolder> m_desktopFolder;
};

yul::test::TempFolder* ControllerWithService::s_root = nullptr;
transfertest::StandinProcess* ControllerWithService::s_standin = nullptr;
win::test::RegistryScratch* ControllerWithService::s_settings = nullptr;

TEST_F(ControllerWithService, SavedEditBecomesANewVersionOnTheService)
{
    // The returned id names the attachment for its token and for the later version queries.
    const std::string id = control.addAttachment("notes.txt", "first version");
    ASSERT_TRUE(open("doc1/notes.txt", "text/plain", control.token(id, "42")));

    // The document is ready for editing once a record exists and the controller reports it as
    // watched, checked on the loop thread.
    ASSERT_TRUE(eventually([&] {
        const FilePtr f = record("doc1/notes.txt");
        return f && onLoop([&] { return controller->isWatched(f); });
    }));
    const FilePtr file = record("doc1/notes.txt");
    {
        std::lock_guard<std::mutex> lock(workers->mutex);
        // The launcher read the downloaded content, so the download had finished before the
        // launch.
        EXPECT_EQ(std::vector<std::string>{"notes.txt: first version"}, workers->launched);
    }

    // The user saves; the watcher sees it and the upload makes a new version.
    fs::ofstream(file->path(), std::ios::trunc) << "second version";
    // Moving the modification time 2 s ahead makes the change visible to the watcher even on a
    // file system with coarse timestamps.
    fs::last_write_time(file->path(), std::time(nullptr) + 2);
    // Two versions means the original plus the uploaded edit; the last version's sha1 must match
    // the new text.
    ASSERT_TRUE(eventually([&] { return control.attachment(id).get_child("versions").size() == 2; }));
    EXPECT_EQ(yul::Sha1Digest::ofText("second version"),
              control.attachment(id).get_child("versions").back().second.get<std::string>("sha1"));
    // Once the upload is done, the record goes back to Ready.
    ASSERT_TRUE(eventually([&] { return onLoop([&] { return file->state(); }) == yul::FileState::Ready; }));
    ASSERT_TRUE(workers->ui->waitFor("notification", 1, 10s));
    EXPECT_EQ(2, workers->ui->calls("notification")[0].kind);
    // A document of a plain application stays on disk after its upload.
    EXPECT_TRUE(fs::exists(file->path()));
    EXPECT_TRUE(workers->ui->calls("alert").empty());
}

TEST_F(ControllerWithService, DownloadTheServiceRefusesRemovesTheRecord)
{
    const std::string id = control.addAttachment("old.txt", "gone");
    // This test expects the service to refuse the download made with a token built with the extra
    // 0 argument.
    ASSERT_TRUE(open("doc2/old.txt", "text/plain", control.token(id, "42", 0)));
    // Success here is the record disappearing from the controller's database.
    ASSERT_TRUE(eventually([&] { return !record("doc2/old.txt"); }));
    const auto alerts = workers->ui->calls("alert");
    ASSERT_EQ(1u, alerts.size());
    EXPECT_EQ(12, alerts[0].kind);
    // The alert names the file by its file name, not by the docId.
    EXPECT_EQ("old.txt", alerts[0].text);
    std::lock_guard<std::mutex> lock(workers->mutex);
    // The launcher must never have run for a document whose download was refused.
    EXPECT_TRUE(workers->launched.empty());
}

} // namespace
