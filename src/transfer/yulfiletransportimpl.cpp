#include "transfer/yulfiletransportimpl.h"

#include "agent/iyulipccontroller.h"
#include "agent/iyuluinotification.h"
#include "common/deployment.h"
#include "common/utf8text.h"
#include "common/yulutils.h"
#include "logging/yullogger.h"
#include "store/yulfile.h"
#include "transfer/documentfile.h"
#include "transfer/sha1digest.h"
#include "transfer/usageevent.h"
#include "transfer/yulfiletransport.h"

#include <boost/algorithm/string/predicate.hpp>
#include <boost/algorithm/string/trim.hpp>
#include <boost/range/iterator_range.hpp>
#include <boost/asio/post.hpp>
#include <boost/bind/bind.hpp>
#include <boost/filesystem/operations.hpp>
#include <log4cplus/loggingmacros.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>
#include <thread>

namespace yul {

namespace fs = boost::filesystem;
using YulNet::CurlContext;

namespace {

// endpointUrl indexes this table with the request kind directly, so the order of the entries has
// to match the values of kDownload, kUpload, kLock and kUnlock.
const char* const kEndpoints[] = {
    "ui/doceditor_download_attachment",
    "ui/doceditor_upload_attachment",
    "ui/doceditor_lock_attachment",
    "ui/doceditor_unlock_attachment",
};

// Keeps libcurl's verbose output away from stderr when nobody asked for it.
int dropDebug(CURL*, curl_infotype, char*, size_t, void*) { return 0; }

typedef DocumentFile::Handle FileHandle;

// A token is one header value: line breaks in it would start headers of their own.
std::string headerSafe(const std::string& value) {
    std::string out;
    out.reserve(value.size());
    // Only CR and LF are removed, so "ab\r\nX: y" becomes "abX: y"; every other byte passes
    // unchanged.
    for (char c : value)
        if (c != '\r' && c != '\n')
            out += c;
    return out;
}

// The status of a status line ("HTTP/1.1 302 Found", "HTTP/2 200"), 0 when it has none.
long statusOfLine(const char* line, size_t size) {
    const char* end = line + size;
    // The digits are read right after the first space, so "HTTP/2 200" gives 200 and "HTTP/1.1 30"
    // gives 0, because fewer than three characters follow the space.
    const char* p = static_cast<const char*>(std::memchr(line, ' ', size));
    if (!p || end - p < 4)
        return 0;
    long code = 0;
    for (int i = 1; i <= 3; ++i) {
        if (p[i] < '0' || p[i] > '9')
            return 0;
        code = code * 10 + (p[i] - '0');
    }
    return code;
}

// A Content-Length value; -1 when it is not a plain number, the largest value when
// the number is larger than that.
int64_t lengthOfValue(const char* value, size_t size) {
    size_t i = 0;
    // Leading blanks are skipped. A value made only of blanks gives -1, and the number ends at the
    // first blank after it, so "12 x" gives 12 while "1a" gives -1.
    while (i < size && (value[i] == ' ' || value[i] == '\t'))
        ++i;
    if (i == size)
        return -1;
    int64_t length = 0;
    for (; i < size && value[i] != ' ' && value[i] != '\t'; ++i) {
        if (value[i] < '0' || value[i] > '9')
            return -1;
        const int digit = value[i] - '0';
        // Saturates instead of overflowing: once length reaches the maximum, (max - digit) / 10
        // stays below it, so every further digit keeps the maximum.
        if (length > (std::numeric_limits<int64_t>::max() - digit) / 10)
            length = std::numeric_limits<int64_t>::max();
        else
            length = length * 10 + digit;
    }
    return length;
}

bool traceRequested() {
    // installDebugLogger calls this for each request, so every request follows the level that is
    // configured at that moment.
    return boost::iequals(YulLogger::configuredLevelName(YulLogger::Program::Agent), "TRACE");
}

// Reads up to one block; false on a read error.
bool readBlock(std::FILE* file, char* buffer, std::size_t& got) {
    got = std::fread(buffer, 1, YulFileTransportImpl::kBlockSize, file);
    // A zero count without an error is end of file, which callers treat as the end of their loop.
    // A short block that ends in an error still counts as a success, and ferror then reports the
    // error on the next call.
    return got > 0 || !std::ferror(file);
}

bool startsWithNoCase(const char* data, std::size_t size, const char* prefix, std::size_t length) {
    // Only the first length bytes are compared, without regard to case, so "Content-Length: 5"
    // matches the prefix "content-length:".
    return size >= length && boost::iequals(boost::make_iterator_range(data, data + length),
                                            boost::make_iterator_range(prefix, prefix + length));
}

} // namespace

// These give the constexpr static members the out-of-class definition that pre-C++17 code needs
// when the members are odr-used.
constexpr std::size_t YulFileTransportImpl::kBlockSize;
constexpr int YulFileTransportImpl::kCopyAttempts;
constexpr int YulFileTransportImpl::kNotifyAfterFailures;
constexpr std::uint64_t YulFileTransportImpl::kMaxDroppedBodyBytes;

// The retry timer is bound to the save pool, so a scheduled retry runs on a save-pool thread.
YulFileTransportImpl::YulFileTransportImpl(YulFileTransport* service)
    : m_service(service), m_retryTimer(service->savePool()) {}

YulFileTransportImpl::~YulFileTransportImpl() {
    LOG4CPLUS_DEBUG(m_service->logger(), "~YulFileTransportImpl");
    boost::system::error_code ignored;
    // The error_code overload keeps the destructor from throwing.
    m_retryTimer.cancel(ignored);
}

std::string YulFileTransportImpl::endpointUrl(const std::string& baseUrl, int kind) {
    if (kind < kDownload || kind > kUnlock)
        return std::string();
    std::string url = baseUrl;
    if (url.empty() || url.back() != '/')
        url += '/';
    return url + kEndpoints[kind];
}

// ---------------------------------------------------------------- operations

void YulFileTransportImpl::download(FilePtr file, bool lockFirst) {
    // Writes straight into the document's own path; when lockFirst is set, the lock is taken on
    // the same handle first.
    const TRANSFER_STATUS status = doTransfer(file, file->path(), true, lockFirst);
    if (status == TRANSFER_OK) {
        std::string hash;
        // The stored hash is what upload compares against to skip unchanged documents. If hashing
        // fails, the previous hash stays and the download is still reported as a success.
        if (hashFile(file->path(), hash)) {
            LOG4CPLUS_DEBUG_FMT(m_service->logger(), "Calc file %s hash: %s", file->docId().c_str(), hash.c_str());
            file->setHash(hash);
        }
    } else {
        showStatusAlert(status, file, true);
    }
    // Reported in every case, after any alert.
    m_service->controller().downloadFinished(file, status == TRANSFER_OK);
}

void YulFileTransportImpl::lock(FilePtr file) {
    log4cplus::Logger& log = m_service->logger();
    // Starts as an internal error, so a failure of either init falls through to the alert path
    // below.
    TRANSFER_STATUS status = TRANSFER_INTERNAL_ERROR;
    CurlContext context;
    if (!CurlContext::globalInit()) {
        LOG4CPLUS_ERROR_FMT(log, "Locking %s internal error", file->docId().c_str());
    } else if (!context.init(file->url())) {
        LOG4CPLUS_ERROR_FMT(log, "Locking %s internal error: init failed", file->docId().c_str());
    } else {
        LOG4CPLUS_DEBUG_FMT(log, "Locking %s", file->docId().c_str());
        status = sendLockRequest(context, file, true);
        if (status != TRANSFER_OK) {
            LOG4CPLUS_ERROR_FMT(log, "Failed to lock file %s", file->docId().c_str());
        } else {
            // kLockedToken marks a lock held through this code. unlockNoNotification and the
            // upload branch of doTransfer send an unlock only when the token equals it.
            file->setToken(kLockedToken);
            LOG4CPLUS_DEBUG_FMT(log, "File %s successfully locked", file->docId().c_str());
        }
    }
    if (status != TRANSFER_OK) {
        // Closes the progress entry that is keyed by the document's path before the alert is
        // shown.
        m_service->controller().uiNotification().closeProgress(file->path().string());
        showStatusAlert(status, file, false);
    }
    m_service->controller().lockFinished(file, status == TRANSFER_OK);
}

void YulFileTransportImpl::unlock(FilePtr file) {
    const TRANSFER_STATUS status = unlockNoNotification(file);
    m_service->controller().unlockFinished(file, status == TRANSFER_OK);
}

YulFileTransportImpl::TRANSFER_STATUS YulFileTransportImpl::unlockNoNotification(const FilePtr& file) {
    log4cplus::Logger& log = m_service->logger();
    // Global init is checked before the token, so a failed init is an internal error even for a
    // file that holds no lock.
    if (!CurlContext::globalInit()) {
        LOG4CPLUS_ERROR_FMT(log, "Unlocking %s internal error", file->docId().c_str());
        return TRANSFER_INTERNAL_ERROR;
    }
    // Without the lock token there is nothing to release, and no request is sent.
    if (file->token() != kLockedToken)
        return TRANSFER_OK;
    CurlContext context;
    if (!context.init(file->url())) {
        LOG4CPLUS_ERROR_FMT(log, "Unlocking %s internal error: init failed", file->docId().c_str());
        return TRANSFER_INTERNAL_ERROR;
    }
    LOG4CPLUS_DEBUG_FMT(log, "Unlocking %s", file->docId().c_str());
    const TRANSFER_STATUS status = sendLockRequest(context, file, false);
    if (status != TRANSFER_OK) {
        LOG4CPLUS_ERROR_FMT(log, "Failed to unlock file %s", file->docId().c_str());
    } else {
        // The token is cleared only on success, so after a failed unlock a later unlock or upload
        // tries again.
        file->setToken("");
        LOG4CPLUS_DEBUG_FMT(log, "File %s successfully unlocked", file->docId().c_str());
    }
    return status;
}

void YulFileTransportImpl::showStatusAlert(int status, const FilePtr& file, bool isDownload) {
    typedef IYulUiNotification::ALERT_TYPE AlertType;
    // Kind 14 as an error alert is the fallback. Statuses that are not listed, such as
    // TRANSFER_FAILED or TRANSFER_REDIRECTED, and an upload's write error keep it.
    int kind = 14;
    AlertType type = IYulUiNotification::ALERT_ERROR;
    switch (status) {
    case TRANSFER_NO_NETWORK: kind = 11; type = IYulUiNotification::ALERT_WARNING; break;
    case TRANSFER_LOCKED: kind = 4; type = IYulUiNotification::ALERT_WARNING; break;
    case TRANSFER_NOT_FOUND: kind = 12; type = IYulUiNotification::ALERT_WARNING; break;
    case TRANSFER_PROXY_AUTH: kind = 18; type = IYulUiNotification::ALERT_WARNING; break;
    case TRANSFER_WRITE_ERROR:
        // Only a download writes what it receives.
        if (isDownload) {
            kind = 21;
            type = IYulUiNotification::ALERT_WARNING;
        }
        break;
    case TRANSFER_INTERNAL_ERROR: kind = 16; break;
    default: break;
    }
    m_service->controller().uiNotification().showAlert(kind, file->path().filename().string(), type);
}

YulFileTransportImpl::TRANSFER_STATUS YulFileTransportImpl::doTransfer(const FilePtr& file, const fs::path& path,
                                                                       bool isDownload, bool lockFirst) {
    log4cplus::Logger& log = m_service->logger();
    IYulUiNotification& ui = m_service->controller().uiNotification();
    const char* word = isDownload ? "Downloading" : "Uploading";
    const std::string docId = file->docId();
    // Only a download closes the progress entry keyed by file->path(), because upload passes the
    // staging copy's path instead.
    const auto closeProgress = [&] {
        if (isDownload)
            ui.closeProgress(file->path().string());
    };

    if (!CurlContext::globalInit()) {
        LOG4CPLUS_ERROR_FMT(log, "%s %s internal error", word, docId.c_str());
        closeProgress();
        return TRANSFER_INTERNAL_ERROR;
    }
    CurlContext context;
    if (!context.init(file->url())) {
        LOG4CPLUS_ERROR_FMT(log, "%s %s internal error: init failed", word, docId.c_str());
        closeProgress();
        return TRANSFER_INTERNAL_ERROR;
    }
    LOG4CPLUS_DEBUG_FMT(log, "%s %s", word, docId.c_str());

    // A download opens the target for writing and an upload opens the staging copy for reading.
    // Each failure path before the exchange closes the download's progress entry.
    FileHandle stream = DocumentFile::open(path, isDownload ? DocumentFile::Mode::Write : DocumentFile::Mode::Read);
    if (!stream) {
        LOG4CPLUS_ERROR_FMT(log, "%s %s internal error: failed to open stream", word, docId.c_str());
        closeProgress();
        return TRANSFER_INTERNAL_ERROR;
    }
    // Unbuffered: libcurl's 128 KiB blocks go straight to the file.
    std::setvbuf(stream.get(), nullptr, _IONBF, 0);

    TRANSFER_STATUS status = TRANSFER_OK;
    if (isDownload) {
        // A failed lock skips the download, and the lock's status becomes the result.
        if (lockFirst) {
            LOG4CPLUS_DEBUG_FMT(log, "Try to lock file %s before download", docId.c_str());
            status = sendLockRequest(context, file, true);
            if (status != TRANSFER_OK) {
                LOG4CPLUS_DEBUG_FMT(log, "Failed to lock file %s", docId.c_str());
            } else {
                LOG4CPLUS_DEBUG_FMT(log, "File %s successfully locked", docId.c_str());
                file->setToken(kLockedToken);
            }
        }
        if (status == TRANSFER_OK)
            status = downloadInternal(context, file, stream.get());
        if (status != TRANSFER_OK) {
            // An unlock is sent and the token cleared whenever lockFirst was set, whether the
            // failure came from the lock or from the download, and the unlock's result is not
            // checked.
            if (lockFirst) {
                sendLockRequest(context, file, false);
                file->setToken("");
            }
            // What arrived is not the document; its space is given back at once.
            if (!DocumentFile::truncate(stream.get()))
                LOG4CPLUS_WARN_FMT(log, "Cannot empty the data file of %s: %s", docId.c_str(), std::strerror(errno));
            closeProgress();
        }
    } else {
        // After a successful upload, a held lock is released and the token cleared whatever the
        // unlock returns. The usage statistics then go out on the same handle, and their result
        // does not change the status.
        status = uploadInternal(context, file, stream.get());
        if (status == TRANSFER_OK && file->token() == kLockedToken) {
            LOG4CPLUS_DEBUG_FMT(log, "Try to unlock file %s after upload", docId.c_str());
            if (sendLockRequest(context, file, false) != TRANSFER_OK)
                LOG4CPLUS_ERROR_FMT(log, "Failed to unlock file %s", docId.c_str());
            else
                LOG4CPLUS_DEBUG_FMT(log, "File %s successfully unlocked", docId.c_str());
            file->setToken("");
        }
        if (status == TRANSFER_OK)
            sendStat(context, file->userId());
    }

    if (status != TRANSFER_OK) {
        LOG4CPLUS_ERROR_FMT(log, "Failed to %s file %s", isDownload ? "download" : "upload", docId.c_str());
        return status;
    }
    LOG4CPLUS_INFO_FMT(log, "File %s successfully %s", docId.c_str(), isDownload ? "downloaded" : "uploaded");
    return TRANSFER_OK;
}

void YulFileTransportImpl::upload(FilePtr file) {
    log4cplus::Logger& log = m_service->logger();
    IYulUiNotification& ui = m_service->controller().uiNotification();
    const fs::path dataPath = file->path();
    // The staging copy sits in a "temp" directory beside the document, e.g. /docs/a.docx is copied
    // to /docs/temp/a.docx.
    const fs::path tempDir = dataPath.parent_path() / "temp";
    const fs::path copy = tempDir / dataPath.filename();
    const std::string name = dataPath.filename().string();

    // Every early failure of an upload releases a held lock, shows alert 9 and reports failure.
    const auto giveUp = [&] {
        unlockNoNotification(file);
        ui.showAlert(9, dataPath.string(), IYulUiNotification::ALERT_ERROR);
        m_service->controller().uploadFinished(file, false);
    };

    boost::system::error_code ec;
    // An existing directory is not an error for create_directory; only a real failure reaches
    // giveUp.
    fs::create_directory(tempDir, ec);
    if (ec) {
        LOG4CPLUS_ERROR_FMT(log, "Failed to create temp dir '%s', error:%d", tempDir.string().c_str(), ec.value());
        giveUp();
        return;
    }

    // A retry reuses the staging copy and the m_newHash of the first attempt, so it sends the
    // version captured then, not the document's current bytes.
    if (!m_retrying) {
        std::string hash;
        bool copied = false;
        // Up to kCopyAttempts tries, each failed one followed by a copyRetryPause sleep that
        // blocks this save-pool thread; the sleep also follows the last failed try.
        for (int attempt = 0; attempt < kCopyAttempts && !copied; ++attempt) {
            copied = copyFileWithHash(dataPath, copy, hash);
            if (!copied)
                std::this_thread::sleep_for(m_service->timing().copyRetryPause);
        }
        if (!copied) {
            LOG4CPLUS_ERROR_FMT(log, "Failed to create copy of '%s'", copy.string().c_str());
            giveUp();
            return;
        }
        const std::string oldHash = file->hash();
        // Equal hashes mean the bytes match the last download or upload, so the copy is removed
        // and success is reported without contacting the service.
        if (hash == oldHash) {
            LOG4CPLUS_DEBUG_FMT(log, "Hash not changed, skip '%s' upload", file->docId().c_str());
            fs::remove(copy, ec);
            m_service->controller().uploadFinished(file, true);
            return;
        }
        LOG4CPLUS_DEBUG_FMT(log, "Hash mismatch, was:%s, now:%s", oldHash.c_str(), hash.c_str());
        // Kept in the member so that a retry, which skips the copy and hashing, can still store it
        // once the upload succeeds.
        m_newHash = hash;
    } else {
        LOG4CPLUS_DEBUG_FMT(log, "Retry upload for '%s'", file->docId().c_str());
    }

    // The staging copy is what gets sent, so the bytes match the hash computed above.
    const TRANSFER_STATUS status = doTransfer(file, copy, false, false);
    switch (status) {
    case TRANSFER_OK:
        // The stored hash moves forward only on success, so a failed upload is tried again by the
        // next save even when the document has not changed since.
        file->setHash(m_newHash);
        ui.showNotification(2, name);
        finishUpload(file, copy, true);
        return;
    // Network-type failures keep the copy and m_retrying set and do not call uploadFinished; the
    // report comes from a later attempt.
    case TRANSFER_NO_NETWORK:
    case TRANSFER_FAILED:
        scheduleRetry(file, status);
        return;
    case TRANSFER_INTERNAL_ERROR:
        ui.showAlert(17, dataPath.string(), IYulUiNotification::ALERT_ERROR);
        finishUpload(file, copy, false);
        return;
    default: {
        // The service will not take this version: keep the user's work on the desktop.
        const bool saved = YulUtils::copyToDesktop(copy, log);
        int kind;
        if (status == TRANSFER_NOT_FOUND || status == TRANSFER_REDIRECTED)
            kind = saved ? 6 : 8;
        else if (status == TRANSFER_PROXY_AUTH)
            kind = saved ? 19 : 20;
        else
            kind = saved ? 5 : 10;
        ui.showAlert(kind, saved ? name : dataPath.string(), IYulUiNotification::ALERT_ERROR);
        finishUpload(file, copy, false);
        return;
    }
    }
}

void YulFileTransportImpl::scheduleRetry(const FilePtr& file, TRANSFER_STATUS status) {
    // Marks the next upload call as a retry, so it skips the copy and hashing.
    m_retrying = true;
    // m_retryCount climbs to kNotifyAfterFailures and then stays there, so the notification comes
    // once, on the scheduled retry that reaches the limit. It shows kind 3 when the failure was no
    // network or the probe finds no connection, and kind 15 otherwise.
    if (m_retryCount < kNotifyAfterFailures) {
        ++m_retryCount;
        if (m_retryCount == kNotifyAfterFailures) {
            const bool connected = isConnected(file->url());
            if (!connected)
                LOG4CPLUS_DEBUG(m_service->logger(), "Network is unreachable for upload");
            m_service->controller().uiNotification().showNotification(
                status == TRANSFER_NO_NETWORK || !connected ? 3 : 15, file->path().filename().string());
        }
    }
    // retryUpload reads the file from this member.
    m_retryFile = file;
    m_retryTimer.expires_after(m_service->timing().retryPeriod);
    // Binding shared_from_this keeps this object alive until the wait completes, even if every
    // other owner lets go.
    m_retryTimer.async_wait(
        boost::bind(&YulFileTransportImpl::retryUpload, shared_from_this(), boost::placeholders::_1));
}

void YulFileTransportImpl::retryUpload(const boost::system::error_code&) {
    LOG4CPLUS_DEBUG_FMT(m_service->logger(), "Try to upload the file %s again", m_retryFile->docId().c_str());
    // Posted rather than called, so the retry runs as a new save-pool task, the same way a first
    // upload does.
    boost::asio::post(m_service->savePool(), boost::bind(&YulFileTransportImpl::upload, shared_from_this(), m_retryFile));
}

void YulFileTransportImpl::finishUpload(const FilePtr& file, const fs::path& copy, bool ok) {
    // Clears the retry mode so the next save makes a fresh copy and hash. The staging copy is
    // removed whether or not the upload succeeded.
    m_retrying = false;
    boost::system::error_code ignored;
    fs::remove(copy, ignored);
    m_service->controller().uploadFinished(file, ok);
}

// ---------------------------------------------------------------- requests

void YulFileTransportImpl::prepareRequest(CurlContext& context, const FilePtr& file, int kind, bool binaryBody) {
    CURL* handle = context.handle();
    // Every attachment request is a POST to the endpoint for its kind, with the file's
    // authorization token in a single header line.
    const std::string url = endpointUrl(file->url(), kind);
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_POST, 1L);
    curl_slist* headers = curl_slist_append(nullptr, ("Authorization: token " + headerSafe(file->authToken())).c_str());
    if (binaryBody)
        headers = curl_slist_append(headers, "Content-Type: application/octet-stream");
    // An empty "Expect:" header stops libcurl from sending "Expect: 100-continue" and waiting for
    // the server's interim answer before the upload body.
    if (kind == kUpload)
        headers = curl_slist_append(headers, "Expect:");
    context.setHeaders(headers);
    installDebugLogger(context);
}

