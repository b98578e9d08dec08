/*
 * Runs a TLS WebSocket client whose websocketpp event loop lives on one background thread started
 * by the constructor. Handlers on that thread update the shared state under m_mutex and wake
 * waiters through m_changed, while the public methods block on that condition variable with
 * timeouts from the caller's thread. connect must come before send, close and registerSession,
 * because they use the handle it stores. Every incoming text is queued for nextMessage, and an
 * auto-reply, if one is set, answers parsed envelopes directly from the loop thread.
 */
#include "relaytestclient.h"

#include "common/wirejson.h"

#include <boost/asio/post.hpp>
#include <boost/asio/ssl/context.hpp>
#include <openssl/ssl.h>

namespace relaytest {

RelayTestClient::RelayTestClient(ClientOptions options) : m_options(std::move(options)) {
    m_client.clear_access_channels(websocketpp::log::alevel::all);
    m_client.clear_error_channels(websocketpp::log::elevel::all);
    m_client.init_asio();
    // start_perpetual keeps run() from returning while no connection exists, so the thread started
    // below survives before connect and after a close.
    m_client.start_perpetual();

    m_client.set_tls_init_handler([this](websocketpp::connection_hdl) {
        namespace ssl = boost::asio::ssl;
        auto ctx = std::make_shared<ssl::context>(ssl::context::tls_client);
        // A zero version leaves OpenSSL's default bound in place; any other value is handed to
        // OpenSSL unchanged.
        if (m_options.minTlsVersion)
            SSL_CTX_set_min_proto_version(ctx->native_handle(), m_options.minTlsVersion);
        if (m_options.maxTlsVersion)
            SSL_CTX_set_max_proto_version(ctx->native_handle(), m_options.maxTlsVersion);
        if (!m_options.cipherList.empty())
            SSL_CTX_set_cipher_list(ctx->native_handle(), m_options.cipherList.c_str());
        // The relay's certificate is not verified, so whatever certificate it presents is
        // accepted.
        ctx->set_verify_mode(ssl::verify_none);
        return ctx;
    });
    m_client.set_open_handler([this](websocketpp::connection_hdl hdl) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_subprotocol = m_client.get_con_from_hdl(hdl)->get_response_header("Sec-WebSocket-Protocol");
        m_state = State::Open;
        m_changed.notify_all();
    });
    m_client.set_fail_handler([this](websocketpp::connection_hdl hdl) {
        std::lock_guard<std::mutex> lock(m_mutex);
        // For a refused handshake this is the HTTP status; m_httpStatus stays 0 until a failure
        // sets it.
        m_httpStatus = m_client.get_con_from_hdl(hdl)->get_response_code();
        m_state = State::Failed;
        m_changed.notify_all();
    });
    m_client.set_close_handler([this](websocketpp::connection_hdl hdl) {
        std::lock_guard<std::mutex> lock(m_mutex);
        // This is the code the relay sent, which waitClosed later returns.
        m_closeCode = m_client.get_con_from_hdl(hdl)->get_remote_close_code();
        m_state = State::Closed;
        m_changed.notify_all();
    });
    m_client.set_message_handler([this](websocketpp::connection_hdl hdl, Client::message_ptr msg) {
        // The callback is copied under the lock but called outside it, so a slow reply never holds
        // m_mutex against waiters in nextMessage.
        std::function<std::string(const std::string&)> reply;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_messages.push_back(msg->get_payload());
            reply = m_autoReply;
            m_changed.notify_all();
        }
        uint32_t tag = 0;
        std::string payload;
        // A message that is not a valid envelope is still queued but gets no answer, and a failed
        // reply send is ignored.
        if (reply && parseEnvelope(msg->get_payload(), tag, payload)) {
            websocketpp::lib::error_code ec;
            m_client.send(hdl, envelope(tag, reply(payload)), websocketpp::frame::opcode::text, ec);
        }
    });
    m_thread = std::thread([this] { m_client.run(); });
}

RelayTestClient::~RelayTestClient() {
    // A pause leaves the loop thread blocked on m_changed. Releasing it first lets stop() run and
    // join return instead of hanging.
    resumeReading();
    m_client.stop_perpetual();
    m_client.stop();
    if (m_thread.joinable())
        m_thread.join();
}

