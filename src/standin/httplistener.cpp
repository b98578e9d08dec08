#include "standin/httplistener.h"

#include <boost/asio/strand.hpp>
#include <log4cplus/loggingmacros.h>

namespace yul {
namespace standin {

namespace net = boost::asio;
using tcp = net::ip::tcp;

HttpListener::HttpListener(net::io_context& io, std::string name, std::size_t maxConnections,
                           SessionFactory factory)
    : m_logger(log4cplus::Logger::getInstance("HttpListener")), m_io(io), m_acceptor(io), m_name(std::move(name)),
      m_maxConnections(maxConnections), m_factory(std::move(factory)), m_open(std::make_shared<std::size_t>(0))
{
}

bool HttpListener::listen(unsigned short port)
{
    boost::system::error_code ec;
    tcp::endpoint endpoint(net::ip::make_address("127.0.0.1"), port);
    m_acceptor.open(endpoint.protocol(), ec);
    if (!ec) {
        m_acceptor.set_option(net::socket_base::reuse_address(true), ec);
    }
    if (!ec) {
        m_acceptor.bind(endpoint, ec);
    }
    if (!ec) {
        m_acceptor.listen(net::socket_base::max_listen_connections, ec);
    }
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
}

void HttpListener::accept()
{
    auto self = shared_from_this();
    m_acceptor.async_accept(net::make_strand(m_io), [self](boost::system::error_code ec, tcp::socket socket) {
        if (ec == net::error::operation_aborted || !self->m_acceptor.is_open()) {
            return;
        }
        if (ec) {
            LOG4CPLUS_WARN_FMT(self->m_logger, "Accept on the %s port failed: %s", self->m_name.c_str(),
                               ec.message().c_str());
        } else if (*self->m_open >= self->m_maxConnections) {
            // Logged once per burst, not per refused connection.
            if (!self->m_refusing) {
                LOG4CPLUS_WARN_FMT(self->m_logger, "The %s port has %zu connections; refusing more",
                                   self->m_name.c_str(), *self->m_open);
                self->m_refusing = true;
            }
            socket.close(ec);
        } else {
            self->m_refusing = false;
            ++*self->m_open;
            std::shared_ptr<std::size_t> open = self->m_open;
            Slot slot(static_cast<void*>(nullptr), [open](void*) { --*open; });
            try {
                self->m_factory(std::move(socket), std::move(slot));
            } catch (const std::exception& e) {
                LOG4CPLUS_ERROR_FMT(self->m_logger, "A %s connection could not start: %s", self->m_name.c_str(),
                                    e.what());
            }
        }
        self->accept();
    });
}

} // namespace standin
} // namespace yul