void YulFileTransportImpl::installDebugLogger(CurlContext& context) {
    if (traceRequested()) {
        // The trace logger receives this object through CURLOPT_DEBUGDATA so it can reach the
        // service's logger.
        curl_easy_setopt(context.handle(), CURLOPT_DEBUGFUNCTION, &YulFileTransportImpl::logger);
        curl_easy_setopt(context.handle(), CURLOPT_DEBUGDATA, this);
    } else {
        curl_easy_setopt(context.handle(), CURLOPT_DEBUGFUNCTION, &dropDebug);
    }
}

YulFileTransportImpl::TRANSFER_STATUS YulFileTransportImpl::downloadInternal(CurlContext& context,
                                                                             const FilePtr& file, std::FILE* target) {
    CURL* handle = context.handle();
    prepareRequest(context, file, kDownload, true);
    // An empty POST body with an explicit size of zero.
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, "");
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE, 0L);
    // Asks libcurl for receive blocks of kBlockSize, which the unbuffered stream set up in
    // doTransfer writes straight through.
    curl_easy_setopt(handle, CURLOPT_BUFFERSIZE, static_cast<long>(kBlockSize));
    // The guard applies the service's download limits to the directory that holds the document;
    // onHeaderLine and onBody consult it.
    DownloadGuard guard(m_service->downloadLimits(), file->path().parent_path());
    ResponseSink sink;
    sink.file = target;
    sink.guard = &guard;
    // A download both logs progress and drives the UI progress bar.
    return perform(context, file, sink, true, true);
}

