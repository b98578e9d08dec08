/*
 * Serves the control port one HTTP request at a time per connection. start decides once whether
 * the peer may use the port, readRequest arms a fresh parser and an idle timer, and onRequest
 * turns read errors into a quiet end or a 4xx answer. answer routes by method and path to a
 * handler that reads or changes the shared StandinState, and send writes the reply and then either
 * reads the next request or shuts the socket. The shared_ptr captured in every completion handler
 * keeps the session alive until no handler is pending.
 */
#include "standin/controlsession.h"

#include "common/utf8text.h"
#include "common/wirejson.h"
#include "standin/jsonlist.h"
#include "standin/standinlimits.h"
#include "standin/standinstate.h"

#include <boost/asio/dispatch.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <log4cplus/loggingmacros.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace yul {
namespace standin {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using Clock = std::chrono::steady_clock;

namespace {

// The largest time-to-live a test may ask for: ten years.
constexpr std::int64_t kMaxTtlSeconds = 10ll * 365 * 24 * 3600;

// Builds the JSON object {"error": text} that every failure answer here carries as its body.
std::string error(const std::string& text)
{
    WireJson::Tree tree;
    tree.put("error", text);
    return WireJson::write(tree);
}

// True only when the field reads as an integer within low to high inclusive. A missing field also
// gives false, so callers test WireJson::has first when a field is optional.
bool readInt(const WireJson::Tree& tree, const std::string& name, std::int64_t low, std::int64_t high,
             std::int64_t& value)
{
    return WireJson::getInt(tree, name, value) && value >= low && value <= high;
}

// The optional details of a fault order, with the defaults of its action.
bool readFaultDetails(const WireJson::Tree& tree, FaultPlan::Fault& fault)
{
    const bool redirect = fault.action == FaultPlan::Action::Redirect;
    const bool drip = fault.action == FaultPlan::Action::Drip;
    // The defaults depend on the action. A redirect answers kRedirectStatus and anything else
    // answers 500. A drip pauses kDripIntervalMs between bytes and other actions wait 0. The
    // length is kOversizeLength whatever the action.
    std::int64_t status = redirect ? FaultPlan::kRedirectStatus : 500;
    std::int64_t delayMs = drip ? FaultPlan::kDripIntervalMs : 0;
    std::int64_t length = static_cast<std::int64_t>(FaultPlan::kOversizeLength);
    // A field that is present must fit the range of its action. For example,
    // {"action":"redirect","status":200} is refused because a redirect needs 300 to 399, and a
    // drip needs a delay of at least 1. One bad field rejects the whole order before any member of
    // fault is written.
    if ((WireJson::has(tree, "status") &&
         !readInt(tree, "status", redirect ? 300 : 200, redirect ? 399 : 599, status)) ||
        (WireJson::has(tree, "delayMs") && !readInt(tree, "delayMs", drip ? 1 : 0, 3600000, delayMs)) ||
        (WireJson::has(tree, "length") && !readInt(tree, "length", 1, 1ll << 62, length))) {
        return false;
    }
    // The ranges checked above keep these narrowing casts lossless. A status is at most 599 and a
    // delay at most 3600000, both within unsigned.
    fault.status = static_cast<unsigned>(status);
    fault.delayMs = static_cast<unsigned>(delayMs);
    fault.length = static_cast<std::uint64_t>(length);
    return true;
}

} // namespace

ControlSession::ControlSession(net::ip::tcp::socket&& socket, StandinState& state, HttpListener::Slot slot)
    : m_logger(log4cplus::Logger::getInstance("ControlSession")), m_stream(std::move(socket)), m_state(state),
      m_slot(std::move(slot))
{
}

void ControlSession::start()
{
    // Runs on the stream's executor. Trust is decided once from the connection's two endpoints and
    // reused for every request on it.
    net::dispatch(m_stream.get_executor(), [self = shared_from_this()] {
        auto& socket = self->m_stream.socket();
        boost::system::error_code e1, e2;
        self->m_trusted = self->m_state.trustedPeer(socket.local_endpoint(e1), socket.remote_endpoint(e2));
        self->readRequest();
    });
}

void ControlSession::readRequest()
{
    // A beast parser holds one message, so each request gets a new one with its own header and
    // body limits. m_buffer stays, because it may already hold bytes of a pipelined next request.
    m_parser.emplace();
    m_parser->header_limit(kMaxHeaderBytes);
    m_parser->body_limit(kMaxControlBodyBytes);
    // The timer covers the whole read. A client silent for kIdleTimeout gets a timeout, which
    // onRequest treats as a quiet end.
    m_stream.expires_after(kIdleTimeout);
    http::async_read(m_stream, m_buffer, *m_parser,
                     [self = shared_from_this()](boost::system::error_code ec, std::size_t) { self->onRequest(ec); });
}

void ControlSession::onRequest(boost::system::error_code ec)
{
    // A close, reset, idle timeout or cancelled read ends the session without an answer. Returning
    // leaves no pending handler, so the last shared_ptr reference goes.
    if (ec == http::error::end_of_stream || ec == net::error::eof || ec == beast::error::timeout ||
        ec == net::error::operation_aborted || ec == net::error::connection_reset) {
        return;
    }
    Response response;
    if (ec) {
        LOG4CPLUS_WARN_FMT(m_logger, "Refused a malformed control request: %s", ec.message().c_str());
        // A parse failure is answered and the connection is then closed, since the rest of the
        // byte stream can no longer be framed. An oversize body gives 413, oversize headers give
        // 431, and anything else gives 400.
        response = json(ec == http::error::body_limit ? 413 : ec == http::error::header_limit ? 431 : 400,
                        error("malformed request"));
        response.keep_alive(false);
        return send(std::move(response));
    }
    const Request& request = m_parser->get();
    // An exception from any handler becomes a 500, so the client still gets a reply on this
    // connection.
    try {
        response = answer(request);
    } catch (const std::exception& e) {
        LOG4CPLUS_ERROR_FMT(m_logger, "Control request failed: %s", e.what());
        response = json(500, error("internal error"));
    }
    // The connection is kept only when the client asked for it and the handler left keep-alive on;
    // the 407 and 403 answers turn it off.
    response.keep_alive(request.keep_alive() && response.keep_alive());
    send(std::move(response));
}

ControlSession::Response ControlSession::answer(const Request& request)
{
    std::string target(request.target());
    // A client that takes this port for its proxy asks for another host.
    if (request.method() == http::verb::connect || target.empty() || target[0] != '/') {
        LOG4CPLUS_INFO_FMT(m_logger, "Proxy request for %s answered 407", Utf8Text::sanitize(target).c_str());
        Response response = json(407, error("proxy authentication required"));
        response.set(http::field::proxy_authenticate, "Basic realm=\"tandrel-standin\"");
        response.keep_alive(false);
        return response;
    }
    // The proxy check runs before the trust check, so any peer gets the 407 challenge. An
    // untrusted peer gets 403 and its connection closes.
    if (!m_trusted) {
        Response response = json(403, error("the control interface serves only its own user"));
        response.keep_alive(false);
        return response;
    }
    // The query string is dropped before routing, so /control/stats?x=1 reaches the stats handler.
    target = target.substr(0, target.find('?'));
    http::verb method = request.method();
    const std::string attachments = "/control/attachments";
    if (target == attachments && method == http::verb::post) {
        return createAttachment(request.body());
    }
    // The comparison includes the slash, so /control/attachments/1001 passes the id "1001", while
    // /control/attachmentsX matches nothing.
    if (target.compare(0, attachments.size() + 1, attachments + "/") == 0 && method == http::verb::get) {
        return attachmentInfo(target.substr(attachments.size() + 1));
    }
    if (target == "/control/tokens" && method == http::verb::post) {
        return createToken(request.body());
    }
    if (target == "/control/requests" && (method == http::verb::get || method == http::verb::delete_)) {
        return requests(method == http::verb::delete_);
    }
    if (target == "/control/stats" && method == http::verb::get) {
        return events(false);
    }
    if (target == "/control/errors" && method == http::verb::get) {
        return events(true);
    }
    if (target == "/control/faults" && method == http::verb::post) {
        return addFault(request.body());
    }
    if (target == "/control/faults" && method == http::verb::delete_) {
        return clearFaults();
    }
    // Unknown paths, and known paths with another method, both get 404.
    return json(404, error("unknown control request"));
}

ControlSession::Response ControlSession::createAttachment(const std::string& body)
{
    WireJson::Tree tree;
    std::string name, content, file;
    // The name is checked before anything touches disk. A body that is too large or is not JSON is
    // answered like a missing name.
    if (!WireJson::read(body, tree, kMaxControlBodyBytes) || !WireJson::getText(tree, "name", name)) {
        return json(400, error("name required"));
    }
    if (!AttachmentStore::validName(name)) {
        return json(400, error("invalid name"));
    }
    // When both fields are given, file wins over content.
    bool fromFile = WireJson::getText(tree, "file", file);
    if (!fromFile && !WireJson::getText(tree, "content", content)) {
        return json(400, error("content or file required"));
    }
    std::unique_ptr<UploadFile> upload = UploadFile::create(m_state.attachments.incomingDir());
    if (!upload) {
        return json(500, error("cannot store the attachment"));
    }
    if (fromFile) {
        // The file is opened by this server process, so only absolute paths are accepted and none
        // is resolved against the working directory.
        if (file.empty() || file[0] != '/') {
            return json(400, error("file must be an absolute path"));
        }
        int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            LOG4CPLUS_WARN_FMT(m_logger, "Cannot open %s: %s", file.c_str(), std::strerror(errno));
            return json(400, error("cannot read the file"));
        }
        std::vector<char> buffer(kBodyChunkBytes);
        ssize_t n = 0;
        bool ok = true;
        // Copies in chunks of kBodyChunkBytes until read returns 0 at end of file. EINTR retries
        // the read. Any other read error, or a failed write, stops the copy with ok false.
        while (ok && (n = ::read(fd, buffer.data(), buffer.size())) != 0) {
            if (n < 0 && errno == EINTR) {
                continue;
            }
            ok = n > 0 && upload->write(buffer.data(), static_cast<std::size_t>(n));
        }
        ::close(fd);
        if (!ok) {
            return json(500, error("cannot copy the file"));
        }
    } else if (!upload->write(content.data(), content.size())) {
        return json(500, error("cannot store the attachment"));
    }
    std::string id;
    // The store turns the upload into version 1 and fills in the new id.
    if (!m_state.attachments.create(name, *upload, id)) {
        return json(500, error("cannot store the attachment"));
    }
    WireJson::Tree answer;
    answer.put("id", id);
    return json(200, WireJson::write(answer));
}

