#include "sentryappender.h"

#include "common/utctime.h"
#include "common/utf8text.h"
#include "common/version.h"
#include "common/wirejson.h"
#include "common/yulutils.h"
#include "logging/yullogger.h"
#include "transfer/curlcontext.h"
#include "win/network/urlparts.h"

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>
#include <curl/curl.h>
#include <log4cplus/helpers/timehelper.h>
#include <log4cplus/spi/loggingevent.h>
#include <log4cplus/thread/syncprims-pub-impl.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <mutex>
#include <vector>
#include <stdexcept>

namespace log4cplus {

namespace {

constexpr const char* kProtocolVersion = "5";
constexpr const char* kClientName = "DE";
constexpr const char* kPlatform = "c++";

constexpr long kTimeoutSeconds = 10;

size_t discardResponse(char*, size_t size, size_t count, void*) { return size * count; }

// Posts one report; its outcome is of no further use to anyone.
void postReport(const std::string& url, const std::vector<std::string>& headers, const std::string& body) {
    yul::YulNet::CurlContext context;
    if (!context.init(url))
        return;
    CURL* curl = context.handle();
    curl_slist* list = nullptr;
    for (const std::string& header : headers)
        list = curl_slist_append(list, header.c_str());
    context.setHeaders(list);
    // The request carries the secret key in a header: libcurl's trace stays off.
    curl_easy_setopt(curl, CURLOPT_VERBOSE, 0L);
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, kTimeoutSeconds);
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &discardResponse);
    curl_easy_perform(curl);
}

log4cplus::SharedAppenderPtr makeSentryAppender(const std::string& dsn) {
    return log4cplus::SharedAppenderPtr(new SentryAppender(dsn));
}

// The logging set-up cannot name this appender (it sits below the HTTP layer),
// so the appender makes itself known to it when the program starts.
const bool kRegistered = (yul::YulLogger::setErrorReportAppenderFactory(&makeSentryAppender), true);

bool isPathCharacter(unsigned char c) {
    return std::isalnum(c) || std::strchr("!$&'()*+,-./:;=@_~", c) != nullptr;
}