YulFileTransportImpl::TRANSFER_STATUS YulFileTransportImpl::uploadInternal(CurlContext& context, const FilePtr& file,
                                                                           std::FILE* source) {
    CURL* handle = context.handle();
    std::uint64_t size = 0;
    // The size comes from the open staging file, so it matches the bytes that will be read.
    if (!DocumentFile::size(source, size)) {
        LOG4CPLUS_ERROR(m_service->logger(), "internal error: failed to stat");
        return TRANSFER_INTERNAL_ERROR;
    }
    prepareRequest(context, file, kUpload, true);
    // With no POSTFIELDS, the body comes from the read callback; a null CURLOPT_READFUNCTION
    // selects libcurl's default, which freads from READDATA.
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, nullptr);
    // 64-bit: documents of 2 GiB and more are sent whole.
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(size));
    curl_easy_setopt(handle, CURLOPT_READFUNCTION, nullptr);
    curl_easy_setopt(handle, CURLOPT_READDATA, source);
    curl_easy_setopt(handle, CURLOPT_UPLOAD_BUFFERSIZE, static_cast<long>(kBlockSize));
    ResponseSink sink;
    // The sink has no file, so the answer's body is counted and dropped up to
    // kMaxDroppedBodyBytes. Progress is logged but no bar is shown.
    return perform(context, file, sink, false, true);
}

