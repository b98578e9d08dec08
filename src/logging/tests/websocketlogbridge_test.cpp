#include "logging/websocketlogbridge.h"

#include <gtest/gtest.h>
#include <log4cplus/appender.h>
#include <log4cplus/spi/loggingevent.h>
#include <websocketpp/concurrency/basic.hpp>

#include <vector>

namespace {

class CaptureAppender : public log4cplus::Appender {
public:
    struct Entry {
        log4cplus::LogLevel level;
        std::string logger;
        std::string message;
    };
    std::vector<Entry> entries;
    void close() override {}

protected:
    void append(const log4cplus::spi::InternalLoggingEvent& event) override {
        entries.push_back({event.getLogLevel(), event.getLoggerName(), event.getMessage()});
    }
};

using Concurrency = websocketpp::concurrency::basic;
using ErrorLog = yul::WebsocketLogBridge<Concurrency, websocketpp::log::elevel>;
using AccessLog = yul::WebsocketLogBridge<Concurrency, websocketpp::log::alevel>;

} // namespace

TEST(WebsocketLogBridge, MapsChannelsToLevelsOnTheWebsocketsLogger) {
    log4cplus::Logger root = log4cplus::Logger::getRoot();
    root.removeAllAppenders();
    root.setLogLevel(log4cplus::TRACE_LOG_LEVEL);
    auto* capture = new CaptureAppender;
    root.addAppender(log4cplus::SharedAppenderPtr(capture));

    using e = websocketpp::log::elevel;
    struct Case {
        websocketpp::log::level channel;
        log4cplus::LogLevel expected;
    };
    const Case cases[] = {
        {e::none, log4cplus::OFF_LOG_LEVEL},     {e::devel, log4cplus::DEBUG_LOG_LEVEL},
        {e::library, log4cplus::DEBUG_LOG_LEVEL}, {e::info, log4cplus::INFO_LOG_LEVEL},
        {e::warn, log4cplus::WARN_LOG_LEVEL},     {e::rerror, log4cplus::ERROR_LOG_LEVEL},
        {e::fatal, log4cplus::FATAL_LOG_LEVEL},   {e::all, log4cplus::TRACE_LOG_LEVEL},
        {0x40, log4cplus::INFO_LOG_LEVEL},
    };
    ErrorLog errors(0, websocketpp::log::channel_type_hint::error);
    for (const auto& c : cases) {
        capture->entries.clear();
        errors.write(c.channel, std::string("message \xd0\x96"));
        ASSERT_EQ(capture->entries.size(), 1u) << c.channel;
        EXPECT_EQ(capture->entries[0].level, c.expected) << c.channel;
        EXPECT_EQ(capture->entries[0].logger, "Websockets");
        EXPECT_EQ(capture->entries[0].message, "message \xd0\x96");
    }

    // Library text that is not UTF-8 (a peer's header, say) is repaired for the log.
    capture->entries.clear();
    errors.write(e::info, std::string("bad \xff header"));
    ASSERT_EQ(capture->entries.size(), 1u);
    EXPECT_EQ(capture->entries[0].message, "bad \xef\xbf\xbd header");

    AccessLog access(0, websocketpp::log::channel_type_hint::access);
    capture->entries.clear();
    access.write(websocketpp::log::alevel::connect, "connected");
    access.write(websocketpp::log::alevel::fail, "failed");
    ASSERT_EQ(capture->entries.size(), 2u);
    EXPECT_EQ(capture->entries[0].level, log4cplus::TRACE_LOG_LEVEL);
    EXPECT_EQ(capture->entries[1].level, log4cplus::TRACE_LOG_LEVEL);

    // Frame contents never reach the log, whatever the level.
    capture->entries.clear();
    EXPECT_FALSE(access.static_test(websocketpp::log::alevel::frame_payload));
    access.write(websocketpp::log::alevel::frame_payload, "{\"authToken\":\"secret\"}");
    access.write(websocketpp::log::alevel::devel, "Processing Bytes: 81 8a 00 11");
    access.write(websocketpp::log::alevel::frame_header, "Dispatching write");
    ASSERT_EQ(capture->entries.size(), 1u);
    EXPECT_EQ(capture->entries[0].message, "Dispatching write");

    // The configured level decides: at WARN, access and info messages are dropped.
    root.setLogLevel(log4cplus::WARN_LOG_LEVEL);
    capture->entries.clear();
    EXPECT_FALSE(access.dynamic_test(websocketpp::log::alevel::connect));
    EXPECT_TRUE(errors.dynamic_test(e::rerror));
    access.write(websocketpp::log::alevel::connect, "connected");
    errors.write(e::info, "info");
    errors.write(e::warn, "warn");
    ASSERT_EQ(capture->entries.size(), 1u);
    EXPECT_EQ(capture->entries[0].message, "warn");
    root.removeAllAppenders();
}

TEST(WebsocketLogBridge, HandshakeDumpsShowNoCredentials) {
    log4cplus::Logger root = log4cplus::Logger::getRoot();
    root.removeAllAppenders();
    root.setLogLevel(log4cplus::TRACE_LOG_LEVEL);
    auto* capture = new CaptureAppender;
    root.addAppender(log4cplus::SharedAppenderPtr(capture));

    // The request as the server library dumps it on its devel access channel.
    const std::string request = "GET / HTTP/1.1\r\nHost: local-editor.tandrel.example:22112\r\n"
                                "Cookie: session=COOKIE-SECRET; other=COOKIE-SECRET2\r\n"
                                "authorization : Bearer AUTH-SECRET\r\nPROXY-AUTHORIZATION: Basic PROXY-SECRET\r\n"
                                "Origin: https://app.tandrel.example\r\n\r\n";
    AccessLog access(0, websocketpp::log::channel_type_hint::access);
    access.write(websocketpp::log::alevel::devel, request);
    access.write(websocketpp::log::alevel::devel, "Raw response: HTTP/1.1 101\r\nSet-Cookie: id=SET-SECRET\r\n\r\n");
    ASSERT_EQ(capture->entries.size(), 2u);
    for (const auto& entry : capture->entries)
        EXPECT_EQ(entry.message.find("SECRET"), std::string::npos) << entry.message;
    EXPECT_EQ(capture->entries[0].message,
              "GET / HTTP/1.1\r\nHost: local-editor.tandrel.example:22112\r\nCookie: ***\r\n"
              "authorization : ***\r\nPROXY-AUTHORIZATION: ***\r\nOrigin: https://app.tandrel.example\r\n\r\n");
    root.removeAllAppenders();
}

TEST(WebsocketLogBridge, RepeatedErrorLinesAreWrittenOncePerInterval) {
    log4cplus::Logger root = log4cplus::Logger::getRoot();
    root.removeAllAppenders();
    root.setLogLevel(log4cplus::TRACE_LOG_LEVEL);
    auto* capture = new CaptureAppender;
    root.addAppender(log4cplus::SharedAppenderPtr(capture));

    ErrorLog errors(0, websocketpp::log::channel_type_hint::error);
    for (int i = 0; i < 1000; ++i)
        errors.write(websocketpp::log::elevel::rerror, "handle_accept error: Too many open files");
    errors.write(websocketpp::log::elevel::rerror, "another error");
    ASSERT_EQ(capture->entries.size(), 3u);
    EXPECT_EQ(capture->entries[0].message, "handle_accept error: Too many open files");
    EXPECT_EQ(capture->entries[1].message, "Last message repeated 999 more times");
    EXPECT_EQ(capture->entries[2].message, "another error");
    root.removeAllAppenders();
}
