#include "relay/ipcbackend.h"

#include "common/wirejson.h"
#include "relay/ipcfrontend.h"
#include "relay/ipcproxy.h"

#include <log4cplus/loggingmacros.h>

namespace yul {

IpcBackEnd::IpcBackEnd(IpcProxy& proxy, unsigned kind, boost::asio::io_service& loop, const Deployment& settings)
    : IpcPeer("IpcBackEnd", proxy, kind, loop, settings) {
    m_server.set_message_handler([this](websocketpp::connection_hdl hdl, MessagePtr msg) { onMessage(hdl, msg); });
    m_server.set_close_handler([this](websocketpp::connection_hdl hdl) { onClose(hdl); });
    m_server.set_fail_handler([this](websocketpp::connection_hdl hdl) { onFail(hdl); });
    websocketpp::lib::error_code ec;
    if (!start(ec))
        throw websocketpp::exception(ec);
}

IpcBackEnd::~IpcBackEnd() {
    LOG4CPLUS_DEBUG(m_logger, "~IpcBackEnd");
}

bool IpcBackEnd::start(websocketpp::lib::error_code& ec) {
    ec.clear();
    m_server.listen(boost::asio::ip::tcp::endpoint(boost::asio::ip::address_v4::loopback(), m_port), ec);
    if (ec)
        return false;
    LOG4CPLUS_INFO_FMT(m_logger, "Found port %d for listening requests", static_cast<int>(m_port));
    m_server.start_accept(ec);
    return !ec;
}

void IpcBackEnd::stop() {
    websocketpp::lib::error_code ec;
    m_server.stop_listening(ec);
}

void IpcBackEnd::onMessage(websocketpp::connection_hdl hdl, MessagePtr msg) {
    try {
        ConnectionPtr con = resolve(hdl);
        if (!con) {
            LOG4CPLUS_ERROR(m_logger, "Failed to get client msg");
            return;
        }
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
    if (!WireJson::read(text, tree)) {
        reason = "the message is not JSON";
    } else if (!WireJson::getUInt(tree, "desktopSessionId", claimed)) {
        reason = "desktopSessionId is missing or not an unsigned 32-bit integer";
    } else {
        // An agent may only register the session it runs in.
        uint32_t actual = sessionIdOfPeer(con);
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
    m_connections.emplace(claimed, hdl);
    con->registered = true;
    con->sessionId = claimed;
    con->hasSessionId = true;
    LOG4CPLUS_DEBUG_FMT(m_logger, "Register client session: %u", claimed);
}

void IpcBackEnd::forwardToFrontEnd(const ConnectionPtr& con, const std::string& text) {
    WireJson::Tree envelope;
    uint32_t tag = 0;
    std::string payload;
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
    ConnectionPtr browser = frontEnd.resolve(frontEnd.findConnection(tag));
    // An agent reaches only the browsers of its own session.
    if (!browser || !browser->hasSessionId || browser->sessionId != con->sessionId) {
        LOG4CPLUS_WARN_FMT(m_logger, "No frontend for conn_id: %u", tag);
        return;
    }
    LOG4CPLUS_DEBUG_FMT(m_logger, "Forward message '%s' to frontend, conn_id: %u",
                        Utf8Text::sanitize(payload).c_str(), tag);
    websocketpp::lib::error_code ec = browser->send(payload, websocketpp::frame::opcode::text);
    (void)ec; // the browser may be gone already; its close handler cleans up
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
        static_cast<IpcFrontEnd&>(otherPeer()).closeSession(sessionId);
    } catch (const std::exception& e) {
        LOG4CPLUS_ERROR_FMT(m_logger, "Client close handler failed: %s", e.what());
    }
}

} // namespace yul
