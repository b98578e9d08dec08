#pragma once

#include "common/utf8text.h"

#include <log4cplus/logger.h>
#include <log4cplus/loglevel.h>
#include <websocketpp/logger/levels.hpp>

#include <chrono>
#include <mutex>
#include <string>
#include <strings.h>
#include <type_traits>

namespace yul {

// Log policy for websocketpp endpoints: both of the library's channels go to the
// logger "Websockets". Access messages are TRACE; error messages are mapped by
// channel; the configured level decides what is written.
//
// The library's dumps of frame contents (frame-payload messages and the raw
// "Processing Bytes" dumps of received data) are never written: front-end
// commands carry the user's authorisation token. Its dumps of the HTTP upgrade
// request and response are written with the values of the Cookie, Set-Cookie,
// Authorization and Proxy-Authorization headers shown as "***": the browser
// sends the cookies of the service's parent domain to the relay's host name.
//
// An error line identical to the one before, within a second of it, is not
// written again; how many were left out is written with the next line that is.
// A client that provokes one error per connection must not flood the log.
template <typename concurrency, typename names>
class WebsocketLogBridge {
public:
    using level = websocketpp::log::level;
    static constexpr bool kAccess = std::is_same<names, websocketpp::log::alevel>::value;

    // The channel hint is a plain integer in websocketpp, so one constructor serves
    // both of the library's calling forms; channel masks are not used.
    explicit WebsocketLogBridge(level = 0,
                                websocketpp::log::channel_type_hint::value = websocketpp::log::channel_type_hint::access)
        : m_logger(log4cplus::Logger::getInstance("Websockets")) {}

    void set_channels(level) {}
    void clear_channels(level) {}

    static constexpr std::chrono::milliseconds kRepeatInterval{1000};

    void write(level channel, const std::string& message) {
        if (isDump(channel, message))
            return;
        log4cplus::LogLevel ll = mapLevel(channel);
        if (!m_logger.isEnabledFor(ll))
            return;
        if (!kAccess && !admitRepeat(channel, ll, message))
            return;
        m_logger.forcedLog(ll, Utf8Text::sanitize(maskCredentials(message)));
    }
    void write(level channel, const char* message) { write(channel, std::string(message)); }

    // The library builds many of its messages (hex dumps of every frame among
    // them) only when this answers true, so below the configured level nothing
    // is built at all.
    bool static_test(level channel) const { return !isPayload(channel) && m_logger.isEnabledFor(mapLevel(channel)); }
    bool dynamic_test(level channel) { return static_test(channel); }

    static constexpr bool isPayload(level channel) {
        return kAccess && (channel & websocketpp::log::alevel::frame_payload) != 0;
    }
    static bool isDump(level channel, const std::string& message) {
        return isPayload(channel) || (kAccess && message.compare(0, 17, "Processing Bytes:") == 0);
    }

    // The message with the values of credential-carrying HTTP headers hidden.
    static std::string maskCredentials(const std::string& message) {
        if (message.find(':') == std::string::npos)
            return message;
        static const char* const kSecretHeaders[] = {"cookie", "set-cookie", "authorization", "proxy-authorization"};
        std::string out;
        out.reserve(message.size());
        size_t start = 0;
        while (start <= message.size()) {
            size_t end = message.find('\n', start);
            std::string line = message.substr(start, end == std::string::npos ? std::string::npos : end - start);
            size_t colon = line.find(':');
            if (colon != std::string::npos) {
                std::string name = line.substr(0, colon);
                while (!name.empty() && (name.back() == ' ' || name.back() == '\t'))
                    name.pop_back();
                for (const char* secret : kSecretHeaders)
                    if (strcasecmp(name.c_str(), secret) == 0) {
                        bool crlf = line.back() == '\r';
                        line = line.substr(0, colon) + ": ***" + (crlf ? "\r" : "");
                        break;
                    }
            }
            out += line;
            if (end == std::string::npos)
                break;
            out += '\n';
            start = end + 1;
        }
        return out;
    }

    static log4cplus::LogLevel mapLevel(level channel) {
        if (kAccess)
            return log4cplus::TRACE_LOG_LEVEL;
        using e = websocketpp::log::elevel;
        switch (channel) {
        case e::none: return log4cplus::OFF_LOG_LEVEL;
        case e::devel:
        case e::library: return log4cplus::DEBUG_LOG_LEVEL;
        case e::info: return log4cplus::INFO_LOG_LEVEL;
        case e::warn: return log4cplus::WARN_LOG_LEVEL;
        case e::rerror: return log4cplus::ERROR_LOG_LEVEL;
        case e::fatal: return log4cplus::FATAL_LOG_LEVEL;
        case e::all: return log4cplus::TRACE_LOG_LEVEL;
        default: return log4cplus::INFO_LOG_LEVEL;
        }
    }

private:
    // False when the line repeats the last one within the interval.
    bool admitRepeat(level channel, log4cplus::LogLevel ll, const std::string& message) {
        std::lock_guard<std::mutex> lock(m_repeatMutex);
        auto now = std::chrono::steady_clock::now();
        if (channel == m_lastChannel && message == m_lastMessage && now - m_lastWritten < kRepeatInterval) {
            ++m_repeats;
            return false;
        }
        if (m_repeats > 0)
            m_logger.forcedLog(ll, "Last message repeated " + std::to_string(m_repeats) + " more times");
        m_lastChannel = channel;
        m_lastMessage = message;
        m_lastWritten = now;
        m_repeats = 0;
        return true;
    }

    log4cplus::Logger m_logger;
    std::mutex m_repeatMutex;
    level m_lastChannel = 0;
    std::string m_lastMessage;
    std::chrono::steady_clock::time_point m_lastWritten;
    size_t m_repeats = 0;
};

} // namespace yul
