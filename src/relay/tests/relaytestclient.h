#pragma once

#include <websocketpp/client.hpp>
#include <websocketpp/config/asio_client.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace relaytest {

using namespace std::chrono_literals;

struct ClientOptions {
    std::optional<std::string> origin = std::string("https://app.tandrel.example");
    std::vector<std::string> subprotocols = {"yul-protocol"};
    int minTlsVersion = 0;   // 0: library default
    int maxTlsVersion = 0;   // 0: library default
    std::string cipherList;  // empty: library default
    std::vector<std::pair<std::string, std::string>> headers;  // extra request headers
};

// A secure WebSocket client on a thread of its own, for talking to the relay
// the way a browser or an agent does.
class RelayTestClient {
public:
    using Client = websocketpp::client<websocketpp::config::asio_tls_client>;

    explicit RelayTestClient(ClientOptions options = {});
    ~RelayTestClient();

    // Connects to wss://127.0.0.1:<port>/ and waits for the open or the failure.
    bool connect(uint16_t port, std::chrono::milliseconds timeout = 5s);
    // HTTP status of a refused handshake (0 when none was received).
    int httpStatus() const;
    std::string subprotocol() const;

    bool send(const std::string& text);
    bool sendBinary(const std::string& bytes);
    // Stops reading from the connection (its thread waits) until resumeReading.
    void pauseReading();
    void resumeReading();
    // The next text received, if one arrives in time. The default waits are
    // long enough for a loaded machine (and wine); a test that expects nothing
    // names its own.
    std::optional<std::string> nextMessage(std::chrono::milliseconds timeout = 20s);
    // The close code the relay sent, once the connection is closed.
    std::optional<int> waitClosed(std::chrono::milliseconds timeout = 20s);
    bool isOpen() const;
    void close();

    // Agent behaviour: the registration message, and replies to envelopes.
    bool registerSession(uint32_t sessionId);
    // Every envelope received is answered with the same tag and reply(payload).
    // The envelopes received are still queued for nextMessage.
    void setAutoReply(std::function<std::string(const std::string&)> reply);

    // The registration and envelope texts as an agent writes them.
    static std::string registration(uint32_t sessionId);
    static std::string envelope(uint32_t tag, const std::string& payload);
    static bool parseEnvelope(const std::string& text, uint32_t& tag, std::string& payload);

private:
    enum class State { Idle, Connecting, Open, Failed, Closed };

    Client m_client;
    ClientOptions m_options;
    std::thread m_thread;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    State m_state = State::Idle;
    websocketpp::connection_hdl m_hdl;
    std::deque<std::string> m_messages;
    int m_httpStatus = 0;
    int m_closeCode = 0;
    std::string m_subprotocol;
    std::function<std::string(const std::string&)> m_autoReply;
    bool m_paused = false;
};

} // namespace relaytest
