#pragma once

#include <log4cplus/appender.h>

#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace log4cplus {

// Sends each event it receives as an error report to an error-collection service
// that speaks the Sentry "store" protocol. The logging set-up attaches it with
// threshold FATAL, and only when a DSN is configured.
//
// The DSN reads "https://<public key>:<secret key>@<host>/<project>". A DSN that
// is empty or not of that shape makes an appender that sends nothing. Sending is
// synchronous on the logging thread, bounded by a 10-second time-out; whatever
// goes wrong while sending loses the report without a word, since logging about
// it could only come back here.
class SentryAppender : public Appender {
public:
    // Delivers one report: the store URL, the request headers ("Name: value") and
    // the JSON body. The default posts it over HTTPS.
    typedef std::function<void(const std::string& url, const std::vector<std::string>& headers,
                               const std::string& body)>
        Sender;

    // Throws std::runtime_error("SENTRY appender init error") when the HTTP
    // library cannot be initialised.
    explicit SentryAppender(const std::string& dsn);
    SentryAppender(const std::string& dsn, Sender sender);
    ~SentryAppender() override;

    void close() override;

    // Whether the DSN was usable, so that reports can be sent at all.
    bool active() const;
    const std::string& storeUrl() const;
    const std::string& publicKey() const;
    const std::string& secretKey() const;

    // The parts of a DSN: false when it is not an https URL with keys, a host
    // and a path that decodes.
    static bool parseDsn(const std::string& dsn, std::string& storeUrl, std::string& publicKey,
                         std::string& secretKey);
    // "debug", "info", "warning", "error" or "fatal".
    static std::string levelName(LogLevel level);
    // The report's JSON text for the event under a given id.
    static std::string reportJson(const spi::InternalLoggingEvent& event, const std::string& eventId);
    // The X-Sentry-Auth header's value.
    static std::string authHeader(std::time_t timestamp, const std::string& publicKey, const std::string& secretKey);
    // The request headers of a report.
    static std::vector<std::string> requestHeaders(std::time_t timestamp, const std::string& publicKey,
                                                   const std::string& secretKey);

protected:
    void append(const spi::InternalLoggingEvent& event) override;

private:
    class Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace log4cplus
