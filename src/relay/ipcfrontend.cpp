/*
 * Runs the browsers' WebSocket endpoint on the first usable port of a small range and forwards
 * each browser's text messages to the registered agent of the browser's desktop session. Each
 * opened connection gets a fresh connection id and the session looked up when it was accepted, and
 * is kept in m_connections under that id; the back end uses the id as the tag that routes agent
 * replies back. A message is wrapped as tag-and-payload JSON for the agent once its wrapped size
 * has been checked against the agent's inbound limit. Close and fail handlers drop the entry, and
 * closeSession lets the back end close all of one session's browsers.
 */
#include "relay/ipcfrontend.h"

#include "common/secretmask.h"
#include "common/wirejson.h"
#include "relay/ipcproxy.h"

#include <log4cplus/loggingmacros.h>

#include <stdexcept>
#include <vector>

namespace yul {

namespace {
// {"tag":"","payload":""} and the closing line feed around the two values.
constexpr size_t kEnvelopeFraming = 24;
} // namespace

IpcFrontEnd::IpcFrontEnd(IpcProxy& proxy, unsigned kind, boost::asio::io_service& loop, const Deployment& settings)
    : IpcPeer("IpcFrontEnd", proxy, kind, loop, settings, std::string(), proxy.limits().maxTabsPerSession) {
    m_server.set_max_message_size(IpcLimits::kMaxBrowserMessage);
    m_server.set_open_handler([this](websocketpp::connection_hdl hdl) { onOpen(hdl); });
    m_server.set_message_handler([this](websocketpp::connection_hdl hdl, MessagePtr msg) { onMessage(hdl, msg); });
    m_server.set_close_handler([this](websocketpp::connection_hdl hdl) { onClose(hdl); });
    m_server.set_fail_handler([this](websocketpp::connection_hdl hdl) { onFail(hdl); });
    websocketpp::lib::error_code ec;
    if (!start(ec))
        throw std::runtime_error(m_listenError);
}

IpcFrontEnd::~IpcFrontEnd() {
    LOG4CPLUS_DEBUG(m_logger, "~IpcFrontEnd");
}

bool IpcFrontEnd::start(websocketpp::lib::error_code& ec) {
    // With the default constants this tries 22112, 22113 and 22114 in turn and keeps the first
    // that listens; when all fail, m_listenError is as listenOn left it for the last port.
    for (unsigned i = 0; i < m_portCount; ++i) {
        uint16_t port = static_cast<uint16_t>(m_firstPort + i);
        if (!listenOn(port, ec, m_listenError))
            continue;
        LOG4CPLUS_INFO_FMT(m_logger, "Found port %d for listening requests", static_cast<int>(port));
        m_port = port;
        return true;
    }
    return false;
}

void IpcFrontEnd::stop() {
    websocketpp::lib::error_code ec;
    m_server.stop_listening(ec);
}

void IpcFrontEnd::onOpen(websocketpp::connection_hdl hdl) {
    try {
        ConnectionPtr con = resolve(hdl);
        if (!con) {
            LOG4CPLUS_ERROR(m_logger, "Failed to open frontend connection");
            return;
        }
        cancelDeadline(con);
        // The session was looked up when the connection was accepted.
        uint32_t sessionId = con->peerSession;
        // The counter starts at 65535 and is incremented first, so the first id handed out is
        // 65536.
        uint32_t connectionId = ++m_lastConnectionId;
        con->connectionId = connectionId;
        con->hasConnectionId = true;
        con->sessionId = sessionId;
        // hasSessionId is set even when the lookup gave kUnknownSession; onMessage refuses to
        // route that value.
        con->hasSessionId = true;
        m_connections[connectionId] = hdl;
    } catch (const std::exception& e) {
        LOG4CPLUS_ERROR_FMT(m_logger, "Frontend open handler failed: %s", e.what());
    }
}

void IpcFrontEnd::onMessage(websocketpp::connection_hdl hdl, MessagePtr msg) {
    try {
        ConnectionPtr con = resolve(hdl);
        if (!con) {
            LOG4CPLUS_ERROR(m_logger, "Failed to get frontend msg");
            return;
        }
        if (refuseBinary(con, msg))
            return;
        IpcPeer& backEnd = otherPeer();
        ConnectionPtr agent;
        // A browser whose session is unknown is never routed to an agent.
        if (con->hasSessionId && con->sessionId != IpcSessionLookup::kUnknownSession)
            agent = backEnd.resolve(backEnd.findConnection(con->sessionId));
        if (!agent) {
            LOG4CPLUS_WARN_FMT(m_logger, "No client for session: %u", con->sessionId);
            // Without an agent the browser is closed rather than left waiting for replies that
            // cannot arrive.
            closeConnection(con);
            return;
        }
        const std::string& text = msg->get_payload();
        if (m_logger.isEnabledFor(log4cplus::TRACE_LOG_LEVEL))
            LOG4CPLUS_TRACE_FMT(m_logger, "Forward message '%s' to backend, session: %u",
                                SecretMask::forLog(text).c_str(), con->sessionId);

        // Escaping can make the envelope six times longer than the message; the
        // agent refuses anything over its limit, so such a message is not even built.
        const std::string tag = std::to_string(con->connectionId);
        // For tag "65536" (5 characters) the sum is the text's written size plus 5 plus 24,
        // compared with the agent's inbound limit.
        const size_t wrappedSize = WireJson::writtenSize(text) + tag.size() + kEnvelopeFraming;
        if (wrappedSize > WireJson::kMaxAgentInbound) {
            LOG4CPLUS_WARN_FMT(m_logger, "Message of %llu bytes too long once wrapped (%llu bytes), session: %u",
                               static_cast<unsigned long long>(text.size()),
                               static_cast<unsigned long long>(wrappedSize), con->sessionId);
            closeConnection(con, websocketpp::close::status::message_too_big);
            return;
        }
        WireJson::Tree envelope;
        envelope.put("tag", tag);
        envelope.put("payload", text);
        // A failed bounded send to the agent closes the sending browser; the agent's connection is
        // left to sendBounded.
        if (!backEnd.sendBounded(agent, WireJson::write(envelope)))
            closeConnection(con);
    } catch (const std::exception& e) {
        LOG4CPLUS_ERROR_FMT(m_logger, "Frontend message handler failed: %s", e.what());
    }
}

void IpcFrontEnd::onClose(websocketpp::connection_hdl hdl) {
    forget(hdl, "Frontend connection closed");
}

void IpcFrontEnd::onFail(websocketpp::connection_hdl hdl) {
    forget(hdl, "Frontend connection failed");
}

void IpcFrontEnd::forget(websocketpp::connection_hdl hdl, const char* unresolved) {
    try {
        ConnectionPtr con = resolve(hdl);
        if (!con) {
            LOG4CPLUS_ERROR(m_logger, unresolved);
            return;
        }
        release(con);
        // Only connections that went through onOpen have an id and an entry in the map.
        if (con->hasConnectionId)
            m_connections.erase(con->connectionId);
    } catch (const std::exception& e) {
        LOG4CPLUS_ERROR_FMT(m_logger, "Frontend close handler failed: %s", e.what());
    }
}

void IpcFrontEnd::closeSession(uint32_t sessionId) {
    // Closing only starts the close handshake; the close handlers remove the
    // entries later. Collect first so the map is not walked while it changes.
    std::vector<ConnectionPtr> toClose;
    for (const auto& entry : m_connections) {
        ConnectionPtr con = resolve(entry.second);
        if (con && con->hasSessionId && con->sessionId == sessionId)
            toClose.push_back(con);
    }
    for (const ConnectionPtr& con : toClose)
        closeConnection(con);
}

} // namespace yul