ControlSession::Response ControlSession::createToken(const std::string& body)
{
    WireJson::Tree tree;
    std::string attachment, user;
    std::int64_t ttl = 0;
    // ttlSeconds must lie between 0 and ten years, and leaving it out also gives 400. A token is
    // issued only for an attachment that exists, and an empty token from issue is answered 503.
    if (!WireJson::read(body, tree, kMaxEventBytes) || !WireJson::getText(tree, "attachment", attachment) ||
        !WireJson::getText(tree, "user", user) || !readInt(tree, "ttlSeconds", 0, kMaxTtlSeconds, ttl)) {
        return json(400, error("attachment, user and ttlSeconds required"));
    }
    if (!m_state.attachments.find(attachment)) {
        return json(404, error("unknown attachment"));
    }
    std::string token = m_state.tokens.issue(attachment, user, std::chrono::seconds(ttl), Clock::now());
    if (token.empty()) {
        return json(503, error("no token can be issued now"));
    }
    WireJson::Tree answer;
    answer.put("token", token);
    return json(200, WireJson::write(answer));
}

ControlSession::Response ControlSession::attachmentInfo(const std::string& id)
{
    const Attachment* attachment = m_state.attachments.find(id);
    if (!attachment) {
        return json(404, error("unknown attachment"));
    }
    // The holder is computed against the current time, so the answer reflects the lock as of this
    // request.
    std::string lockedBy = m_state.attachments.lockHolder(attachment->id, Clock::now());
    return json(200, JsonList::attachment(*attachment, lockedBy, JsonList::View::Control) + "\n");
}