YulFileTransportImpl::TRANSFER_STATUS YulFileTransportImpl::perform(CurlContext& context, const FilePtr& file,
                                                                    ResponseSink& sink, bool notify, bool report) {
    CURL* handle = context.handle();
    // The pace object is checked in the progress callback, which aborts the transfer when fewer
    // than kLowSpeedLimitBytes per second move over the lowSpeedTime window.
    TransferPace pace(CurlContext::kLowSpeedLimitBytes, CurlContext::lowSpeedTime(), TransferPace::Clock::now());
    ProgressContext progressContext;
    progressContext.owner = this;
    // The statistics request passes no file, so its key is empty.
    progressContext.key = file ? file->path().string() : std::string();
    progressContext.notify = notify;
    progressContext.report = report;
    progressContext.pace = &pace;
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &YulFileTransportImpl::progress);
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &progressContext);
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &YulFileTransportImpl::onHeaderLine);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, &sink);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &YulFileTransportImpl::onBody);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &sink);
    // Blocks this worker thread until the exchange ends; every callback runs inside this call.
    const CURLcode result = curl_easy_perform(handle);
    // The contexts end here; later requests on this handle must not see them.
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 1L);
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, nullptr);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, nullptr);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, nullptr);
    TRANSFER_STATUS status = curlToStatus(context, result);
    // CURLE_WRITE_ERROR appears whenever onHeaderLine or onBody returns 0. With a 2xx answer,
    // curlToStatus maps it to TRANSFER_WRITE_ERROR, and the checks below tell a full disk apart
    // from a body that broke its bounds.
    if (status == TRANSFER_WRITE_ERROR) {
        // Only a disk without room is a write error; a body beyond its bounds is a
        // failed exchange.
        if (sink.droppedTooMuch) {
            LOG4CPLUS_WARN_FMT(m_service->logger(), "The answer's body is longer than %llu bytes",
                               static_cast<unsigned long long>(kMaxDroppedBodyBytes));
            status = TRANSFER_FAILED;
        } else if (sink.guard && sink.guard->verdict() == DownloadGuard::Verdict::TooLarge) {
            status = TRANSFER_FAILED;
        }
    }
    return status;
}