bool RelayTestClient::connect(uint16_t port, std::chrono::milliseconds timeout) {
    websocketpp::lib::error_code ec;
    auto con = m_client.get_connection("wss://127.0.0.1:" + std::to_string(port) + "/", ec);
    if (ec)
        return false;
    if (m_options.origin)
        con->replace_header("Origin", *m_options.origin);
    for (const auto& protocol : m_options.subprotocols)
        con->add_subprotocol(protocol);
    for (const auto& header : m_options.headers)
        con->replace_header(header.first, header.second);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_state = State::Connecting;
        // The state and handle are set before the connection starts, so the wait below cannot miss
        // the open or fail handler.
        m_hdl = con->get_handle();
    }
    m_client.connect(con);
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait_for(lock, timeout, [this] { return m_state != State::Connecting; });
    // A timeout leaves the state at Connecting, and a failure leaves it at Failed; both return
    // false.
    return m_state == State::Open;
}

int RelayTestClient::httpStatus() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_httpStatus;
}

std::string RelayTestClient::subprotocol() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_subprotocol;
}

bool RelayTestClient::isOpen() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_state == State::Open;
}

// Before connect, m_hdl is empty, so the send reports an error and this returns false.
bool RelayTestClient::send(const std::string& text) {
    websocketpp::connection_hdl hdl;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        hdl = m_hdl;
    }
    websocketpp::lib::error_code ec;
    m_client.send(hdl, text, websocketpp::frame::opcode::text, ec);
    return !ec;
}

bool RelayTestClient::sendBinary(const std::string& bytes) {
    websocketpp::connection_hdl hdl;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        hdl = m_hdl;
    }
    websocketpp::lib::error_code ec;
    m_client.send(hdl, bytes, websocketpp::frame::opcode::binary, ec);
    return !ec;
}

void RelayTestClient::pauseReading() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_paused = true;
    }
    // The client's only thread waits, so nothing is read from the socket.
    boost::asio::post(m_client.get_io_service(), [this] {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [this] { return !m_paused; });
    });
}

void RelayTestClient::resumeReading() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_paused = false;
    m_changed.notify_all();
}

std::optional<std::string> RelayTestClient::nextMessage(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(m_mutex);
    // The predicate is checked first, so a zero timeout just tests whether the queue holds
    // anything.
    if (!m_changed.wait_for(lock, timeout, [this] { return !m_messages.empty(); }))
        return std::nullopt;
    std::string text = std::move(m_messages.front());
    m_messages.pop_front();
    return text;
}

std::optional<int> RelayTestClient::waitClosed(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(m_mutex);
    // This waits only for Closed, so a connection that failed yields nullopt once the timeout
    // passes.
    if (!m_changed.wait_for(lock, timeout, [this] { return m_state == State::Closed; }))
        return std::nullopt;
    return m_closeCode;
}

void RelayTestClient::close() {
    websocketpp::connection_hdl hdl;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        hdl = m_hdl;
    }
    websocketpp::lib::error_code ec;
    // This starts a normal close handshake; the outcome arrives through the close handler and
    // waitClosed.
    m_client.close(hdl, websocketpp::close::status::normal, "", ec);
}

bool RelayTestClient::registerSession(uint32_t sessionId) {
    return send(registration(sessionId));
}

void RelayTestClient::setAutoReply(std::function<std::string(const std::string&)> reply) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_autoReply = std::move(reply);
}

std::string RelayTestClient::registration(uint32_t sessionId) {
    yul::WireJson::Tree tree;
    // The id is written as decimal text: session 7 becomes "7", just as envelope writes its tag.
    tree.put("desktopSessionId", std::to_string(sessionId));
    return yul::WireJson::write(tree);
}

std::string RelayTestClient::envelope(uint32_t tag, const std::string& payload) {
    yul::WireJson::Tree tree;
    tree.put("tag", std::to_string(tag));
    tree.put("payload", payload);
    return yul::WireJson::write(tree);
}

bool RelayTestClient::parseEnvelope(const std::string& text, uint32_t& tag, std::string& payload) {
    yul::WireJson::Tree tree;
    // The && chain stops and returns false at the first step that fails: reading the JSON, the
    // tag, or the payload.
    return yul::WireJson::read(text, tree) && yul::WireJson::getUInt(tree, "tag", tag) &&
           yul::WireJson::getText(tree, "payload", payload);
}

} // namespace relaytest
