#pragma once

#include "common/utf8text.h"

#include <log4cplus/logger.h>
#include <log4cplus/loglevel.h>
#include <websocketpp/logger/levels.hpp>

#include <string>
#include <type_traits>

namespace yul {

// Log policy for websocketpp endpoints: both of the library's channels go to the
// logger "Websockets". Access messages are TRACE; error messages are mapped by
// channel; the configured level decides what is written.
//
// The library's dumps of frame contents (frame-payload messages and the raw
// "Processing Bytes" dumps of received data) are never written: front-end
// commands carry the user's authorisation token.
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

    void write(level channel, const std::string& message) {
        if (isDump(channel, message))
            return;
        log4cplus::LogLevel ll = mapLevel(channel);
        if (m_logger.isEnabledFor(ll))
            m_logger.forcedLog(ll, Utf8Text::sanitize(message));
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
    log4cplus::Logger m_logger;
};

} // namespace yul
