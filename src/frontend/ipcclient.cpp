/*
 * Keeps one TLS WebSocket connection to the relay alive from the event loop thread. start()
 * prepares and connects a connection, onOpen registers the session and onMessage answers each
 * relayed message. Every close or failure of the wanted connection schedules a new attempt through
 * restart() and a reconnect timer. m_connection names the only connection the client wants and
 * m_stopped whether it wants one at all; currentConnection() checks both, so a stale connection's
 * handlers do nothing more than close it. TLS trust is rebuilt for each attempt in onTlsInit.
 */
#include "frontend/ipcclient.h"

#include "agent/iyulipccontroller.h"
#include "common/boundedfile.h"
#include "common/secretmask.h"
#include "common/utf8text.h"
#include "common/yulutils.h"
#include "frontend/systemtrust.h"
#include "frontend/yulrelayenvelope.h"

#include <boost/asio/ssl/host_name_verification.hpp>
#include <log4cplus/loggingmacros.h>
#include <openssl/ssl.h>

#include <exception>
#include <utility>

namespace yul {

IpcClient::IpcClient(boost::asio::io_context& loop, IYulIpcController& controller, const Deployment& deployment,
                     RelayCaChangedHandler onRelayCaChanged)
    : m_logger(log4cplus::Logger::getInstance("IpcClient")),
      m_controller(controller),
      m_relayHostName(deployment.relayHostName),
      m_agentHostName(deployment.agentHostName),
      m_relayCaFile(deployment.relayCaFile),
      m_onRelayCaChanged(std::move(onRelayCaChanged))
{
    using websocketpp::lib::placeholders::_1;
    using websocketpp::lib::placeholders::_2;

    websocketpp::lib::error_code ec;
    // init_asio with an error code reports a setup failure instead of throwing; the constructor
    // turns it into a websocketpp::exception itself.
    m_endpoint.init_asio(&loop, ec);
    if (ec)
        throw websocketpp::exception(ec);

    m_endpoint.set_max_message_size(kMaxMessageSize);
    m_endpoint.set_tls_init_handler(websocketpp::lib::bind(&IpcClient::onTlsInit, this, _1));
    m_endpoint.set_socket_init_handler(websocketpp::lib::bind(&IpcClient::onSocketInit, this, _1, _2));
    m_endpoint.set_open_handler(websocketpp::lib::bind(&IpcClient::onOpen, this, _1));
    m_endpoint.set_message_handler(websocketpp::lib::bind(&IpcClient::onMessage, this, _1, _2));
    m_endpoint.set_close_handler(websocketpp::lib::bind(&IpcClient::onClose, this, _1));
    m_endpoint.set_fail_handler(websocketpp::lib::bind(&IpcClient::onFail, this, _1));

    if (!start(ec))
        throw websocketpp::exception(ec);
}

IpcClient::~IpcClient()
{
    LOG4CPLUS_DEBUG(m_logger, "~IpcClient");
    // The pending timer is cancelled before m_connection is released; here the connection is
    // dropped without the close or abandon that stop() performs.
    if (m_reconnectTimer)
        m_reconnectTimer->cancel();
    m_connection.reset();
}

bool IpcClient::start(websocketpp::lib::error_code& ec)
{
    // A second start() while a connection is wanted does nothing and still reports success.
    if (m_connection) {
        LOG4CPLUS_DEBUG(m_logger, "Websock connection already established");
        return true;
    }

    ConnectionPtr connection = m_endpoint.get_connection(kRelayUrl, ec);
    if (ec)
        return false;
    // replace_header and add_subprotocol may throw; both error paths are folded into ec, and the
    // connection is then discarded without being stored.
    try {
        connection->replace_header("Origin", m_agentHostName);
        connection->add_subprotocol(kSubprotocol, ec);
    } catch (const websocketpp::exception& e) {
        ec = e.code();
    }
    if (ec)
        return false;

    // m_connection is set before connect() so that this attempt's handlers pass currentConnection;
    // clearing m_stopped means a start() after stop() resumes reconnecting.
    m_stopped = false;
    m_connection = connection;
    m_endpoint.connect(connection);
    return true;
}

void IpcClient::stop()
{
    // m_stopped is set first, so any handler or timer callback that runs after this point treats
    // the connection as unwanted.
    m_stopped = true;
    if (m_reconnectTimer) {
        m_reconnectTimer->cancel();
        m_reconnectTimer.reset();
    }
    if (m_connection) {
        // m_connection is cleared before the connection is ended, so its close or fail handler
        // finds it is no longer current.
        ConnectionPtr connection = m_connection;
        m_connection.reset();
        endConnection(connection);
    }
}

void IpcClient::restart()
{
    if (m_stopped) {
        LOG4CPLUS_DEBUG(m_logger, "Ignore restart when stopped");
        return;
    }
    LOG4CPLUS_DEBUG(m_logger, "Restart requested");
    // The closed or failed connection is let go at once: hasConnection() is false during the
    // delay, and the timer's start() builds a new one.
    m_connection.reset();
    // Any earlier timer is cancelled, so repeated restarts yield one attempt, 5000 ms after the
    // last call.
    if (m_reconnectTimer)
        m_reconnectTimer->cancel();
    m_reconnectTimer = m_endpoint.set_timer(
        kReconnectDelayMs, websocketpp::lib::bind(&IpcClient::onReconnectTimer, this, websocketpp::lib::placeholders::_1));
}

void IpcClient::onReconnectTimer(const websocketpp::lib::error_code& ec)
{
    // A stop() since the timer was set wins even if the timer had already fired.
    if (ec == websocketpp::transport::error::operation_aborted || m_stopped)
        return;
    // The spent timer is released before start(); a preparation error from start() stays in
    // startError and is not retried here.
    m_reconnectTimer.reset();
    websocketpp::lib::error_code startError;
    start(startError);
}

bool IpcClient::registerToServer(const ConnectionPtr& connection)
{
    try {
        // The agent's desktop session: on Linux the user the agent runs as.
        const uint32_t sessionId = yul::sessionId();
        const std::string message = YulRelayEnvelope::registration(sessionId);
        LOG4CPLUS_DEBUG_FMT(m_logger, "Register client to the proxy, session: %u", sessionId);
        // send returns its error instead of throwing; other exceptions, such as one from building
        // the envelope, are caught below and also give false.
        websocketpp::lib::error_code ec = connection->send(message, websocketpp::frame::opcode::text);
        if (ec) {
            LOG4CPLUS_ERROR_FMT(m_logger, "Failed to send registration, error:%d", ec.value());
            return false;
        }
    } catch (const std::exception& e) {
        LOG4CPLUS_ERROR_FMT(m_logger, "Registration failed: %s", e.what());
        return false;
    }
    return true;
}

IpcClient::ContextPtr IpcClient::onTlsInit(websocketpp::connection_hdl)
{
    namespace ssl = boost::asio::ssl;
    ContextPtr context;
    try {
        context = websocketpp::lib::make_shared<ssl::context>(ssl::context::tlsv12_client);
        context->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                             ssl::context::single_dh_use);
        // The relay must prove it is the relay: its certificate has to chain to the
        // installation's relay CA and name the relay's host. With a relay CA
        // configured, no other authority counts: a publicly trusted certificate
        // for the relay's name belongs to somebody else's server.
        if (m_relayCaFile.empty()) {
            std::string error;
            if (!SystemTrust::addTo(*context, error))
                LOG4CPLUS_WARN_FMT(m_logger, "Cannot load the system trust store: %s", error.c_str());
        } else {
            // Its result needs no check here: when it fails, the context trusts nothing and
            // verify_peer makes the handshake fail.
            trustRelayCa(*context);
        }
        context->set_verify_mode(ssl::verify_peer);
        // The check uses the relay's own host name, not the URL's localhost, matching the server
        // name set in onSocketInit.
        context->set_verify_callback(ssl::host_name_verification(m_relayHostName));
    } catch (const std::exception& e) {
        LOG4CPLUS_ERROR_FMT(m_logger, "onTlsInit exception: %s", e.what());
    }
    return context;
}