// Percent-decodes a URL path; false when it holds a character a path may not
// hold or a "%" without two hexadecimal digits.
bool decodePath(const std::string& path, std::string& decoded) {
    decoded.clear();
    for (size_t i = 0; i < path.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(path[i]);
        if (c == '%') {
            if (i + 2 >= path.size() || !std::isxdigit(static_cast<unsigned char>(path[i + 1])) ||
                !std::isxdigit(static_cast<unsigned char>(path[i + 2])))
                return false;
            decoded += static_cast<char>(std::stoi(path.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else if (isPathCharacter(c)) {
            decoded += static_cast<char>(c);
        } else {
            return false;
        }
    }
    return true;
}

std::string utcText(std::time_t when, const char* format) {
    const std::tm utc = yul::utcCalendar(when);
    char text[64] = {};
    if (std::strftime(text, sizeof text, format, &utc) == 0)
        return {};
    return text;
}

std::string newEventId() {
    static std::mutex mutex;
    static boost::uuids::random_generator generator;
    std::string id;
    {
        std::lock_guard<std::mutex> lock(mutex);
        id = boost::uuids::to_string(generator());
    }
    id.erase(std::remove(id.begin(), id.end(), '-'), id.end());
    return id;
}

} // namespace

class SentryAppender::Impl {
public:
    Impl(SentryAppender* owner, const std::string& dsn, Sender sender) : m_owner(owner), m_sender(std::move(sender)) {
        m_active = parseDsn(dsn, m_storeUrl, m_publicKey, m_secretKey);
    }

    SentryAppender* m_owner;
    std::string m_storeUrl;
    std::string m_publicKey;
    std::string m_secretKey;
    Sender m_sender;
    bool m_active = false;
};

SentryAppender::SentryAppender(const std::string& dsn) : SentryAppender(dsn, Sender()) {}

SentryAppender::SentryAppender(const std::string& dsn, Sender sender)
    : m_impl(new Impl(this, dsn, std::move(sender))) {
    (void)kRegistered;
    if (!yul::YulNet::CurlContext::globalInit())
        throw std::runtime_error("SENTRY appender init error");
}

SentryAppender::~SentryAppender() { destructorImpl(); }

void SentryAppender::close() {
    thread::MutexGuard guard(access_mutex);
    closed = true;
}

bool SentryAppender::active() const { return m_impl->m_active; }
const std::string& SentryAppender::storeUrl() const { return m_impl->m_storeUrl; }
const std::string& SentryAppender::publicKey() const { return m_impl->m_publicKey; }
const std::string& SentryAppender::secretKey() const { return m_impl->m_secretKey; }

bool SentryAppender::parseDsn(const std::string& dsn, std::string& storeUrl, std::string& publicKey,
                              std::string& secretKey) {
    win::network::UrlParts url = win::network::UrlParts::parse(dsn);
    // Reports carry the secret key: never anywhere but over TLS.
    if (!url.absolute || url.scheme != "https" || url.host.empty() || !url.portValid)
        return false;
    const size_t authorityStart = dsn.find("://") + 3;
    const size_t authorityEnd = std::min(dsn.find_first_of("/?#", authorityStart), dsn.size());
    const std::string authority = dsn.substr(authorityStart, authorityEnd - authorityStart);
    const size_t at = authority.rfind('@');
    if (at == std::string::npos || at == 0)
        return false;
    const std::string userInfo = authority.substr(0, at);
    const size_t colon = userInfo.find(':');
    std::string pub = colon == std::string::npos ? userInfo : userInfo.substr(0, colon);
    std::string secret = colon == std::string::npos ? userInfo : userInfo.substr(colon + 1);
    if (pub.empty() || secret.empty())
        return false;

    const size_t pathEnd = std::min(dsn.find_first_of("?#", authorityEnd), dsn.size());
    std::string path;
    if (!decodePath(dsn.substr(authorityEnd, pathEnd - authorityEnd), path) || path.size() < 2)
        return false;

    std::string host = url.host.find(':') != std::string::npos ? "[" + url.host + "]" : url.host;
    // A DSN that names a port is served there; the usual form names none.
    if (url.port >= 0)
        host += ":" + std::to_string(url.port);
    storeUrl = "https://" + host + "/api" + path + "/store/";
    publicKey = pub;
    secretKey = secret;
    return true;
}

std::string SentryAppender::levelName(LogLevel level) {
    if (level < INFO_LOG_LEVEL)
        return "debug";
    if (level < WARN_LOG_LEVEL)
        return "info";
    if (level < ERROR_LOG_LEVEL)
        return "warning";
    if (level < FATAL_LOG_LEVEL)
        return "error";
    return "fatal";
}

std::string SentryAppender::reportJson(const spi::InternalLoggingEvent& event, const std::string& eventId) {
    std::string osName, osVersion;
    yul::osInfo(osName, osVersion);
    const std::time_t when = helpers::to_time_t(event.getTimestamp());

    yul::WireJson::Tree report;
    report.put("event_id", eventId);
    report.put("timestamp", utcText(when, "%Y-%m-%dT%H:%M:%S"));
    report.put("message", yul::Utf8Text::sanitize(event.getMessage()));
    report.put("level", levelName(event.getLogLevel()));
    report.put("logger", yul::Utf8Text::sanitize(event.getLoggerName()));
    report.put("platform", kPlatform);
    report.put("culprit", yul::Utf8Text::sanitize(event.getFunction()));
    report.put("release", yul::kProductVersion);
    yul::WireJson::Tree tags;
    tags.put("dev_name", osName);
    tags.put("os_version", osVersion);
    tags.put("os_build_version", "");
    report.add_child("tags", tags);
    return yul::WireJson::write(report);
}

std::string SentryAppender::authHeader(std::time_t timestamp, const std::string& publicKey,
                                       const std::string& secretKey) {
    return std::string("Sentry sentry_version=") + kProtocolVersion + ", sentry_client=" + kClientName +
           ", sentry_timestamp=" + std::to_string(static_cast<long long>(timestamp)) + ", sentry_key=" + publicKey +
           ", sentry_secret=" + secretKey;
}

std::vector<std::string> SentryAppender::requestHeaders(std::time_t timestamp, const std::string& publicKey,
                                                        const std::string& secretKey) {
    return {"Accept: application/json", "Content-Type: application/json",
            "X-Sentry-Auth: " + authHeader(timestamp, publicKey, secretKey)};
}

void SentryAppender::append(const spi::InternalLoggingEvent& event) {
    if (!m_impl->m_active)
        return;
    try {
        const std::string body = reportJson(event, newEventId());
        const std::time_t when = helpers::to_time_t(event.getTimestamp());
        const std::vector<std::string> headers = requestHeaders(when, m_impl->m_publicKey, m_impl->m_secretKey);
        if (m_impl->m_sender)
            m_impl->m_sender(m_impl->m_storeUrl, headers, body);
        else
            postReport(m_impl->m_storeUrl, headers, body);
    } catch (...) {
        // A report that cannot be made or sent is dropped; logging about it would
        // only lead back here.
    }
}

} // namespace log4cplus
