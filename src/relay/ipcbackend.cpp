/*
 * Runs the agents' WebSocket endpoint on one fixed port and keeps, per desktop session, the handle
 * of the agent that registered last. A new connection must send a text registration naming its own
 * session, within the registration timeout and under the registration size limit; until then every
 * message it sends is taken as that registration. After it, each message is an envelope whose tag
 * is a browser connection id of the front end, and its payload goes to that browser only if it
 * belongs to the same session. When the current agent of a session goes, the front end closes
 * every browser connection of that session.
 */
#include "relay/ipcbackend.h"

#include "common/secretmask.h"
#include "common/wirejson.h"
#include "relay/ipcfrontend.h"
#include "relay/ipcproxy.h"

#include <log4cplus/loggingmacros.h>

#include <stdexcept>

namespace yul {

IpcBackEnd::IpcBackEnd(IpcProxy& proxy, unsigned kind, boost::asio::io_service& loop, const Deployment& settings)
    : IpcPeer("IpcBackEnd", proxy, kind, loop, settings, settings.agentHostName,
              proxy.limits().maxAgentsPerSession) {
    // The endpoint-wide limit suits registered agents; onOpen lowers it for each new connection
    // until registration succeeds.
    m_server.set_max_message_size(IpcLimits::kMaxAgentMessage);
    m_server.set_open_handler([this](websocketpp::connection_hdl hdl) { onOpen(hdl); });
    m_server.set_message_handler([this](websocketpp::connection_hdl hdl, MessagePtr msg) { onMessage(hdl, msg); });
    m_server.set_close_handler([this](websocketpp::connection_hdl hdl) { onClose(hdl); });
    m_server.set_fail_handler([this](websocketpp::connection_hdl hdl) { onFail(hdl); });
    websocketpp::lib::error_code ec;
    // Listening starts only after every handler is set, and a failure leaves the constructor by
    // exception, so no object exists without a listening port.
    if (!start(ec))
        throw std::runtime_error(m_listenError);
}

IpcBackEnd::~IpcBackEnd() {
    LOG4CPLUS_DEBUG(m_logger, "~IpcBackEnd");
}

bool IpcBackEnd::start(websocketpp::lib::error_code& ec) {
    if (!listenOn(m_port, ec, m_listenError))
        return false;
    LOG4CPLUS_INFO_FMT(m_logger, "Found port %d for listening requests", static_cast<int>(m_port));
    return true;
}

void IpcBackEnd::stop() {
    websocketpp::lib::error_code ec;
    m_server.stop_listening(ec);
}

void IpcBackEnd::onOpen(websocketpp::connection_hdl hdl) {
    try {
        ConnectionPtr con = resolve(hdl);
        if (!con)
            return;
        // Until it has registered, an agent has nothing longer to say than its
        // registration, and little time to say it.
        con->set_max_message_size(IpcLimits::kMaxRegistrationSize);
        armDeadline(con, limits().registrationTimeout);
    } catch (const std::exception& e) {
        LOG4CPLUS_ERROR_FMT(m_logger, "Client open handler failed: %s", e.what());
    }
}

void IpcBackEnd::onOpenDeadline(const ConnectionPtr& con) {
    // Registration sets this flag, so an agent that registered in time stays open when its
    // deadline fires.
    if (con->registered)
        return;
    LOG4CPLUS_ERROR_FMT(m_logger, "Client registration failed: no registration within %lld ms",
                        static_cast<long long>(limits().registrationTimeout.count()));
    closeConnection(con, websocketpp::close::status::policy_violation);
}

void IpcBackEnd::onMessage(websocketpp::connection_hdl hdl, MessagePtr msg) {
    try {
        ConnectionPtr con = resolve(hdl);
        if (!con) {
            LOG4CPLUS_ERROR(m_logger, "Failed to get client msg");
            return;
        }
        if (refuseBinary(con, msg))
            return;
        // Every message before registration counts as the registration, and one that fails closes
        // the connection, so there is no second try on the same connection.
        if (!con->registered)
            registerClient(hdl, con, msg->get_payload());
        else
            forwardToFrontEnd(con, msg->get_payload());
    } catch (const std::exception& e) {
        LOG4CPLUS_ERROR_FMT(m_logger, "Client message handler failed: %s", e.what());
    }
}

void IpcBackEnd::registerClient(websocketpp::connection_hdl hdl, const ConnectionPtr& con, const std::string& text) {
    std::string reason;
    uint32_t claimed = 0;
    WireJson::Tree tree;
    if (text.size() > IpcLimits::kMaxRegistrationSize) {
        reason = "the message is longer than " + std::to_string(IpcLimits::kMaxRegistrationSize) + " bytes";
    } else if (!WireJson::read(text, tree, IpcLimits::kMaxRegistrationSize)) {
        reason = "the message is not JSON";
    } else if (!WireJson::getUInt(tree, "desktopSessionId", claimed)) {
        reason = "desktopSessionId is missing or not an unsigned 32-bit integer";
    } else {
        // An agent may only register the session it runs in (looked up when the
        // connection was accepted).
        uint32_t actual = con->peerSession;
        // Comparing the claim with the session found at accept time keeps an agent of one session
        // from receiving the browsers of another; an unknown session is refused outright.
        if (actual == IpcSessionLookup::kUnknownSession)
            reason = "the session of the connecting process cannot be determined";
        else if (actual != claimed)
            reason = "desktopSessionId " + std::to_string(claimed) + " is not the session " +
                     std::to_string(actual) + " of the connecting process";
    }
    if (!reason.empty()) {
        LOG4CPLUS_ERROR_FMT(m_logger, "Client registration failed: %s", reason.c_str());
        closeConnection(con);
        return;
    }
    // The newest registration of a session wins.
    m_connections.erase(claimed);
    // Erasing first makes the new handle replace an older one, which emplace alone would keep; the
    // older connection is not closed here, and its unregister later finds it is no longer the
    // session's entry.
    m_connections.emplace(claimed, hdl);
    con->registered = true;
    con->sessionId = claimed;
    con->hasSessionId = true;
    // Only now does the connection lose its registration deadline and get the full agent message
    // limit.
    cancelDeadline(con);
    con->set_max_message_size(IpcLimits::kMaxAgentMessage);
    LOG4CPLUS_DEBUG_FMT(m_logger, "Register client session: %u", claimed);
}

void IpcBackEnd::forwardToFrontEnd(const ConnectionPtr& con, const std::string& text) {
    WireJson::Tree envelope;
    uint32_t tag = 0;
    std::string payload;
    // A malformed envelope is logged and dropped; the agent's connection stays open.
    if (!WireJson::read(text, envelope)) {
        LOG4CPLUS_ERROR(m_logger, "Client command invalid: the message is not JSON");
        return;
    }
    if (!WireJson::getUInt(envelope, "tag", tag)) {
        LOG4CPLUS_ERROR(m_logger, "Client command invalid: tag is missing or not an unsigned 32-bit integer");
        return;
    }
    if (!WireJson::getText(envelope, "payload", payload)) {
        LOG4CPLUS_ERROR(m_logger, "Client command invalid: payload is missing");
        return;
    }
    IpcPeer& frontEnd = otherPeer();
    // The tag is the connection id the front end gave the browser, e.g. 65536 for the first
    // browser since the relay started.
    ConnectionPtr browser = frontEnd.resolve(frontEnd.findConnection(tag));
    // An agent reaches only the browsers of its own session.
    if (!browser || !browser->hasSessionId || browser->sessionId != con->sessionId) {
        LOG4CPLUS_WARN_FMT(m_logger, "No frontend for conn_id: %u", tag);
        return;
    }
    // The payload is masked and formatted only when DEBUG is enabled.
    if (m_logger.isEnabledFor(log4cplus::DEBUG_LOG_LEVEL))
        LOG4CPLUS_DEBUG_FMT(m_logger, "Forward message '%s' to frontend, conn_id: %u",
                            SecretMask::forLog(payload).c_str(), tag);
    // A send error is ignored: the browser may be gone already, and its close
    // handler cleans up; one that does not read is closed.
    frontEnd.sendBounded(browser, payload);
}

void IpcBackEnd::onClose(websocketpp::connection_hdl hdl) {
    unregister(hdl, "Client connection closed");
}

void IpcBackEnd::onFail(websocketpp::connection_hdl hdl) {
    unregister(hdl, "Client connection failed");
}

void IpcBackEnd::unregister(websocketpp::connection_hdl hdl, const char* unresolved) {
    try {
        ConnectionPtr con = resolve(hdl);
        if (!con) {
            LOG4CPLUS_ERROR(m_logger, unresolved);
            return;
        }
        release(con);
        // An agent that never registered has no session entry to remove and no browsers to close.
        if (!con->hasSessionId)
            return;
        uint32_t sessionId = con->sessionId;
        LOG4CPLUS_DEBUG_FMT(m_logger, "Unregister client session: %u", sessionId);
        auto it = m_connections.find(sessionId);
        if (it == m_connections.end() || !sameConnection(it->second, hdl)) {
            // A newer agent of the session has taken over; it and its browsers stay.
            return;
        }
        m_connections.erase(it);
        // Only the departure of a session's current agent takes that session's browsers down with
        // it.
        static_cast<IpcFrontEnd&>(otherPeer()).closeSession(sessionId);
    } catch (const std::exception& e) {
        LOG4CPLUS_ERROR_FMT(m_logger, "Client close handler failed: %s", e.what());
    }
}

} // namespace yul
