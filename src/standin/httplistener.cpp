#include "standin/httplistener.h"

#include <boost/asio/strand.hpp>
#include <log4cplus/loggingmacros.h>

namespace yul {
namespace standin {

namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {
// After a failed accept (out of descriptors, for example) the next one waits this
// long instead of failing again at once.
constexpr std::chrono::milliseconds kAcceptBackoff{200};
}

HttpListener::HttpListener(net::io_context& io, std::string name, std::size_t maxConnections,
                           std::size_t maxPerUser, UserOf userOf, SessionFactory factory)
    : m_logger(log4cplus::Logger::getInstance("HttpListener")), m_io(io), m_acceptor(io), m_backoff(io), m_name(std::move(name)),
      m_maxConnections(maxConnections), m_factory(std::move(factory)), m_maxPerUser(maxPerUser),
      m_userOf(std::move(userOf)), m_open(std::make_shared<Counts>())
{
}

bool HttpListener::listen(unsigned short port)
{
    boost::system::error_code ec;
    tcp::endpoint endpoint(net::ip::make_address("127.0.0.1"), port);
    m_acceptor.open(endpoint.protocol(), ec);
    if (!ec) {
        // reuse_address lets a restarted server bind while old connections still linger.
        m_acceptor.set_option(net::socket_base::reuse_address(true), ec);
    }
    if (!ec) {
        m_acceptor.bind(endpoint, ec);
    }
    if (!ec) {
        m_acceptor.listen(net::socket_base::max_listen_connections, ec);
    }
    // Each step runs only if the one before it succeeded, so ec holds the first failure.
    if (ec) {
        LOG4CPLUS_ERROR_FMT(m_logger, "The %s port %u cannot listen: %s", m_name.c_str(),
                            static_cast<unsigned>(port), ec.message().c_str());
        return false;
    }
    return true;
}

unsigned short HttpListener::port() const
{
    boost::system::error_code ec;
    // Gives 0 when the acceptor is not bound, since local_endpoint then returns a default
    // endpoint.
    return m_acceptor.local_endpoint(ec).port();
}

void HttpListener::start()
{
    accept();
}

void HttpListener::stop()
{
    boost::system::error_code ec;
    m_acceptor.close(ec);
    // Cancelling the backoff keeps a pending retry from arming a new accept.
    m_backoff.cancel();
}

void HttpListener::accept()
{
    auto self = shared_from_this();
    // Each accepted socket gets its own strand, so the handlers of one session never run
    // concurrently.
    m_acceptor.async_accept(net::make_strand(m_io), [self](boost::system::error_code ec, tcp::socket socket) {
        // Checking is_open also catches a stop that came after an accept had already completed.
        if (ec == net::error::operation_aborted || !self->m_acceptor.is_open()) {
            return;
        }
        if (ec) {
            LOG4CPLUS_WARN_FMT(self->m_logger, "Accept on the %s port failed: %s", self->m_name.c_str(),
                               ec.message().c_str());
            // A failed accept is retried after kAcceptBackoff, and only if stop has not closed the
            // acceptor meanwhile.
            self->m_backoff.expires_after(kAcceptBackoff);
            self->m_backoff.async_wait([self](boost::system::error_code e) {
                if (!e && self->m_acceptor.is_open()) {
                    self->accept();
                }
            });
            return;
        }
        self->admit(std::move(socket));
        // The next accept is armed whether this connection was admitted or refused.
        self->accept();
    });
}

void HttpListener::admit(tcp::socket socket)
{
    boost::system::error_code e1, e2;
    std::uint32_t user = m_userOf(socket.local_endpoint(e1), socket.remote_endpoint(e2));
    // operator[] inserts a zero count for a new user; the refusal path erases it again, so refused
    // connections leave no entry.
    std::size_t& ofUser = m_open->perUser[user];
    // For example, with maxConnections 64 and maxPerUser 8, a user's ninth connection is refused
    // even when the total is only 10.
    if (m_open->total >= m_maxConnections || ofUser >= m_maxPerUser) {
        // Logged once per burst, not per refused connection.
        if (!m_refusing) {
            LOG4CPLUS_WARN_FMT(m_logger, "The %s port has %zu connections, %zu of user %u; refusing more",
                               m_name.c_str(), m_open->total, ofUser, static_cast<unsigned>(user));
            m_refusing = true;
        }
        if (ofUser == 0) {
            m_open->perUser.erase(user);
        }
        socket.close(e1);
        return;
    }
    // An admitted connection ends the burst, so the next refusal is logged again.
    m_refusing = false;
    ++m_open->total;
    ++ofUser;
    std::shared_ptr<Counts> open = m_open;
    // The deleter undoes both increments through its own reference to Counts. A user's entry is
    // removed when that user's count reaches zero.
    Slot slot(static_cast<void*>(nullptr), [open, user](void*) {
        --open->total;
        if (--open->perUser[user] == 0) {
            open->perUser.erase(user);
        }
    });
    // A factory that throws is logged, and the listener keeps accepting.
    try {
        m_factory(std::move(socket), std::move(slot));
    } catch (const std::exception& e) {
        LOG4CPLUS_ERROR_FMT(m_logger, "A %s connection could not start: %s", m_name.c_str(), e.what());
    }
}

} // namespace standin
} // namespace yul