YulFileTransportImpl::TRANSFER_STATUS YulFileTransportImpl::sendLockRequest(CurlContext& context, const FilePtr& file,
                                                                            bool lock) {
    CURL* handle = context.handle();
    // Lock and unlock carry no binary content type and have an empty body.
    prepareRequest(context, file, lock ? kLock : kUnlock, false);
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, "");
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE, 0L);
    ResponseSink sink;
    // No progress reports for lock and unlock.
    return perform(context, file, sink, false, false);
}

YulFileTransportImpl::TRANSFER_STATUS YulFileTransportImpl::curlToStatus(CurlContext& context, CURLcode result) {
    log4cplus::Logger& log = m_service->logger();
    if (result != CURLE_OK)
        LOG4CPLUS_DEBUG_FMT(log, "Network error %s, code %d", curl_easy_strerror(result), static_cast<int>(result));
    switch (result) {
    case CURLE_OK:
    case CURLE_WRITE_ERROR:
    case CURLE_HTTP_RETURNED_ERROR: {
        long code = 0;
        // A failed query leaves the code at 0.
        if (curl_easy_getinfo(context.handle(), CURLINFO_RESPONSE_CODE, &code) != CURLE_OK)
            code = 0;
        // A proxy that refuses the tunnel answers the CONNECT; the request
        // itself then never had a response of its own.
        if (code == 0 && curl_easy_getinfo(context.handle(), CURLINFO_HTTP_CONNECTCODE, &code) != CURLE_OK)
            code = 0;
        // For example, a 200 with CURLE_OK is TRANSFER_OK, and a 200 whose body could not be
        // written is TRANSFER_WRITE_ERROR.
        if (code / 100 == 2 && result != CURLE_HTTP_RETURNED_ERROR)
            return result == CURLE_OK ? TRANSFER_OK : TRANSFER_WRITE_ERROR;
        if (code == 0)
            // No answer to judge: a body that could not be written, or nothing at all.
            return result == CURLE_WRITE_ERROR ? TRANSFER_WRITE_ERROR : TRANSFER_FAILED;
        LOG4CPLUS_DEBUG_FMT(log, "Got operation http response: %ld", code);
        // A 404 whose body onBody refused arrives here as CURLE_WRITE_ERROR with code 404 and
        // becomes TRANSFER_NOT_FOUND.
        return statusOfAnswer(code);
    }
    // Only a refused connection counts as no network. Every other curl error, including a
    // slow-transfer abort from the progress callback, is TRANSFER_FAILED, which upload retries.
    case CURLE_COULDNT_CONNECT: return TRANSFER_NO_NETWORK;
    default: return TRANSFER_FAILED;
    }
}

