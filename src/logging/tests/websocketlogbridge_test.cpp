#include "logging/websocketlogbridge.h"

#include "logging/tests/logcapture.h"

#include <gtest/gtest.h>
#include <websocketpp/concurrency/basic.hpp>

#include <vector>

namespace {

using Concurrency = websocketpp::concurrency::basic;
using ErrorLog = yul::WebsocketLogBridge<Concurrency, websocketpp::log::elevel>;
using AccessLog = yul::WebsocketLogBridge<Concurrency, websocketpp::log::alevel>;

} // namespace

TEST(WebsocketLogBridge, MapsChannelsToLevelsOnTheWebsocketsLogger) {
    LogCapture capture("");

    using e = websocketpp::log::elevel;
    struct Case {
        websocketpp::log::level channel;
        const char* expected;
    };
    const Case cases[] = {
        {e::none, "OFF"},     {e::devel, "DEBUG"}, {e::library, "DEBUG"}, {e::info, "INFO"}, {e::warn, "WARN"},
        {e::rerror, "ERROR"}, {e::fatal, "FATAL"}, {e::all, "TRACE"},     {0x40, "INFO"},
    };
    ErrorLog errors(0, websocketpp::log::channel_type_hint::error);
    for (const auto& c : cases) {
        capture.clear();
        errors.write(c.channel, std::string("message \xd0\x96"));
        EXPECT_EQ(capture.namedLines(),
                  std::vector<std::string>{std::string("Websockets ") + c.expected + " message \xd0\x96"})
            << c.channel;
    }

    // Library text that is not UTF-8 (a peer's header, say) is repaired for the log.
    capture.clear();
    errors.write(e::info, std::string("bad \xff header"));
    EXPECT_EQ(capture.messages(), std::vector<std::string>{"bad \xef\xbf\xbd header"});

    AccessLog access(0, websocketpp::log::channel_type_hint::access);
    capture.clear();
    access.write(websocketpp::log::alevel::connect, "connected");
    access.write(websocketpp::log::alevel::fail, "failed");
    EXPECT_EQ(capture.lines(), (std::vector<std::string>{"TRACE connected", "TRACE failed"}));

    // Frame contents never reach the log, whatever the level.
    capture.clear();
    EXPECT_FALSE(access.static_test(websocketpp::log::alevel::frame_payload));
    access.write(websocketpp::log::alevel::frame_payload, "{\"authToken\":\"secret\"}");
    access.write(websocketpp::log::alevel::devel, "Processing Bytes: 81 8a 00 11");
    access.write(websocketpp::log::alevel::frame_header, "Dispatching write");
    EXPECT_EQ(capture.messages(), std::vector<std::string>{"Dispatching write"});

    // The configured level decides: at WARN, access and info messages are dropped.
    capture.logger().setLogLevel(log4cplus::WARN_LOG_LEVEL);
    capture.clear();
    EXPECT_FALSE(access.dynamic_test(websocketpp::log::alevel::connect));
    EXPECT_TRUE(errors.dynamic_test(e::rerror));
    access.write(websocketpp::log::alevel::connect, "connected");
    errors.write(e::info, "info");
    errors.write(e::warn, "warn");
    EXPECT_EQ(capture.messages(), std::vector<std::string>{"warn"});
    capture.logger().setLogLevel(log4cplus::TRACE_LOG_LEVEL);
}

TEST(WebsocketLogBridge, HandshakeDumpsShowNoCredentials) {
    LogCapture capture("");

    // The request as the server library dumps it on its devel access channel.
    const std::string request = "GET / HTTP/1.1\r\nHost: local-editor.tandrel.example:22112\r\n"
                                "Cookie: session=COOKIE-SECRET; other=COOKIE-SECRET2\r\n"
                                "authorization : Bearer AUTH-SECRET\r\nPROXY-AUTHORIZATION: Basic PROXY-SECRET\r\n"
                                "Origin: https://app.tandrel.example\r\n\r\n";
    AccessLog access(0, websocketpp::log::channel_type_hint::access);
    access.write(websocketpp::log::alevel::devel, request);
    access.write(websocketpp::log::alevel::devel, "Raw response: HTTP/1.1 101\r\nSet-Cookie: id=SET-SECRET\r\n\r\n");
    const auto messages = capture.messages();
    ASSERT_EQ(messages.size(), 2u);
    for (const auto& message : messages)
        EXPECT_EQ(message.find("SECRET"), std::string::npos) << message;
    EXPECT_EQ(messages[0],
              "GET / HTTP/1.1\r\nHost: local-editor.tandrel.example:22112\r\nCookie: ***\r\n"
              "authorization : ***\r\nPROXY-AUTHORIZATION: ***\r\nOrigin: https://app.tandrel.example\r\n\r\n");
}

TEST(WebsocketLogBridge, RepeatedErrorLinesAreWrittenOncePerInterval) {
    LogCapture capture("");

    ErrorLog errors(0, websocketpp::log::channel_type_hint::error);
    for (int i = 0; i < 1000; ++i)
        errors.write(websocketpp::log::elevel::rerror, "handle_accept error: Too many open files");
    errors.write(websocketpp::log::elevel::rerror, "another error");
    EXPECT_EQ(capture.messages(), (std::vector<std::string>{"handle_accept error: Too many open files",
                                                            "Last message repeated 999 more times",
                                                            "another error"}));
}
