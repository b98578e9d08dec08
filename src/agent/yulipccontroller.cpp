#include "agent/yulipccontroller.h"

#include "agent/iyuluinotification.h"
#include "agent/yulcontrollerworkers.h"
#include "common/filestamp.h"
#include "common/yulfilestate.h"
#include "common/yulutils.h"
#include "store/yulfile.h"
#include "store/yulfiledatabase.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/filesystem/operations.hpp>
#include <log4cplus/loggingmacros.h>

#include <cstdint>
#include <ctime>
#include <exception>
#include <iterator>

namespace fs = boost::filesystem;

namespace yul {

namespace {

// Alert kinds of the user notifications used here.
constexpr int kAlertLockedByCollaborator = 4;
constexpr int kAlertDesktopCopyFailed = 9;
constexpr int kAlertCannotOpen = 13;
constexpr int kAlertSavedToDesktop = 22;

// The name a document id ends with; ids come from the web page, which may use
// either separator.
std::string lastComponent(const std::string& docId)
{
    const std::string::size_type slash = docId.find_last_of("/\\");
    return slash == std::string::npos ? docId : docId.substr(slash + 1);
}

std::string nameOf(const YulIpcController::FilePtr& file)
{
    return file->path().filename().string();
}

std::string lowerExtension(const fs::path& path)
{
    std::string ext = path.extension().string();
    if (!ext.empty() && ext[0] == '.')
        ext.erase(0, 1);
    // Only ASCII letters change: every extension in the table is ASCII, and a
    // byte of a multi-byte character must stay as it is.
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return ext;
}

} // namespace

YulIpcController::YulIpcController() : YulIpcController(std::make_shared<YulControllerWorkers>(), Timing()) {}

YulIpcController::YulIpcController(std::shared_ptr<IYulControllerWorkers> workers)
    : YulIpcController(std::move(workers), Timing())
{
}

YulIpcController::YulIpcController(std::shared_ptr<IYulControllerWorkers> workers, const Timing& timing)
    : m_logger(log4cplus::Logger::getInstance("YulIpcController")),
      m_workers(std::move(workers)),
      m_timing(timing),
      m_ui(m_workers->makeUiNotification()),
      m_loop(),
      m_completions(m_loop),
      m_activationTimer(m_loop),
      m_recycleTimer(m_loop)
{
}

YulIpcController::~YulIpcController()
{
    m_loop.stop();
    if (m_monitorThread)
        m_monitorThread->join();
    LOG4CPLUS_DEBUG(m_logger, "Stop IPC monitor");
    // The relay client and the watcher live on the loop, the transfer workers
    // report into it and every record points at the database: they go first,
    // in this order, while the loop still exists.
    m_relay.reset();
    m_watcher.reset();
    m_transport.reset();
    m_database.reset();
    m_monitorThread.reset();
}

bool YulIpcController::init()
{
    m_database = std::make_unique<YulFileDatabase>();
    if (!m_database->init())
        return false;
    // Queued before the monitor thread exists, so it runs before any request
    // the relay client could hand over.
    boost::asio::post(m_loop, [this] { cleanupFilesOnStart(); });
    m_transport = m_workers->makeTransport(*this);
    m_watcher = m_workers->makeWatcher(*m_database, m_loop, *this);
    m_monitorThread = std::make_unique<boost::thread>([this] { monitorRun(); });
    return true;
}

void YulIpcController::onSessionLock()
{
    boost::asio::post(m_loop, [this] { handleResign(); });
}

void YulIpcController::onSessionUnlock()
{
    boost::asio::post(m_loop, [this] { handleActivate(boost::system::error_code()); });
}

void YulIpcController::monitorRun()
{
    LOG4CPLUS_INFO(m_logger, "Starting IPC monitor");
    try {
        auto work = boost::asio::make_work_guard(m_loop);
        m_relay = m_workers->makeRelayClient(m_loop, *this);
        m_loop.run();
        work.reset();
    } catch (const std::exception& e) {
        LOG4CPLUS_FATAL_FMT(m_logger, "Failed to start IPC monitor, error:%s", e.what());
    } catch (...) {
        LOG4CPLUS_FATAL_FMT(m_logger, "Failed to start IPC monitor, error:%s", "unknown exception");
    }
    // Without the monitor the agent can do nothing: let the main thread end it.
    try {
        m_workers->endMessageLoop();
    } catch (const std::exception& e) {
        LOG4CPLUS_ERROR_FMT(m_logger, "Failed to end the message loop, error:%s", e.what());
    }
}

void YulIpcController::handleActivate(const boost::system::error_code& ec)
{
    if (ec == boost::asio::error::operation_aborted)
        return;
    LOG4CPLUS_DEBUG(m_logger, "Activate IPC server");
    int error = 0;
    if (m_relay && m_relay->start(error))
        return;
    LOG4CPLUS_FATAL_FMT(m_logger, "Failed to activate IPC server, error:%d", error);
    m_activationTimer.expires_after(m_timing.activationRetry);
    m_activationTimer.async_wait([this](const boost::system::error_code& e) { handleActivate(e); });
}

void YulIpcController::handleResign()
{
    LOG4CPLUS_DEBUG(m_logger, "Deactivate IPC server");
    // Throws a system error "cancel" when the timer cannot be cancelled.
    m_activationTimer.cancel();
    if (m_relay)
        m_relay->stop();
}

bool YulIpcController::openDocument(const std::string& url, const std::string& docId, const std::string& mimeType,
                                    const std::string& userId, const std::string& authToken)
{
    LOG4CPLUS_DEBUG_FMT(m_logger, "openDocument request for %s, mime type:%s", docId.c_str(), mimeType.c_str());
    try {
        if (authToken.empty()) {
            const std::string name = lastComponent(docId);
            LOG4CPLUS_DEBUG_FMT(m_logger, "Document %s may be locked (auth null)", name.c_str());
            m_ui->showAlert(kAlertLockedByCollaborator, name, IYulUiNotification::ALERT_WARNING);
            return true;
        }
        // A refused type leaves nothing behind: the id names the file, so it is
        // checked before the store creates folders for it. A malformed id is
        // the store's to refuse.
        const fs::path relative = YulFileDatabase::relativePathFor(docId);
        if (!relative.empty() && !isSupportedDocument(relative, mimeType)) {
            LOG4CPLUS_ERROR_FMT(m_logger, "Document %s, mime type:%s is not supported", docId.c_str(),
                                mimeType.c_str());
            return false;
        }
        const FilePtr file = m_database->add(url, docId, mimeType, authToken, userId);
        if (!file)
            return false;
        const std::string state = file->state();
        if (state.empty()) {
            const bool known = isKnown(file);
            file->setState(FileState::Downloading);
            m_ui->openProgress(file->path().string(), 1, nameOf(file));
            m_transport->download(file, known);
        } else if (state == FileState::Ready || state == FileState::Edited) {
            if (launchedRecently(file)) {
                LOG4CPLUS_DEBUG_FMT(m_logger, "Ignore document open request for %s: its application was just started",
                                    file->docId().c_str());
                return true;
            }
            return reopenDocument(file, isKnown(file), authToken, userId);
        } else {
            // The running transfer or launch goes on with the authorisation it
            // started with: an upload being retried keeps its token.
            LOG4CPLUS_DEBUG_FMT(m_logger, "Ignore document open request because of file state: %s", state.c_str());
        }
        return true;
    } catch (const std::exception& e) {
        LOG4CPLUS_DEBUG_FMT(m_logger, "Open request failed: %s", e.what());
        LOG4CPLUS_ERROR_FMT(m_logger, "Failed to handle IPC request for %s, mime type:%s", docId.c_str(),
                            mimeType.c_str());
    } catch (...) {
        LOG4CPLUS_ERROR_FMT(m_logger, "Failed to handle IPC request for %s, mime type:%s", docId.c_str(),
                            mimeType.c_str());
    }
    return false;
}

bool YulIpcController::reopenDocument(const FilePtr& file, bool known, const std::string& authToken,
                                      const std::string& userId)
{
    const std::string key = file->path().string();
    if (known) {
        // The lock is taken with the request's authorisation.
        if (!takeCredentials(file, authToken, userId))
            return false;
        m_ui->openProgress(key, 1, nameOf(file));
        file->setState(FileState::Locking);
        m_transport->lock(file);
        return true;
    }
    m_ui->openProgress(key, 1, nameOf(file));
    const auto launcher = m_workers->makeLauncher();
    const std::string appPath = launcher->launch(file->path());
    if (appPath.empty()) {
        m_ui->closeProgress(key);
        m_ui->showAlert(kAlertCannotOpen, nameOf(file), IYulUiNotification::ALERT_ERROR);
        return true;
    }
    noteLaunch(file);
    // The application runs: later uploads go with the request's authorisation,
    // or with the old one when it cannot be stored (logged).
    takeCredentials(file, authToken, userId);
    file->setState(FileState::Launching);
    file->setAppPath(appPath);
    launcher->asyncNotify(file, *this);
    return true;
}

bool YulIpcController::takeCredentials(const FilePtr& file, const std::string& authToken, const std::string& userId)
{
    if (file->authToken() == authToken && file->userId() == userId)
        return true;
    if (!file->setCredentials(authToken, userId)) {
        LOG4CPLUS_ERROR_FMT(m_logger, "Cannot take the new authorisation for %s", file->docId().c_str());
        return false;
    }
    LOG4CPLUS_INFO_FMT(m_logger, "New authorisation taken for %s", file->docId().c_str());
    return true;
}

bool YulIpcController::launchedRecently(const FilePtr& file)
{
    const auto now = std::chrono::steady_clock::now();
    // Old entries go here, so the map holds only the last few seconds' launches.
    for (auto it = m_launchedAt.begin(); it != m_launchedAt.end();)
        it = now - it->second >= m_timing.relaunchGuard ? m_launchedAt.erase(it) : std::next(it);
    return m_launchedAt.count(file->docId()) != 0;
}

void YulIpcController::noteLaunch(const FilePtr& file)
{
    m_launchedAt[file->docId()] = std::chrono::steady_clock::now();
}

IYulUiNotification& YulIpcController::uiNotification()
{
    return *m_ui;
}

void YulIpcController::downloadFinished(const FilePtr& file, bool ok)
{
    m_completions.post([this](const FilePtr& f, bool o) { handleDownloadFinished(f, o); }, file, ok);
}

void YulIpcController::uploadFinished(const FilePtr& file, bool ok)
{
    m_completions.post([this](const FilePtr& f, bool o) { handleUploadFinished(f, o); }, file, ok);
}

void YulIpcController::lockFinished(const FilePtr& file, bool ok)
{
    m_completions.post([this](const FilePtr& f, bool o) { handleLockFinished(f, o); }, file, ok);
}

void YulIpcController::unlockFinished(const FilePtr& file, bool ok)
{
    m_completions.post([this](const FilePtr& f, bool o) { handleUnlockFinished(f, o); }, file, ok);
}

void YulIpcController::fileChanged(const FilePtr& file)
{
    m_completions.post([this](const FilePtr& f) { handleFileChanged(f); }, file);
}

void YulIpcController::unlockFile(const FilePtr& file)
{
    m_completions.post([this](const FilePtr& f) { handleUnlockFile(f); }, file);
}

bool YulIpcController::isWatched(const FilePtr& file)
{
    return isWatchedState(file->state(), file->lastModifiedTime());
}

void YulIpcController::appLaunched(const FilePtr& file, bool ok)
{
    m_completions.post([this](const FilePtr& f, bool o) { handleLaunchFinished(f, o); }, file, ok);
}

bool YulIpcController::isKnown(const FilePtr& file)
{
    return m_workers->makeLauncher()->isKnownApp(file->path());
}

void YulIpcController::launchStep(const FilePtr& file)
{
    const auto launcher = m_workers->makeLauncher();
    const std::string appPath = launcher->launch(file->path());
    if (!appPath.empty()) {
        noteLaunch(file);
        file->setState(FileState::Launching);
        file->setAppPath(appPath);
        launcher->asyncNotify(file, *this);
        return;
    }
    handleUnlockFile(file);
    m_ui->closeProgress(file->path().string());
    m_ui->showAlert(kAlertCannotOpen, nameOf(file), IYulUiNotification::ALERT_ERROR);
}

void YulIpcController::handleDownloadFinished(const FilePtr& file, bool ok)
{
    LOG4CPLUS_DEBUG_FMT(m_logger, "Download finished for %s, status: %d", file->docId().c_str(), static_cast<int>(ok));
    if (ok) {
        file->saveLastModifiedTime();
        launchStep(file);
        return;
    }
    LOG4CPLUS_DEBUG_FMT(m_logger, "Remove incomplete file '%s'", file->path().string().c_str());
    file->remove();
}

void YulIpcController::handleLockFinished(const FilePtr& file, bool ok)
{
    LOG4CPLUS_DEBUG_FMT(m_logger, "Lock finished for %s, status: %d", file->docId().c_str(), static_cast<int>(ok));
    if (ok)
        launchStep(file);
    else
        file->setState(FileState::Ready);
}

void YulIpcController::handleLaunchFinished(const FilePtr& file, bool ok)
{
    LOG4CPLUS_DEBUG_FMT(m_logger, "Launch finished for %s, status %d", file->docId().c_str(), static_cast<int>(ok));
    m_ui->closeProgress(file->path().string());
    if (ok) {
        file->setState(isKnown(file) ? FileState::Edited : FileState::Ready);
        m_watcher->addFile(file);
        return;
    }
    // The application never showed it: the user may well ask again at once.
    m_launchedAt.erase(file->docId());
    handleUnlockFile(file);
    m_ui->showAlert(kAlertCannotOpen, nameOf(file), IYulUiNotification::ALERT_ERROR);
}

void YulIpcController::handleFileChanged(const FilePtr& file)
{
    LOG4CPLUS_DEBUG_FMT(m_logger, "File changed for %s", file->docId().c_str());
    const std::string state = file->state();
    if (state == FileState::Ready || state == FileState::Edited) {
        file->setState(FileState::Uploading);
        m_transport->upload(file);
    } else {
        // The running upload or launch picks this up when it completes.
        file->setState(FileState::PendingUpload);
    }
}

void YulIpcController::handleUploadFinished(const FilePtr& file, bool ok)
{
    LOG4CPLUS_DEBUG_FMT(m_logger, "Upload finished for %s, status: %d", file->docId().c_str(), static_cast<int>(ok));
    if (file->state() == FileState::PendingUpload) {
        file->setState(FileState::Uploading);
        m_transport->upload(file);
        return;
    }
    file->setState(FileState::Ready);
    if (ok && isKnown(file)) {
        LOG4CPLUS_DEBUG_FMT(m_logger, "Remove file '%s' after editing", file->path().string().c_str());
        // An upload that found nothing new sent nothing, so the lock is still
        // ours: it goes back before the document goes.
        if (file->token() == kLockedToken) {
            m_discardAfterUnlock.insert(file);
            handleUnlockFile(file);
        } else {
            file->remove();
        }
    }
}

void YulIpcController::handleUnlockFile(const FilePtr& file)
{
    LOG4CPLUS_DEBUG_FMT(m_logger, "Unlock file %s", file->docId().c_str());
    file->setState(FileState::Unlocking);
    m_transport->unlock(file);
}

void YulIpcController::handleUnlockFinished(const FilePtr& file, bool ok)
{
    LOG4CPLUS_DEBUG_FMT(m_logger, "Unlock finished for %s, status: %d", file->docId().c_str(), static_cast<int>(ok));
    if (m_discardAfterUnlock.erase(file)) {
        if (!ok)
            LOG4CPLUS_WARN_FMT(m_logger, "The lock of %s could not be given back", file->docId().c_str());
        LOG4CPLUS_DEBUG_FMT(m_logger, "Remove file '%s' after giving back its lock", file->path().string().c_str());
        file->remove();
        return;
    }
    file->setState(FileState::Ready);
}

void YulIpcController::giveBackLock(const FilePtr& file, bool discard)
{
    if (file->token() != kLockedToken)
        file->setToken(kLockedToken);
    if (!discard) {
        handleUnlockFile(file);
        return;
    }
    // The state stays as it is: should the agent stop before the lock is
    // back, its next start gives it back and removes the document again,
    // rather than taking a half-made copy for a whole one.
    LOG4CPLUS_DEBUG_FMT(m_logger, "Unlock file %s", file->docId().c_str());
    m_discardAfterUnlock.insert(file);
    m_transport->unlock(file);
}

void YulIpcController::cleanupFilesOnStart()
{
    LOG4CPLUS_INFO(m_logger, "Cleaning up incomplete downloads and save uploads");
    // A plain application may still hold a "ready" document from before the
    // restart; its saves are seen only while the watching timer runs, and that
    // would otherwise wait for the next document to be opened. One such
    // document given to the watcher starts the timer.
    bool watching = false;
    for (const FilePtr& file : m_database->files()) {
        cleanupFile(file);
        if (!watching && file->state() == FileState::Ready && !isKnown(file)) {
            m_watcher->addFile(file);
            watching = true;
        }
    }
    handleRecycleTimeout(boost::system::error_code());
}

void YulIpcController::cleanupFile(const FilePtr& file)
{
    const std::string state = file->state();
    if (state == FileState::Downloading) {
        // A known application's download starts with the lock, which may have
        // been taken: it goes back before the half-made copy goes.
        if (isKnown(file)) {
            LOG4CPLUS_INFO_FMT(m_logger, "Give back the lock of the incomplete download '%s'",
                               file->path().string().c_str());
            giveBackLock(file, true);
        } else {
            file->remove();
        }
    } else if (state == FileState::Edited) {
        // A time no file can have: the watcher's first look sees a change, so
        // an edit saved while the agent was down is uploaded.
        file->setLastModifiedTime(-1);
        m_watcher->addFile(file);
    } else if (state == FileState::Launching) {
        // The application may have the document open: watched as if its launch
        // had been confirmed. Its file time stays the one read at start, so
        // the application letting go is what the watcher waits for; a save made
        // while the agent was down still differs from the downloaded hash and
        // is uploaded then, and an unchanged file gives the lock back.
        LOG4CPLUS_INFO_FMT(m_logger, "Watch '%s', whose application was being started",
                           file->path().string().c_str());
        const bool known = isKnown(file);
        file->setState(known ? FileState::Edited : FileState::Ready);
        if (known)
            m_watcher->addFile(file);
    } else if (state == FileState::Unlocking) {
        LOG4CPLUS_INFO_FMT(m_logger, "Give back the lock of '%s' again", file->path().string().c_str());
        handleUnlockFile(file);
    } else if (state == FileState::Locking) {
        // The lock may have been taken without its answer arriving; nobody
        // would ever give it back.
        LOG4CPLUS_INFO_FMT(m_logger, "Give back the lock '%s' was waiting for", file->path().string().c_str());
        giveBackLock(file, false);
    } else if (state == FileState::Ready) {
        // nothing to do
    } else if (state == FileState::Uploading || state == FileState::PendingUpload) {
        // The upload cannot be resumed: keep the user's edit where they can find it.
        if (YulUtils::copyToDesktop(file->path(), m_logger))
            m_ui->showAlert(kAlertSavedToDesktop, nameOf(file), IYulUiNotification::ALERT_ERROR);
        else
            m_ui->showAlert(kAlertDesktopCopyFailed, file->path().string(), IYulUiNotification::ALERT_ERROR);
        file->setState(FileState::Ready);
    } else {
        LOG4CPLUS_DEBUG_FMT(m_logger, "Reset state to READY for '%s'", file->path().string().c_str());
        file->setState(FileState::Ready);
    }
}

void YulIpcController::handleRecycleTimeout(const boost::system::error_code& ec)
{
    if (ec == boost::asio::error::operation_aborted)
        return;
    LOG4CPLUS_DEBUG(m_logger, "Recycle files");
    const auto limit = std::chrono::system_clock::now() - kRecycleAge;
    for (const FilePtr& file : m_database->files()) {
        if (file->state() != FileState::Ready)
            continue;
        FileStamp written;
        if (!FileStamp::read(file->path(), written))
            continue;
        if (std::chrono::system_clock::from_time_t(static_cast<std::time_t>(written.seconds)) < limit) {
            LOG4CPLUS_DEBUG_FMT(m_logger, "Recycle file '%s'", file->path().string().c_str());
            file->remove();
        }
    }
    m_recycleTimer.expires_after(m_timing.recyclePeriod);
    m_recycleTimer.async_wait([this](const boost::system::error_code& e) { handleRecycleTimeout(e); });
}

const YulIpcController::DocumentTypes& YulIpcController::supportedDocumentTypes()
{
    static const DocumentTypes types = [] {
        static const struct {
            const char* mime;
            const char* extensions[4];
        } kTable[] = {
            {"application/msword", {"doc", "dot"}},
            {"application/vnd.ms-word.document.macroEnabled.12", {"docm"}},
            {"application/vnd.openxmlformats-officedocument.wordprocessingml.document", {"docx"}},
            {"application/vnd.ms-word.template.macroEnabled.12", {"dotm"}},
            {"application/vnd.openxmlformats-officedocument.wordprocessingml.template", {"dotx"}},
            {"image/jpeg", {"jpeg", "jpg"}},
            {"image/png", {"png"}},
            {"application/pdf", {"pdf"}},
            {"application/vnd.oasis.opendocument.database", {"odb"}},
            {"application/vnd.oasis.opendocument.chart", {"odc"}},
            {"application/vnd.oasis.opendocument.formula", {"odf"}},
            {"application/vnd.oasis.opendocument.graphics", {"odg"}},
            {"application/vnd.oasis.opendocument.image", {"odi"}},
            {"application/vnd.oasis.opendocument.text-master", {"odm"}},
            {"application/vnd.oasis.opendocument.presentation", {"odp"}},
            {"application/vnd.oasis.opendocument.spreadsheet", {"ods"}},
            {"application/vnd.oasis.opendocument.text", {"odt"}},
            {"application/vnd.oasis.opendocument.graphics-template", {"otg"}},
            {"application/vnd.oasis.opendocument.text-web", {"oth"}},
            {"application/vnd.oasis.opendocument.presentation-template", {"otp"}},
            {"application/vnd.oasis.opendocument.spreadsheet-template", {"ots"}},
            {"application/vnd.oasis.opendocument.text-template", {"ott"}},
            {"application/vnd.ms-powerpoint", {"pot", "ppa", "pps", "ppt"}},
            {"application/vnd.ms-powerpoint.template.macroEnabled.12", {"potm"}},
            {"application/vnd.openxmlformats-officedocument.presentationml.template", {"potx"}},
            {"application/vnd.ms-powerpoint.addin.macroEnabled.12", {"ppam"}},
            {"application/vnd.ms-powerpoint.slideshow.macroEnabled.12", {"ppsm"}},
            {"application/vnd.openxmlformats-officedocument.presentationml.slideshow", {"ppsx"}},
            {"application/vnd.ms-powerpoint.presentation.macroEnabled.12", {"pptm"}},
            {"application/vnd.openxmlformats-officedocument.presentationml.presentation", {"pptx"}},
            {"application/vnd.stardivision.draw", {"sda"}},
            {"application/vnd.stardivision.calc", {"sdc"}},
            {"application/vnd.stardivision.impress", {"sdd"}},
            {"application/vnd.stardivision.mail", {"sdm"}},
            {"application/vnd.stardivision.impress.packed", {"sdp"}},
            {"application/vnd.stardivision.chart", {"sds"}},
            {"application/vnd.stardivision.writer", {"sdw", "vob", "vor"}},
            {"application/vnd.stardivision.writer-global", {"sgl"}},
            {"application/vnd.stardivision.math", {"smf"}},
            {"application/vnd.sun.xml.calc.template", {"stc"}},
            {"application/vnd.sun.xml.draw.template", {"std"}},
            {"application/vnd.sun.xml.impress.template", {"sti"}},
            {"application/vnd.sun.xml.writer.template", {"stw"}},
            {"application/vnd.sun.xml.calc", {"sxc"}},
            {"application/vnd.sun.xml.draw", {"sxd"}},
            {"application/vnd.sun.xml.writer.global", {"sxg"}},
            {"application/vnd.sun.xml.impress", {"sxi"}},
            {"application/vnd.sun.xml.math", {"sxm"}},
            {"application/vnd.sun.xml.writer", {"sxw"}},
            {"application/vnd.ms-excel", {"xla", "xls", "xlt"}},
            {"application/vnd.ms-excel.addin.macroEnabled.12", {"xlam"}},
            {"application/vnd.ms-excel.sheet.binary.macroEnabled.12", {"xlsb"}},
            {"application/vnd.ms-excel.sheet.macroEnabled.12", {"xlsm"}},
            {"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", {"xlsx"}},
            {"application/vnd.ms-excel.template.macroEnabled.12", {"xltm"}},
            {"application/vnd.openxmlformats-officedocument.spreadsheetml.template", {"xltx"}},
            // Types whose MIME names vary between services: any MIME type goes.
            {"", {"psd", "indd", "ai", "eps"}},
            {"", {"sketch", "dwg", "dxf", "obj"}},
            {"", {"txt"}},
        };
        DocumentTypes map;
        for (const auto& row : kTable)
            for (const char* ext : row.extensions)
                if (ext)
                    map.emplace(ext, row.mime);
        return map;
    }();
    return types;
}

bool YulIpcController::isSupportedDocument(const fs::path& path, const std::string& mimeType)
{
    const DocumentTypes& types = supportedDocumentTypes();
    const auto it = types.find(lowerExtension(path));
    return it != types.end() && (it->second.empty() || it->second == mimeType);
}

} // namespace yul