ControlSession::Response ControlSession::requests(bool clear)
{
    if (clear) {
        // DELETE empties the journal; GET lists each record's endpoint, attachment, status and
        // length.
        m_state.journal.clear();
        return json(200, "{}\n");
    }
    std::vector<std::string> items;
    for (const auto& record : m_state.journal.records()) {
        WireJson::Tree item;
        item.put("endpoint", record->endpoint);
        item.put("attachment", record->attachment);
        item.put("status", record->status);
        item.put("length", record->length);
        items.push_back(JsonList::item(item));
    }
    return json(200, JsonList::objectWithList(WireJson::Tree(), "requests", items));
}

ControlSession::Response ControlSession::events(bool errors)
{
    std::vector<std::string> items;
    // The errors flag picks the recorder. Each stored body is passed through Utf8Text::sanitize
    // and then quoted as one list item.
    for (const std::string& body : (errors ? m_state.errors : m_state.stats).events()) {
        items.push_back(JsonList::quoted(Utf8Text::sanitize(body)));
    }
    return json(200, JsonList::objectWithList(WireJson::Tree(), "events", items));
}

ControlSession::Response ControlSession::addFault(const std::string& body)
{
    WireJson::Tree tree;
    std::string endpoint, action;
    std::int64_t count = 0;
    FaultPlan::Fault fault;
    // The endpoint must be one knownEndpoint accepts, count must be 1 to 1000000, and action must
    // be a name parseAction knows. The details are read only afterwards, because their defaults
    // and ranges depend on the action.
    if (!WireJson::read(body, tree, kMaxEventBytes) || !WireJson::getText(tree, "endpoint", endpoint) ||
        !FaultPlan::knownEndpoint(endpoint) || !readInt(tree, "count", 1, 1000000, count) ||
        !WireJson::getText(tree, "action", action) || !FaultPlan::parseAction(action, fault.action)) {
        return json(400, error("endpoint, count and action required"));
    }
    if (!readFaultDetails(tree, fault)) {
        return json(400, error("status must be 200 to 599 (300 to 399 for a redirect), delayMs 0 to 3600000 "
                               "(at least 1 for a drip), length 1 to 2^62"));
    }
    // The cast is lossless since count is at most 1000000.
    m_state.faults.add(endpoint, static_cast<unsigned>(count), fault);
    return json(200, "{}\n");
}