bool IpcClient::trustRelayCa(boost::asio::ssl::context& context)
{
    // Read for every connection: a renewed identity is trusted from the first
    // attempt after the file changed, without restarting the agent.
    std::string ca;
    if (!readRelayCa(ca))
        return false;
    boost::system::error_code ec;
    context.add_certificate_authority(boost::asio::buffer(ca), ec);
    if (ec) {
        LOG4CPLUS_ERROR_FMT(m_logger, "Cannot load relay CA file %s: %s", m_relayCaFile.c_str(), ec.message().c_str());
        return false;
    }
    // Only a difference from a text loaded earlier counts. The first load, with m_relayCa empty,
    // never fires the handler, and an unreadable file leaves m_relayCa as it was. For example, the
    // texts A, A, B across three attempts fire the handler once, on the third.
    const bool changed = !m_relayCa.empty() && ca != m_relayCa;
    m_relayCa = std::move(ca);
    if (changed) {
        LOG4CPLUS_INFO_FMT(m_logger, "The relay CA in %s changed", m_relayCaFile.c_str());
        if (m_onRelayCaChanged) {
            try {
                // The handler's exceptions are logged and swallowed so that this attempt's TLS
                // setup still completes.
                m_onRelayCaChanged();
            } catch (const std::exception& e) {
                LOG4CPLUS_ERROR_FMT(m_logger, "Relay CA change not handled: %s", e.what());
            }
        }
    }
    return true;
}

