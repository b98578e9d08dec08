#pragma once

#include "standin/httplistener.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/optional.hpp>
#include <log4cplus/logger.h>

#include <memory>
#include <string>

namespace yul {
namespace standin {

class StandinState;

// One connection of the control port (plain HTTP on loopback, JSON in and out):
// tests and the demo create attachments and tokens, read versions, requests and
// recorded events, and order faults. Only programs of this server's own user (or
// root) are served. A proxy request (CONNECT, or an absolute URL) is answered
// 407, so that the port can stand in for a proxy that wants credentials.
class ControlSession : public std::enable_shared_from_this<ControlSession> {
public:
    ControlSession(boost::asio::ip::tcp::socket&& socket, StandinState& state, HttpListener::Slot slot);
    void start();

    using Request = boost::beast::http::request<boost::beast::http::string_body>;
    using Response = boost::beast::http::response<boost::beast::http::string_body>;

private:
    void readRequest();
    void onRequest(boost::system::error_code ec);
    Response answer(const Request& request);
    Response createAttachment(const std::string& body);
    Response createToken(const std::string& body);
    Response attachmentInfo(const std::string& id);
    Response requests(bool clear);
    Response events(bool errors);
    Response addFault(const std::string& body);
    Response clearFaults();
    void send(Response response);

    static Response json(unsigned status, const std::string& text);

    log4cplus::Logger m_logger;
    boost::beast::tcp_stream m_stream;
    StandinState& m_state;
    HttpListener::Slot m_slot;
    boost::beast::flat_buffer m_buffer;
    boost::optional<boost::beast::http::request_parser<boost::beast::http::string_body>> m_parser;
    bool m_trusted = false;
};

} // namespace standin
} // namespace yul
