#pragma once

#include "transfer/curlcontext.h"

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
    };

    // Handed to libcurl's transfer-information callback.
    struct ProgressContext {
        YulFileTransportImpl* owner = nullptr;
        std::string key; // the document's path: the key of its progress dialog
        int64_t dlTotal = 0, dlNow = 0, ulTotal = 0, ulNow = 0;
        bool notify = false; // downloads show progress, uploads do not
        bool started = false;
    };

    enum EndpointKind { kDownload = 0, kUpload = 1, kLock = 2, kUnlock = 3 };

    static constexpr std::size_t kBlockSize = 131072;
    static constexpr int kCopyAttempts = 3;
    // The failed attempt after which the user hears about an upload that keeps failing.
    static constexpr int kNotifyAfterFailures = 15;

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

    static int progress(void* progressContext, curl_off_t dlTotal, curl_off_t dlNow, curl_off_t ulTotal,
                        curl_off_t ulNow);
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
    // Performs the prepared request with the transfer-information callback.
    TRANSFER_STATUS performWithProgress(YulNet::CurlContext& context, const FilePtr& file, bool notify);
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
