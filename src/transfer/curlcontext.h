#pragma once

#include <curl/curl.h>
#include <log4cplus/logger.h>

#include <chrono>
#include <string>

namespace yul {
namespace YulNet {

// One libcurl easy handle with the options every request to the service shares:
// connection time-out, the user's proxy for the URL, certificate checks against
// the system store plus the deployment's service CA (on Windows, where Schannel
// checks against the Windows certificate store, the service CA in its place
// when the deployment names one), and the deployment's
// host-to-address mapping. The handle is created by init and cleaned up with the
// context. A context is used by one thread at a time.
class CurlContext {
public:
    static constexpr long kConnectTimeoutSeconds = 15;
    // An exchange that moves less than this many bytes per second, averaged over
    // kLowSpeedTime, is given up: a half-open connection or a service that sends a
    // byte now and then cannot hold a worker and its document for ever. The
    // transfer operations judge the average themselves (TransferPace); the
    // library's own check, which looks at the momentary speed, backs up requests
    // made without them.
    static constexpr long kLowSpeedLimitBytes = 1024;
    static constexpr std::chrono::seconds kLowSpeedTime{60};
    // TCP keep-alive probes start after this idle time and repeat at this interval.
    static constexpr long kKeepAliveSeconds = 60;

    CurlContext();
    ~CurlContext();

    CurlContext(const CurlContext&) = delete;
    CurlContext& operator=(const CurlContext&) = delete;

    // The process-wide libcurl set-up (done once, on first call, thread-safely);
    // false when it failed, and then no request can be made in this process.
    static bool globalInit();

    // Creates the handle and sets the shared options for requests to `url`.
    bool init(const std::string& url);

    CURL* handle() const { return m_handle; }

    // Replaces the request headers; the context keeps the list alive as long as
    // the handle may use it.
    void setHeaders(curl_slist* headers);

    // How long a stalled exchange is tolerated for every context made from now
    // on; the default is kLowSpeedTime (tests shorten it).
    static void setLowSpeedTime(std::chrono::seconds time);
    static std::chrono::seconds lowSpeedTime();

private:
    void applyProxy(const std::string& url);
    void applyServiceTrust();
    void applyConnectTo();
    static CURLcode addServiceCa(CURL* curl, void* sslContext, void* userData);

    log4cplus::Logger m_logger;
    CURL* m_handle = nullptr;
    curl_slist* m_headers = nullptr;
    curl_slist* m_connectTo = nullptr;
};

} // namespace YulNet
} // namespace yul