YulFileTransportImpl::TRANSFER_STATUS YulFileTransportImpl::statusOfAnswer(long code) {
    if (code == 404)
        return TRANSFER_NOT_FOUND;
    if (code == 407)
        return TRANSFER_PROXY_AUTH;
    // Any 3xx counts as redirected, because redirections are not followed.
    if (code / 100 == 3) {
        LOG4CPLUS_WARN_FMT(m_service->logger(), "The service answered %ld; redirections are not followed", code);
        return TRANSFER_REDIRECTED;
    }
    // Only 2xx is success: every other answer is a failure.
    return TRANSFER_FAILED;
}

void YulFileTransportImpl::sendStat(CurlContext& context, const std::string& userId) {
    // The handle is reused, and its URL and headers are replaced for the statistics service. The
    // result is not looked at.
    const std::string& url = Deployment::instance().statisticsUrl;
    LOG4CPLUS_DEBUG_FMT(m_service->logger(), "Send statistics to %s", url.c_str());
    const std::string payload = UsageEvent("edit").buildPayload(userId);
    CURL* handle = context.handle();
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_POST, 1L);
    // libcurl does not copy POSTFIELDS, so payload has to outlive the perform call below, which it
    // does because it is a local of this function.
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, payload.c_str());
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE, static_cast<long>(payload.size()));
    curl_slist* headers = curl_slist_append(nullptr, "X-T-CLIENT: app:windocumenteditor");
    headers = curl_slist_append(headers, "Content-Type: application/x-www-form-urlencoded");
    context.setHeaders(headers);
    installDebugLogger(context);
    ResponseSink sink;
    perform(context, FilePtr(), sink, false, false);
}

