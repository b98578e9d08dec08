#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/io_context.hpp>
#include <log4cplus/logger.h>

#include <functional>
#include <memory>
#include <string>

namespace yul {
namespace standin {

// Accepts connections on one loopback port and hands each to a new session, at most
// `maxConnections` at a time: a connection over the cap is closed at once. A
// session keeps its slot (the shared pointer it is given) while it lives.
class HttpListener : public std::enable_shared_from_this<HttpListener> {
public:
    using Slot = std::shared_ptr<void>;
    using SessionFactory = std::function<void(boost::asio::ip::tcp::socket&&, Slot)>;

    HttpListener(boost::asio::io_context& io, std::string name, std::size_t maxConnections,
                 SessionFactory factory);

    // Binds 127.0.0.1:`port` (0: any free port). False (logged) on failure.
    bool listen(unsigned short port);
    unsigned short port() const;
    void start();
    void stop();

private:
    void accept();

    log4cplus::Logger m_logger;
    boost::asio::io_context& m_io;
    boost::asio::ip::tcp::acceptor m_acceptor;
    std::string m_name;
    std::size_t m_maxConnections;
    SessionFactory m_factory;
    std::shared_ptr<std::size_t> m_open;
    bool m_refusing = false;
};

} // namespace standin
} // namespace yul
