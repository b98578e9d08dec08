#pragma once

#include "logging/websocketlogbridge.h"

namespace yul {

// The "Websockets" log bridge with one restriction for the relay: the library's
// dumps of frame contents (frame-payload messages and the raw "Processing Bytes"
// dumps of received data, whose masking key is part of the dump) are never
// written. Front-end commands carry the user's authorization token, and the
// relay must not put it into the system log.
template <typename concurrency, typename names>
class IpcLogBridge : public WebsocketLogBridge<concurrency, names> {
public:
    using Base = WebsocketLogBridge<concurrency, names>;
    using level = typename Base::level;

    explicit IpcLogBridge(websocketpp::log::channel_type_hint::value hint = websocketpp::log::channel_type_hint::access)
        : Base(hint), m_logger(log4cplus::Logger::getInstance("Websockets")) {}
    IpcLogBridge(level channels, websocketpp::log::channel_type_hint::value hint = websocketpp::log::channel_type_hint::access)
        : Base(channels, hint), m_logger(log4cplus::Logger::getInstance("Websockets")) {}

    static constexpr bool isPayload(level channel) {
        return std::is_same<names, websocketpp::log::alevel>::value &&
               (channel & websocketpp::log::alevel::frame_payload) != 0;
    }

    static bool isDump(level channel, const std::string& message) {
        return isPayload(channel) || (std::is_same<names, websocketpp::log::alevel>::value &&
                                      message.compare(0, 17, "Processing Bytes:") == 0);
    }

    void write(level channel, const std::string& message) {
        if (!isDump(channel, message))
            Base::write(channel, message);
    }
    void write(level channel, const char* message) { write(channel, std::string(message)); }

    // The library builds many of its messages (hex dumps of every frame among
    // them) only when this answers true, so it asks the configured level: below
    // it nothing is built at all.
    bool static_test(level channel) const {
        return !isPayload(channel) && m_logger.isEnabledFor(Base::mapLevel(channel));
    }
    bool dynamic_test(level channel) { return static_test(channel); }

private:
    log4cplus::Logger m_logger;
};

} // namespace yul