ControlSession::Response ControlSession::clearFaults()
{
    m_state.faults.clear();
    return json(200, "{}\n");
}

// Every answer is HTTP/1.1 with keep-alive on; callers that must close turn it off afterwards.
// prepare_payload sets Content-Length from the body assigned just before.
ControlSession::Response ControlSession::json(unsigned status, const std::string& text)
{
    Response response;
    response.version(11);
    response.result(status);
    response.set(http::field::server, "tandrel-standin");
    response.set(http::field::content_type, "application/json");
    response.body() = text;
    response.keep_alive(true);
    response.prepare_payload();
    return response;
}

void ControlSession::send(Response response)
{
    // async_write needs the message to outlive this call, so the response moves to the heap and
    // its shared_ptr rides in the handler.
    auto shared = std::make_shared<Response>(std::move(response));
    m_stream.expires_after(kPeerSilence);
    http::async_write(m_stream, *shared,
                      [self = shared_from_this(), shared](boost::system::error_code ec, std::size_t) {
                          // A write error, or a response without keep-alive, shuts both directions
                          // and closes the stream. Otherwise the same session reads its next
                          // request.
                          if (ec || !shared->keep_alive()) {
                              boost::system::error_code ignored;
                              self->m_stream.socket().shutdown(net::ip::tcp::socket::shutdown_both, ignored);
                              self->m_stream.close();
                              return;
                          }
                          self->readRequest();
                      });
}

} // namespace standin
} // namespace yul