// ---------------------------------------------------------------- callbacks

int YulFileTransportImpl::progress(void* data, curl_off_t dlTotal, curl_off_t dlNow, curl_off_t ulTotal,
                                   curl_off_t ulNow) {
    ProgressContext* context = static_cast<ProgressContext*>(data);
    // With no context, the transfer continues.
    if (!context)
        return 0;
    YulFileTransport* service = context->owner->m_service;
    // The pace is checked on every call, even when reporting is off, against the download and
    // upload bytes added together. Returning nonzero aborts the transfer with
    // CURLE_ABORTED_BY_CALLBACK.
    if (context->pace && context->pace->tooSlow(TransferPace::Clock::now(), dlNow + ulNow)) {
        LOG4CPLUS_WARN_FMT(service->logger(),
                           "Transfer given up: %lld bytes in the last %lld s, less than %ld bytes per second",
                           static_cast<long long>(context->pace->movedInWindow()),
                           static_cast<long long>(CurlContext::lowSpeedTime().count()),
                           CurlContext::kLowSpeedLimitBytes);
        return 1;
    }
    if (!context->report)
        return 0;
    // Repeated calls with unchanged counters are skipped, so each log line and UI update reflects
    // new progress.
    if (context->dlTotal == dlTotal && context->dlNow == dlNow && context->ulTotal == ulTotal &&
        context->ulNow == ulNow)
        return 0;
    context->dlTotal = dlTotal;
    context->dlNow = dlNow;
    context->ulTotal = ulTotal;
    context->ulNow = ulNow;
    LOG4CPLUS_DEBUG_FMT(service->logger(), "dltotal:%lld, dlnow:%lld, ultotal:%lld, ulnow:%lld",
                        static_cast<long long>(dlTotal), static_cast<long long>(dlNow),
                        static_cast<long long>(ulTotal), static_cast<long long>(ulNow));
    if (!context->notify)
        return 0;
    IYulUiNotification& ui = service->controller().uiNotification();
    // The range is set once, at the first report that knows the download total. For example, a
    // first report of total 500 and now 500 sets the range 0..500 and then the position to 500.
    if (!context->started && dlTotal != 0) {
        context->started = true;
        ui.setProgressRange(context->key, 0, dlTotal);
        // On a fast link the whole body can be in by the first report that
        // knows the total; no later report would then move the bar.
        if (dlNow != 0)
            ui.setProgress(context->key, dlNow);
    } else {
        ui.setProgress(context->key, dlNow);
    }
    return 0;
}

size_t YulFileTransportImpl::onHeaderLine(char* data, size_t size, size_t count, void* context) {
    ResponseSink* sink = static_cast<ResponseSink*>(context);
    const size_t total = size * count;
    // Trailing CR and LF are stripped before parsing; a line that is empty afterwards is the blank
    // line ending the head.
    size_t n = total;
    while (n > 0 && (data[n - 1] == '\r' || data[n - 1] == '\n'))
        --n;
    if (n == 0) {
        // The head is complete: a success that declares more than may be written
        // is refused before its first byte.
        try {
            // A declared length of -1 means none was given; admitsDeclared decides on it.
            // Returning 0 aborts the exchange with a write error before any body byte arrives.
            if (sink->status / 100 == 2 && sink->guard && !sink->guard->admitsDeclared(sink->declared))
                return 0;
        } catch (...) {
            return 0; // nothing may escape into libcurl
        }
        return total;
    }
    static const char kStatusPrefix[] = "HTTP/";
    static const char kLengthName[] = "content-length:";
    // Each status line starts a new answer: after "HTTP/1.1 100 Continue" or a proxy's "HTTP/1.1
    // 200 Connection established", the real status line resets the status and the declared length.
    if (n >= sizeof kStatusPrefix - 1 && std::memcmp(data, kStatusPrefix, sizeof kStatusPrefix - 1) == 0) {
        // A new answer (after an interim one or a proxy's): nothing declared yet.
        sink->status = statusOfLine(data, n);
        sink->declared = -1;
    } else if (startsWithNoCase(data, n, kLengthName, sizeof kLengthName - 1)) {
        sink->declared = lengthOfValue(data + sizeof kLengthName - 1, n - (sizeof kLengthName - 1));
    }
    return total;
}

size_t YulFileTransportImpl::onBody(char* data, size_t size, size_t count, void* context) {
    ResponseSink* sink = static_cast<ResponseSink*>(context);
    const size_t total = size * count;
    // Only a success carries the document; any other body is not read on.
    if (sink->status / 100 != 2)
        return 0;
    // Without a target file (upload, lock, statistics) the body is counted and dropped. Once the
    // total would pass kMaxDroppedBodyBytes, droppedTooMuch is set, which perform turns into
    // TRANSFER_FAILED.
    if (!sink->file) {
        if (sink->dropped + total > kMaxDroppedBodyBytes) {
            sink->droppedTooMuch = true;
            return 0;
        }
        sink->dropped += total;
        return total;
    }
    try {
        // The guard is asked before any byte is written, so a refused block never reaches the
        // file.
        if (sink->guard && !sink->guard->admits(total))
            return 0;
    } catch (...) {
        return 0; // nothing may escape into libcurl
    }
    // A short write, such as on a full disk, aborts the exchange and becomes TRANSFER_WRITE_ERROR.
    if (std::fwrite(data, 1, total, sink->file) != total)
        return 0;
    // The guard learns only about bytes that were actually written.
    if (sink->guard)
        sink->guard->wrote(total);
    return total;
}