bool IpcClient::readRelayCa(std::string& text)
{
    // The read is capped at kMaxRelayCaFileSize; every result other than Read is logged with its
    // own message and gives false.
    switch (BoundedFile::read(m_relayCaFile, kMaxRelayCaFileSize, text)) {
    case BoundedFile::Result::Read:
        return true;
    case BoundedFile::Result::CannotOpen:
        LOG4CPLUS_ERROR_FMT(m_logger, "Cannot open relay CA file %s", m_relayCaFile.c_str());
        break;
    case BoundedFile::Result::CannotRead:
        LOG4CPLUS_ERROR_FMT(m_logger, "Cannot read relay CA file %s", m_relayCaFile.c_str());
        break;
    case BoundedFile::Result::TooLarge:
        LOG4CPLUS_ERROR_FMT(m_logger, "Relay CA file %s is larger than %u bytes", m_relayCaFile.c_str(),
                            static_cast<unsigned>(kMaxRelayCaFileSize));
        break;
    }
    return false;
}

void IpcClient::onSocketInit(websocketpp::connection_hdl,
                             boost::asio::ssl::stream<boost::asio::ip::tcp::socket>& stream)
{
    // SNI carries m_relayHostName because IpcClientTlsConnection's pre_init sets no server name; a
    // failure here is only logged and the handshake goes on.
    if (SSL_set_tlsext_host_name(stream.native_handle(), m_relayHostName.c_str()) != 1)
        LOG4CPLUS_ERROR_FMT(m_logger, "Cannot set TLS server name %s", m_relayHostName.c_str());
}

void IpcClient::onOpen(websocketpp::connection_hdl hdl)
{
    ConnectionPtr connection;
    if (!currentConnection(hdl, connection)) {
        // Opened after stop(), or beside a newer attempt: registering it would
        // hand the relay a second agent connection nobody watches.
        LOG4CPLUS_DEBUG(m_logger, "Close a connection that is no longer wanted");
        if (connection)
            closeConnection(connection);
        return;
    }
    // A failed registration closes this connection and schedules a new one. restart() clears
    // m_connection first, so this connection's close handler finds it is not current and schedules
    // no second attempt.
    if (!registerToServer(connection)) {
        closeConnection(connection);
        restart();
    }
}

