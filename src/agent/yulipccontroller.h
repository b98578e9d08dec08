#pragma once

#include "agent/iyulapplauncher.h"
#include "agent/iyulcontrollerworkers.h"
#include "agent/iyulfilewatcher.h"
#include "agent/iyulipccontroller.h"
#include "agent/yulcompletionqueue.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/filesystem/path.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/system/error_code.hpp>
#include <boost/thread/thread.hpp>
#include <log4cplus/logger.h>

#include <chrono>
#include <map>
#include <memory>
#include <set>
#include <string>

namespace yul {

class YulFileDatabase;

// The heart of the agent: takes requests to open a document, drives every
// document through its states (download, lock, launch, watch, upload, unlock,
// removal) and keeps the relay connection up while the desktop session is
// unlocked.
//
// Every decision runs on the monitor thread, which runs the controller's event
// loop: the *Finished, fileChanged, unlockFile and appLaunched reports only
// queue their handler there, so no handler ever runs beside another and the
// controller needs no locks. The main thread constructs the controller, calls
// init, onSessionLock and onSessionUnlock, and destroys it.
class YulIpcController : public IYulIpcController, public IYulFileWatcher, public IYulAppLauncher {
public:
    typedef boost::shared_ptr<YulFile> FilePtr;
    typedef std::map<std::string, std::string> DocumentTypes;

    // The controller's periods. The defaults are the product's; tests shorten them.
    struct Timing {
        // Between two attempts at starting the relay client after an unlock.
        std::chrono::milliseconds activationRetry{std::chrono::seconds(15)};
        // Between two recycle runs.
        std::chrono::milliseconds recyclePeriod{std::chrono::seconds(3600)};
        // A request to open a document whose application was started less than
        // this long ago starts nothing new.
        std::chrono::milliseconds relaunchGuard{std::chrono::seconds(5)};
    };

    // A "ready" document whose file has not been written for longer than this is recycled.
    static constexpr std::chrono::seconds kRecycleAge{8 * 3600};

    // With the agent's real workers. win::ui::Application must already exist on the main thread.
    YulIpcController();
    explicit YulIpcController(std::shared_ptr<IYulControllerWorkers> workers);
    YulIpcController(std::shared_ptr<IYulControllerWorkers> workers, const Timing& timing);
    // Stops the event loop (queued handlers are dropped), joins the monitor
    // thread and destroys the workers. Never call it on the monitor thread.
    ~YulIpcController() override;

    YulIpcController(const YulIpcController&) = delete;
    YulIpcController& operator=(const YulIpcController&) = delete;

    // Opens the document database, queues the start-up clean-up, creates the
    // workers and starts the monitor thread. False when the database cannot be
    // opened. A thread that cannot be created throws the thread library's error.
    bool init();
    // Session lock and unlock, called on the main thread: stop and start the relay client.
    void onSessionLock();
    void onSessionUnlock();

    // IYulIpcController
    bool openDocument(const std::string& url, const std::string& docId, const std::string& mimeType,
                      const std::string& userId, const std::string& authToken) override;
    IYulUiNotification& uiNotification() override;
    void downloadFinished(const FilePtr& file, bool ok) override;
    void uploadFinished(const FilePtr& file, bool ok) override;
    void lockFinished(const FilePtr& file, bool ok) override;
    void unlockFinished(const FilePtr& file, bool ok) override;

    // IYulFileWatcher
    void fileChanged(const FilePtr& file) override;
    void unlockFile(const FilePtr& file) override;
    bool isWatched(const FilePtr& file) override;

    // IYulAppLauncher
    void appLaunched(const FilePtr& file, bool ok) override;

    // Lower-case extension (no dot) → MIME type; an empty type accepts any.
    static const DocumentTypes& supportedDocumentTypes();
    // The extension of `path`, lower-cased, is supported with this MIME type.
    static bool isSupportedDocument(const boost::filesystem::path& path, const std::string& mimeType);

    // The controller's event loop, run by the monitor thread.
    boost::asio::io_context& loop() { return m_loop; }
    // Null before init.
    YulFileDatabase* database() { return m_database.get(); }

private:
    // The monitor thread's body.
    void monitorRun();
    void handleActivate(const boost::system::error_code& ec);
    void handleResign();

    // Completions and housekeeping.
    void cleanupFilesOnStart();
    void cleanupFile(const FilePtr& file);
    void handleRecycleTimeout(const boost::system::error_code& ec);
    void handleDownloadFinished(const FilePtr& file, bool ok);
    void handleLockFinished(const FilePtr& file, bool ok);
    void handleLaunchFinished(const FilePtr& file, bool ok);
    void handleFileChanged(const FilePtr& file);
    void handleUploadFinished(const FilePtr& file, bool ok);
    void handleUnlockFile(const FilePtr& file);
    void handleUnlockFinished(const FilePtr& file, bool ok);

    // Opens a document already on disk again: lock first for a known
    // application, else launch. The request's authorisation replaces the
    // record's only once the lock or the launch has started; false when it
    // cannot be stored, and then nothing was started.
    bool reopenDocument(const FilePtr& file, bool known, const std::string& authToken, const std::string& userId);
    // Takes the authorisation of an accepted request; false when it cannot be stored.
    bool takeCredentials(const FilePtr& file, const std::string& authToken, const std::string& userId);
    // Whether the document's application was started within the relaunch guard.
    bool launchedRecently(const FilePtr& file);
    void noteLaunch(const FilePtr& file);
    // Gives back the lock a known application's document may hold (the marker
    // is set, as the lock may have been taken without its answer arriving):
    // through "unlocking", or, with `discard`, keeping the state and removing
    // the document once the unlock has finished.
    void giveBackLock(const FilePtr& file, bool discard);
    // Starts the application after a download or a lock; ends the edit when it cannot start.
    void launchStep(const FilePtr& file);
    bool isKnown(const FilePtr& file);

    log4cplus::Logger m_logger;
    std::shared_ptr<IYulControllerWorkers> m_workers;
    const Timing m_timing;
    std::unique_ptr<IYulUiNotification> m_ui;
    boost::asio::io_context m_loop;
    YulCompletionQueue m_completions;
    boost::asio::steady_timer m_activationTimer;
    boost::asio::steady_timer m_recycleTimer;
    std::unique_ptr<boost::thread> m_monitorThread;
    std::unique_ptr<YulFileDatabase> m_database;
    std::unique_ptr<IYulControllerWorkers::Transport> m_transport;
    std::unique_ptr<IYulControllerWorkers::Watcher> m_watcher;
    std::unique_ptr<IYulControllerWorkers::RelayClient> m_relay;
    // When each document's application was last started, by docId.
    std::map<std::string, std::chrono::steady_clock::time_point> m_launchedAt;
    // Documents to be removed once their unlock has finished.
    std::set<FilePtr> m_discardAfterUnlock;
};

} // namespace yul