int YulFileTransportImpl::logger(CURL*, curl_infotype type, char* data, std::size_t size, void* self) {
    const char* prefix = nullptr;
    // Only informational text and headers are logged; data types return at once, so no body ever
    // reaches the log.
    switch (type) {
    case CURLINFO_TEXT: prefix = "*"; break;
    case CURLINFO_HEADER_IN: prefix = "<"; break;
    case CURLINFO_HEADER_OUT: prefix = ">"; break;
    default: return 0;
    }
    try {
        // Credentials are masked first, then trailing line breaks are trimmed, and the text is
        // passed through Utf8Text::sanitize before logging. The return must be 0 for libcurl.
        std::string text = maskCredentials(std::string(data, size));
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
            text.pop_back();
        text = Utf8Text::sanitize(text);
        LOG4CPLUS_DEBUG_FMT(static_cast<YulFileTransportImpl*>(self)->m_service->logger(), "CURL %s: %s", prefix,
                            text.c_str());
    } catch (...) {
        // Nothing may escape into libcurl.
    }
    return 0;
}

std::string YulFileTransportImpl::maskCredentials(const std::string& headerText) {
    static const char* const kCredentialHeaders[] = {"authorization", "proxy-authorization"};
    static const char* const kCookieHeaders[] = {"cookie", "set-cookie"};
    std::string out;
    out.reserve(headerText.size());
    size_t start = 0;
    // Lines are split after each '\n' and keep their own ending. A line without a colon, such as a
    // status line, passes unchanged.
    while (start < headerText.size()) {
        size_t end = headerText.find('\n', start);
        end = end == std::string::npos ? headerText.size() : end + 1;
        std::string line = headerText.substr(start, end - start);
        start = end;
        const size_t colon = line.find(':');
        if (colon != std::string::npos) {
            // The name is trimmed, so " Authorization :" is still matched.
            std::string name = line.substr(0, colon);
            boost::trim(name);
            std::string ending;
            while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
                ending.insert(ending.begin(), line.back());
                line.pop_back();
            }
            bool masked = false;
            for (const char* header : kCredentialHeaders) {
                if (boost::iequals(name, header)) {
                    // Keep the scheme ("token", "Basic"), hide what follows it.
                    std::string value = line.substr(colon + 1);
                    boost::trim(value);
                    const size_t blank = value.find(' ');
                    const std::string scheme = blank == std::string::npos ? std::string() : value.substr(0, blank);
                    // "Authorization: token abc\r\n" becomes "Authorization: token ***\r\n"; a
                    // value without a blank, such as "abc", becomes "Authorization: ***".
                    line = line.substr(0, colon) + ": " + (scheme.empty() ? "" : scheme + " ") + "***";
                    masked = true;
                }
            }
            // Cookie lines lose their whole value: "Cookie: a=b" becomes "Cookie: ***".
            for (const char* header : kCookieHeaders)
                if (!masked && boost::iequals(name, header))
                    line = line.substr(0, colon) + ": ***";
            line += ending;
        }
        out += line;
    }
    return out;
}

// ---------------------------------------------------------------- hashing

bool YulFileTransportImpl::hashFile(const fs::path& path, std::string& hash) {
    // The document is read in kBlockSize blocks into the digest. An empty file breaks out at once
    // and yields the digest of no data.
    FileHandle in = DocumentFile::open(path, DocumentFile::Mode::Read);
    if (!in)
        return false;
    Sha1Digest digest;
    std::unique_ptr<char[]> buffer(new char[kBlockSize]);
    bool ok = true;
    while (ok) {
        std::size_t got = 0;
        ok = readBlock(in.get(), buffer.get(), got);
        if (!ok || got == 0)
            break;
        ok = digest.update(buffer.get(), got);
    }
    // release() hands the stream to fclose, so the handle does not close it a second time. A close
    // error also makes the result false.
    ok = std::fclose(in.release()) == 0 && ok;
    if (!ok)
        return false;
    hash = digest.finish();
    // An empty digest counts as a failure.
    return !hash.empty();
}

bool YulFileTransportImpl::copyFileWithHash(const fs::path& source, const fs::path& target, std::string& hash) {
    FileHandle in = DocumentFile::open(source, DocumentFile::Mode::Read);
    if (!in)
        return false;
    // The staging copy is opened in WritePrivate mode.
    FileHandle out = DocumentFile::open(target, DocumentFile::Mode::WritePrivate);
    if (!out)
        return false;
    Sha1Digest digest;
    std::unique_ptr<char[]> buffer(new char[kBlockSize]);
    bool ok = true;
    for (;;) {
        std::size_t got = 0;
        ok = readBlock(in.get(), buffer.get(), got);
        if (!ok || got == 0)
            break;
        // Each block is hashed and written in the same step, so the hash describes exactly the
        // bytes in the copy.
        ok = digest.update(buffer.get(), got) && std::fwrite(buffer.get(), 1, got, out.get()) == got;
        if (!ok)
            break;
    }
    // Both files are closed even after a failure. fclose flushes the output, so a failing close of
    // the copy means it may be incomplete and the copy counts as failed.
    ok = std::fclose(in.release()) == 0 && ok;
    ok = std::fclose(out.release()) == 0 && ok;
    if (!ok)
        return false;
    hash = digest.finish();
    return !hash.empty();
}

} // namespace yul