void IpcClient::onMessage(websocketpp::connection_hdl hdl, MessagePtr message)
{
    ConnectionPtr connection;
    if (!currentConnection(hdl, connection)) {
        if (!connection)
            LOG4CPLUS_ERROR(m_logger, "Failed to get proxy msg");
        return;
    }
    try {
        websocketpp::lib::error_code ec;
        const std::string& text = message->get_payload();
        if (m_logger.isEnabledFor(log4cplus::TRACE_LOG_LEVEL))
            LOG4CPLUS_TRACE_FMT(m_logger, "Got proxy msg:%s", Utf8Text::sanitize(SecretMask::forLog(text)).c_str());

        uint32_t tag = 0;
        std::string payload;
        // read splits off the tag, which is echoed in the reply's envelope; a malformed envelope
        // is dropped and the connection stays open.
        if (!YulRelayEnvelope::read(text, tag, payload)) {
            LOG4CPLUS_ERROR(m_logger, "Proxy message format error");
            return;
        }

        std::string reply;
        bool close = false;
        // The connection itself is the YulFrontEndProto (IpcClientConfig's connection_base), so
        // protocol state lives per connection and starts afresh with each reconnect.
        connection->process(m_controller, payload, reply, close, true);

        if (!reply.empty()) {
            // The reply goes out with the request's opcode, and a send error closes the connection
            // just as a close requested by the protocol would.
            ec = connection->send(YulRelayEnvelope::write(tag, reply), message->get_opcode());
            if (ec)
                close = true;
        }
        if (close)
            closeConnection(connection);
    } catch (const std::exception& e) {
        LOG4CPLUS_ERROR(m_logger, "Proxy message format error");
    } catch (...) {
        LOG4CPLUS_ERROR(m_logger, "Proxy message format error");
    }
}

void IpcClient::onClose(websocketpp::connection_hdl hdl)
{
    ConnectionPtr connection;
    const bool current = static_cast<bool>(currentConnection(hdl, connection));
    if (connection)
        LOG4CPLUS_DEBUG_FMT(m_logger, "Websock connection closed, error:%d", connection->get_ec().value());
    // The end of a connection this client no longer wants must not start
    // another one beside the current attempt.
    if (!current && !m_stopped)
        return;
    restart();
}

void IpcClient::onFail(websocketpp::connection_hdl hdl)
{
    ConnectionPtr connection;
    const bool current = static_cast<bool>(currentConnection(hdl, connection));
    if (connection)
        LOG4CPLUS_DEBUG_FMT(m_logger, "Websock connection failed, error:%d", connection->get_ec().value());
    if (!current && !m_stopped)
        return;
    restart();
}

IpcClient::ConnectionPtr IpcClient::currentConnection(websocketpp::connection_hdl hdl, ConnectionPtr& connection)
{
    websocketpp::lib::error_code ec;
    connection = m_endpoint.get_con_from_hdl(hdl, ec);
    if (ec)
        connection.reset();
    // Wanted means resolved, not stopped, and the same object as m_connection; the caller still
    // gets the resolved connection through the out parameter, even when it is stale.
    if (!connection || m_stopped || connection != m_connection)
        return ConnectionPtr();
    return connection;
}

void IpcClient::closeConnection(const ConnectionPtr& connection)
{
    websocketpp::lib::error_code ec;
    connection->close(websocketpp::close::status::normal, "", ec);
    if (ec)
        LOG4CPLUS_DEBUG_FMT(m_logger, "Close failed, error:%d", ec.value());
}

void IpcClient::endConnection(const ConnectionPtr& connection)
{
    if (connection->get_state() != websocketpp::session::state::connecting) {
        closeConnection(connection);
        return;
    }
    // The library refuses close() before the handshake is done. Closing the
    // socket ends a TCP connect or TLS handshake under way, and terminating
    // marks the connection closed so that it can never open.
    try {
        boost::system::error_code ignored;
        connection->get_raw_socket().close(ignored);
        connection->terminate(websocketpp::error::make_error_code(websocketpp::error::operation_canceled));
    } catch (const std::exception& e) {
        LOG4CPLUS_DEBUG_FMT(m_logger, "Abandoning a connection attempt failed: %s", e.what());
    }
}

} // namespace yul
