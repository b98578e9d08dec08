#pragma once

#include "transfer/curlcontext.h"
#include "transfer/downloadguard.h"
#include "transfer/transferpace.h"

#include <boost/asio/steady_timer.hpp>
#include <boost/enable_shared_from_this.hpp>
#include <boost/filesystem/path.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/system/error_code.hpp>

#include <cstdint>
#include <cstdio>
#include <string>

namespace yul {

class YulFile;
class YulFileTransport;

// One requested transfer operation: download, lock, upload or unlock of one
// document, with the requests it makes to the service and the way it reports the
// outcome to the controller and the user. Made and scheduled by YulFileTransport;
// an upload that fails for network reasons re-schedules itself on the save pool.
class YulFileTransportImpl : public boost::enable_shared_from_this<YulFileTransportImpl> {
public:
    typedef boost::shared_ptr<YulFile> FilePtr;

    enum TRANSFER_STATUS {
        TRANSFER_OK = 0,
        TRANSFER_NO_NETWORK = 1,
        TRANSFER_LOCKED = 2,
        TRANSFER_NOT_FOUND = 3,
        TRANSFER_PROXY_AUTH = 5,
        TRANSFER_WRITE_ERROR = 6,
        TRANSFER_FAILED = 7,
        TRANSFER_INTERNAL_ERROR = 8,
        // The service answered with a redirection, which is never followed: the
        // request was not carried out, and trying again would be answered alike.
        TRANSFER_REDIRECTED = 9,
    };

    // Handed to libcurl's transfer-information callback.
    struct ProgressContext {
        YulFileTransportImpl* owner = nullptr;
        std::string key; // the document's path: the key of its progress dialog
        int64_t dlTotal = 0, dlNow = 0, ulTotal = 0, ulNow = 0;
        bool notify = false; // downloads show progress, uploads do not
        bool report = true;  // downloads and uploads log their counters
        bool started = false;
        TransferPace* pace = nullptr; // gives the exchange up when it moves too little
    };

    // What the header and body callbacks learn of the answer being received.
    struct ResponseSink {
        std::FILE* file = nullptr;      // a download's data file; without one the body is dropped
        DownloadGuard* guard = nullptr; // the download's bounds, with the file
        long status = 0;                // of the latest response head
        std::int64_t declared = -1;     // its Content-Length; -1 without one
        std::uint64_t dropped = 0;      // body bytes dropped so far
        bool droppedTooMuch = false;    // a dropped body went past kMaxDroppedBodyBytes
    };

    enum EndpointKind { kDownload = 0, kUpload = 1, kLock = 2, kUnlock = 3 };

    static constexpr std::size_t kBlockSize = 131072;
    static constexpr int kCopyAttempts = 3;
    // The failed attempt after which the user hears about an upload that keeps failing.
    static constexpr int kNotifyAfterFailures = 15;
    // The most of an answer's body read only to be dropped (lock, unlock, upload
    // and statistics answers are short).
    static constexpr std::uint64_t kMaxDroppedBodyBytes = 1024 * 1024;

    explicit YulFileTransportImpl(YulFileTransport* service);
    ~YulFileTransportImpl();

    YulFileTransportImpl(const YulFileTransportImpl&) = delete;
    YulFileTransportImpl& operator=(const YulFileTransportImpl&) = delete;

    // Posted entry points: each ends in exactly one completion call, except an
    // upload that is waiting for its next attempt.
    void download(FilePtr file, bool lockFirst);
    void lock(FilePtr file);
    void upload(FilePtr file);
    void unlock(FilePtr file);

    TRANSFER_STATUS unlockNoNotification(const FilePtr& file);
    TRANSFER_STATUS doTransfer(const FilePtr& file, const boost::filesystem::path& path, bool isDownload,
                               bool lockFirst);
    void retryUpload(const boost::system::error_code& error);

    // The service's base URL joined with the endpoint's path, whether or not the
    // base ends in "/".
    static std::string endpointUrl(const std::string& baseUrl, int kind);

    TRANSFER_STATUS downloadInternal(YulNet::CurlContext& context, const FilePtr& file, std::FILE* target);
    TRANSFER_STATUS uploadInternal(YulNet::CurlContext& context, const FilePtr& file, std::FILE* source);
    TRANSFER_STATUS sendLockRequest(YulNet::CurlContext& context, const FilePtr& file, bool lock);
    TRANSFER_STATUS curlToStatus(YulNet::CurlContext& context, CURLcode result);
    // The usage report after a save; its outcome changes nothing.
    void sendStat(YulNet::CurlContext& context, const std::string& userId);

    // Returns 0, or 1 to give up an exchange that moves too little.
    static int progress(void* progressContext, curl_off_t dlTotal, curl_off_t dlNow, curl_off_t ulTotal,
                        curl_off_t ulNow);
    // Header and body callbacks: only the body of a 2xx answer is taken, a
    // download's within its DownloadGuard.
    static std::size_t onHeaderLine(char* data, std::size_t size, std::size_t count, void* sink);
    static std::size_t onBody(char* data, std::size_t size, std::size_t count, void* sink);
    static int logger(CURL* handle, curl_infotype type, char* data, std::size_t size, void* self);

    // SHA-1 of a file's content as 40 lower-case hex characters.
    static bool hashFile(const boost::filesystem::path& path, std::string& hash);
    // Copies source over target (created owner-only, or truncated) and hashes
    // the bytes copied. A source that cannot be opened leaves no target.
    static bool copyFileWithHash(const boost::filesystem::path& source, const boost::filesystem::path& target,
                                 std::string& hash);

    // Header text as it may be logged: the credentials of every Authorization
    // and Proxy-Authorization line replaced by "***", the scheme kept.
    static std::string maskCredentials(const std::string& headerText);

private:
    void prepareRequest(YulNet::CurlContext& context, const FilePtr& file, int kind, bool binaryBody);
    void installDebugLogger(YulNet::CurlContext& context);
    // Performs the prepared request with the transfer-information, header and
    // body callbacks.
    TRANSFER_STATUS perform(YulNet::CurlContext& context, const FilePtr& file, ResponseSink& sink, bool notify,
                            bool report);
    // The status for an answer other than 2xx.
    TRANSFER_STATUS statusOfAnswer(long code);
    // The message box for a failed download or lock.
    void showStatusAlert(int status, const FilePtr& file, bool isDownload);
    void scheduleRetry(const FilePtr& file, TRANSFER_STATUS status);
    void finishUpload(const FilePtr& file, const boost::filesystem::path& copy, bool ok);

    YulFileTransport* m_service;
    boost::asio::steady_timer m_retryTimer;
    FilePtr m_retryFile;
    std::string m_newHash;
    bool m_retrying = false;
    int m_retryCount = 0;
};

} // namespace yul
