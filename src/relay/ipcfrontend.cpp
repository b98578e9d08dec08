#include "relay/ipcfrontend.h"

#include "common/wirejson.h"
#include "relay/ipcproxy.h"

#include <log4cplus/loggingmacros.h>

#include <vector>

namespace yul {

IpcFrontEnd::IpcFrontEnd(IpcProxy& proxy, unsigned kind, boost::asio::io_service& loop, const Deployment& settings)
    : IpcPeer("IpcFrontEnd", proxy, kind, loop, settings) {
    m_server.set_open_handler([this](websocketpp::connection_hdl hdl) { onOpen(hdl); });
    m_server.set_message_handler([this](websocketpp::connection_hdl hdl, MessagePtr msg) { onMessage(hdl, msg); });
    m_server.set_close_handler([this](websocketpp::connection_hdl hdl) { onClose(hdl); });
    m_server.set_fail_handler([this](websocketpp::connection_hdl hdl) { onFail(hdl); });
    websocketpp::lib::error_code ec;
    if (!start(ec))
        throw websocketpp::exception(ec);
}

IpcFrontEnd::~IpcFrontEnd() {
    LOG4CPLUS_DEBUG(m_logger, "~IpcFrontEnd");
}

bool IpcFrontEnd::start(websocketpp::lib::error_code& ec) {
    for (unsigned i = 0; i < m_portCount; ++i) {
        uint16_t port = static_cast<uint16_t>(m_firstPort + i);
        ec.clear();
        m_server.listen(boost::asio::ip::tcp::endpoint(boost::asio::ip::address_v4::loopback(), port), ec);
        if (ec)
            continue;
        LOG4CPLUS_INFO_FMT(m_logger, "Found port %d for listening requests", static_cast<int>(port));
        m_server.start_accept(ec);
        if (ec)
            return false;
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
        uint32_t sessionId = sessionIdOfPeer(con);
        uint32_t connectionId = ++m_lastConnectionId;
        con->connectionId = connectionId;
        con->hasConnectionId = true;
        con->sessionId = sessionId;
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
        IpcPeer& backEnd = otherPeer();
        ConnectionPtr agent;
        // A browser whose session is unknown is never routed to an agent.
        if (con->hasSessionId && con->sessionId != IpcSessionLookup::kUnknownSession)
            agent = backEnd.resolve(backEnd.findConnection(con->sessionId));
        if (!agent) {
            LOG4CPLUS_WARN_FMT(m_logger, "No client for session: %u", con->sessionId);
            closeConnection(con);
            return;
        }
        const std::string& text = msg->get_payload();
        if (m_logger.isEnabledFor(log4cplus::TRACE_LOG_LEVEL))
            LOG4CPLUS_TRACE_FMT(m_logger, "Forward message '%s' to backend, session: %u",
                                Utf8Text::sanitize(redactAuthToken(text)).c_str(), con->sessionId);

        WireJson::Tree envelope;
        envelope.put("tag", std::to_string(con->connectionId));
        envelope.put("payload", text);
        websocketpp::lib::error_code ec = agent->send(WireJson::write(envelope), websocketpp::frame::opcode::text);
        if (ec)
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

std::string IpcFrontEnd::redactAuthToken(const std::string& message) {
    static const char* const kMask = "***";
    WireJson::Tree tree;
    if (!WireJson::read(message, tree)) {
        // Not JSON: nothing can be told apart, so a text that may hold a token is withheld.
        return message.find("authToken") == std::string::npos ? message : kMask;
    }
    auto token = tree.get_child_optional("params.authToken");
    if (!token)
        return message;
    token->data() = kMask;
    std::string text = WireJson::write(tree);
    if (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text;
}

} // namespace yul
