#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <log4cplus/logger.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace yul {
namespace standin {

// Accepts connections on one loopback port and hands each to a new session, at most
// `maxConnections` at a time and `maxPerUser` for the local user that owns the
// client's end: a connection over a cap is closed at once. A session keeps its slot
// (the shared pointer it is given) while it lives.
class HttpListener : public std::enable_shared_from_this<HttpListener> {
public:
    using Slot = std::shared_ptr<void>;
    using SessionFactory = std::function<void(boost::asio::ip::tcp::socket&&, Slot)>;
    // The uid owning the client's end of a connection (self, peer).
    using UserOf = std::function<std::uint32_t(const boost::asio::ip::tcp::endpoint&,
                                               const boost::asio::ip::tcp::endpoint&)>;

    HttpListener(boost::asio::io_context& io, std::string name, std::size_t maxConnections, std::size_t maxPerUser,
                 UserOf userOf, SessionFactory factory);

    // Binds 127.0.0.1:`port` (0: any free port). False (logged) on failure.
    bool listen(unsigned short port);
    unsigned short port() const;
    void start();
    void stop();

private:
    void accept();
    void admit(boost::asio::ip::tcp::socket socket);

    log4cplus::Logger m_logger;
    boost::asio::io_context& m_io;
    boost::asio::ip::tcp::acceptor m_acceptor;
    boost::asio::steady_timer m_backoff;
    std::string m_name;
    std::size_t m_maxConnections;
    SessionFactory m_factory;
    std::size_t m_maxPerUser;
    UserOf m_userOf;
    // Open connections in all and per user; shared with the slots, which may outlive
    // the listener.
    struct Counts {
        std::size_t total = 0;
        std::map<std::uint32_t, std::size_t> perUser;
    };
    std::shared_ptr<Counts> m_open;
    bool m_refusing = false;
};

} // namespace standin
} // namespace yul
