/*
 * Implements one relay endpoint's own accept loop and its guard against clients. listenOn binds to
 * loopback and starts acceptNext, which keeps one async_accept outstanding. Each success starts
 * the connection and queues the next accept. A failure other than cancellation waits on
 * m_acceptPause before trying again. onTcpAccepted looks up each new connection's session, counts
 * it in m_perSession against m_maxPerSession and arms a handshake deadline; release undoes the
 * count when the connection ends. sendBounded drops a connection whose unsent queue passes its
 * limit.
 */
#include "relay/ipcpeer.h"

#include "relay/ipcproxy.h"
#include "relay/socketio.h"

#include <log4cplus/loggingmacros.h>

namespace yul {

namespace {

// Why an accept failed. The library reports every system error alike, so ask
// the system whether the process or the machine is out of descriptors, which is
// what makes a listening socket fail.
std::string acceptFailureReason(const websocketpp::lib::error_code& ec) {
    // When cannotOpenSocket returns an empty reason, the library's own message is used instead.
    const std::string reason = SocketIo::cannotOpenSocket();
    return reason.empty() ? ec.message() : reason;
}

} // namespace

IpcPeer::IpcPeer(const char* name, IpcProxy& proxy, unsigned kind, boost::asio::io_service& loop,
                 const Deployment& settings, std::string exactOrigin, size_t maxConnectionsPerSession)
    : IpcServerBase<YulIpcProxy>(name, loop, settings, std::move(exactOrigin)),
      m_proxy(proxy),
      m_kind(kind),
      m_maxPerSession(maxConnectionsPerSession),
      m_acceptPause(loop) {
    // The pre-init handler runs once the TCP connection exists, so the session limit and the
    // handshake deadline apply before any handshake work.
    m_server.set_tcp_pre_init_handler([this](websocketpp::connection_hdl hdl) { onTcpAccepted(hdl); });
}

websocketpp::connection_hdl IpcPeer::findConnection(uint32_t key) const {
    auto it = m_connections.find(key);
    // A missing key yields a default-constructed handle, which callers see as expired.
    return it == m_connections.end() ? websocketpp::connection_hdl() : it->second;
}

IpcPeer::ConnectionPtr IpcPeer::resolve(websocketpp::connection_hdl hdl) {
    // An expired handle and a lookup error both give a null pointer, so callers need to test only
    // for null.
    if (hdl.expired())
        return ConnectionPtr();
    websocketpp::lib::error_code ec;
    ConnectionPtr con = m_server.get_con_from_hdl(hdl, ec);
    return ec ? ConnectionPtr() : con;
}

// If either endpoint query fails, for example because the client has already closed the socket,
// the result is kUnknownSession and the lookup is not asked.
uint32_t IpcPeer::sessionIdOfPeer(const ConnectionPtr& con) {
    boost::system::error_code ec;
    auto& socket = con->get_raw_socket();
    boost::asio::ip::tcp::endpoint self = socket.local_endpoint(ec);
    if (ec)
        return IpcSessionLookup::kUnknownSession;
    boost::asio::ip::tcp::endpoint peer = socket.remote_endpoint(ec);
    if (ec)
        return IpcSessionLookup::kUnknownSession;
    return m_proxy.sessionLookup().sessionOf(self, peer);
}

IpcPeer& IpcPeer::otherPeer() {
    // The kinds are 0 and 1, so XOR with 1 picks the other: kFrontEnd gives index 1 and kBackEnd
    // gives index 0. This requires both endpoints to exist already.
    return *m_proxy.peer(m_kind ^ 1u);
}

const IpcLimits& IpcPeer::limits() const {
    return m_proxy.limits();
}

bool IpcPeer::sameConnection(const websocketpp::connection_hdl& a, const websocketpp::connection_hdl& b) {
    // Handles are weak pointers. Two handles are the same connection when neither orders before
    // the other by owner, and this holds even after both have expired.
    return !a.owner_before(b) && !b.owner_before(a);
}

void IpcPeer::closeConnection(const ConnectionPtr& con, websocketpp::close::status::value code) {
    websocketpp::lib::error_code ec;
    // The error-code overload is used so that closing a connection that is already closing reports
    // into ec instead of throwing.
    con->close(code, "", ec);
}

bool IpcPeer::sendBounded(const ConnectionPtr& con, const std::string& text) {
    if (con->get_state() != websocketpp::session::state::open)
        return false;  // closing already; nothing more is queued
    // The agent endpoint (kBackEnd) uses maxAgentSendBuffer and the browsers' endpoint uses
    // maxSendBuffer.
    const size_t bound = m_kind == kBackEnd ? limits().maxAgentSendBuffer : limits().maxSendBuffer;
    const size_t waiting = con->get_buffered_amount();
    // Only a queue strictly above the bound drops the connection: with a bound of 1000, 1000
    // waiting bytes still send and 1001 drop.
    if (waiting > bound) {
        // A close frame would wait behind everything the peer does not read, so
        // the connection is dropped at once and its queue freed.
        LOG4CPLUS_WARN_FMT(m_logger, "Connection of session %u does not read: %llu bytes waiting, dropping it",
                           con->peerSession, static_cast<unsigned long long>(waiting));
        dropSocket(con);
        return false;
    }
    // send returns an error code, so an empty code (success) becomes true.
    return !con->send(text, websocketpp::frame::opcode::text);
}

bool IpcPeer::refuseBinary(const ConnectionPtr& con, const MessagePtr& msg) {
    // Any opcode other than text, binary included, is refused with close code 1003 (unsupported
    // data).
    if (msg->get_opcode() == websocketpp::frame::opcode::text)
        return false;
    LOG4CPLUS_WARN_FMT(m_logger, "Binary message of session %u refused", con->peerSession);
    closeConnection(con, websocketpp::close::status::unsupported_data);
    return true;
}

bool IpcPeer::listenOn(uint16_t port, websocketpp::lib::error_code& ec, std::string& error) {
    using boost::asio::ip::tcp;
    // Only loopback is bound, so only processes on the same machine can connect.
    const tcp::endpoint endpoint(boost::asio::ip::address_v4::loopback(), port);
    ec.clear();
    m_server.listen(endpoint, ec);
    if (ec) {
        // The library reports "Underlying Transport Error" for every cause; a
        // second bind tells the real one.
        boost::system::error_code bindError;
        // The probe repeats the library's steps on a fresh socket (open, reuse-address option,
        // prepareListener, bind) and stops at the first error; it closes when it leaves scope.
        tcp::acceptor probe(m_acceptPause.get_executor());
        probe.open(tcp::v4(), bindError);
        if (!bindError)
            probe.set_option(tcp::acceptor::reuse_address(SocketIo::reuseListeningAddress()), bindError);
        if (!bindError)
            bindError = SocketIo::prepareListener(probe.native_handle());
        if (!bindError)
            probe.bind(endpoint, bindError);
        // If every probe step succeeds, the library's own message is reported.
        error = "cannot listen on 127.0.0.1:" + std::to_string(port) + ": " +
                (bindError ? bindError.message() : ec.message());
        return false;
    }
    // Accepts are chained: each accepted connection queues the next one, so only one accept is
    // outstanding at a time.
    acceptNext();
    return true;
}

void IpcPeer::acceptNext() {
    // Once listening stops, the chain ends here, including when a backoff timer fires after a
    // stop.
    if (!m_server.is_listening())
        return;
    websocketpp::lib::error_code ec;
    ConnectionPtr con = m_server.get_connection();
    if (!con) {
        pauseAccepting("cannot create a connection");
        return;
    }
    m_server.async_accept(
        con, [this, con](const websocketpp::lib::error_code& acceptError) { onAccepted(con, acceptError); }, ec);
    if (ec) {
        con->terminate(ec);
        pauseAccepting(ec.message());
    }
}

void IpcPeer::onAccepted(const ConnectionPtr& con, const websocketpp::lib::error_code& ec) {
    if (ec) {
        con->terminate(ec);
        // A cancelled accept or a closed listener means the endpoint is stopping, so no retry is
        // scheduled.
        if (ec == websocketpp::error::operation_canceled || !m_server.is_listening())
            return;
        pauseAccepting(acceptFailureReason(ec));
        return;
    }
    con->start();
    acceptNext();
}

void IpcPeer::pauseAccepting(const std::string& reason) {
    // Retrying at once would spin: the failure lasts until connections end.
    const auto pause = limits().acceptBackoff;
    LOG4CPLUS_ERROR_FMT(m_logger, "Cannot accept connections (%s); pausing for %lld ms", reason.c_str(),
                        static_cast<long long>(pause.count()));
    m_acceptPause.expires_after(pause);
    m_acceptPause.async_wait([this](const boost::system::error_code& ec) {
        if (!ec)
            acceptNext();
    });
}

void IpcPeer::onTcpAccepted(websocketpp::connection_hdl hdl) {
    try {
        ConnectionPtr con = resolve(hdl);
        if (!con)
            return;
        con->peerSession = sessionIdOfPeer(con);
        // operator[] creates a zero count for a new session. All connections whose session is
        // unknown share the kUnknownSession entry and its limit. With a limit of 3 and three
        // connections already counted, the fourth finds open == 3 and is dropped.
        size_t& open = m_perSession[con->peerSession];
        if (open >= m_maxPerSession) {
            LOG4CPLUS_WARN_FMT(m_logger, "Too many connections of session %u (limit %llu), connection refused",
                               con->peerSession, static_cast<unsigned long long>(m_maxPerSession));
            // The count is zero here only when the limit is zero; erasing the entry keeps a
            // refused session from leaving an empty one behind.
            if (open == 0)
                m_perSession.erase(con->peerSession);
            dropSocket(con);
            return;
        }
        ++open;
        // counted tells release to decrement. A refused connection never sets it, so its end
        // leaves the count unchanged.
        con->counted = true;
        armDeadline(con, limits().handshakeTimeout);
    } catch (const std::exception& e) {
        LOG4CPLUS_ERROR_FMT(m_logger, "Accept handler failed: %s", e.what());
    }
}

void IpcPeer::armDeadline(const ConnectionPtr& con, std::chrono::milliseconds after) {
    // The timer is created once per connection and reused, so re-arming replaces the earlier
    // expiry.
    if (!con->deadline)
        con->deadline = std::make_shared<boost::asio::steady_timer>(m_acceptPause.get_executor());
    con->deadline->expires_after(after);
    // The handler captures a weak handle rather than the connection, so a pending timer does not
    // keep an ended connection alive; onDeadline resolves the handle again.
    websocketpp::connection_hdl hdl = con->get_handle();
    con->deadline->async_wait([this, hdl](const boost::system::error_code& ec) {
        if (!ec)
            onDeadline(hdl);
    });
}

void IpcPeer::cancelDeadline(const ConnectionPtr& con) {
    if (con->deadline)
        con->deadline->cancel();
}

void IpcPeer::onDeadline(websocketpp::connection_hdl hdl) {
    try {
        ConnectionPtr con = resolve(hdl);
        if (!con)
            return;
        // A connection still connecting has missed its handshake deadline and is dropped; an open
        // one goes to onOpenDeadline; a closing or closed one is left alone.
        if (con->get_state() == websocketpp::session::state::connecting) {
            LOG4CPLUS_WARN_FMT(m_logger, "Handshake of session %u not finished in %lld ms, connection dropped",
                               con->peerSession, static_cast<long long>(limits().handshakeTimeout.count()));
            dropSocket(con);
        } else if (con->get_state() == websocketpp::session::state::open) {
            onOpenDeadline(con);
        }
    } catch (const std::exception& e) {
        LOG4CPLUS_ERROR_FMT(m_logger, "Deadline handler failed: %s", e.what());
    }
}

void IpcPeer::onOpenDeadline(const ConnectionPtr&) {}

void IpcPeer::dropSocket(const ConnectionPtr& con) {
    // Closing the socket fails whatever the library is waiting for (TLS or the
    // HTTP request), and its failure path ends the connection.
    boost::system::error_code ec;
    con->get_raw_socket().close(ec);
}

void IpcPeer::release(const ConnectionPtr& con) {
    // The deadline is cancelled even for uncounted connections, so a refused connection leaves no
    // timer running.
    cancelDeadline(con);
    if (!con->counted)
        return;
    // Clearing the flag first means a second release of the same connection does not decrement
    // again. When a count reaches zero its entry is removed, so the map holds only sessions with
    // counted connections.
    con->counted = false;
    auto it = m_perSession.find(con->peerSession);
    if (it != m_perSession.end() && --it->second == 0)
        m_perSession.erase(it);
}

} // namespace yul
