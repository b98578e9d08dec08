/*
 * Serves one TLS connection. After the handshake it reads a request header and routes it either to
 * the token API (download, upload, lock, unlock, stat, store) or to the demo page. It then decides
 * any refusal and where the body goes: discarded, kept as text, or written to an upload file. The
 * body is read in m_chunk-sized pieces, and the answer may be replaced or altered by a fault plan.
 * A reply goes out as a header followed by text, file chunks read with pread, single dripped
 * bytes, or filler. Afterwards the connection reads the next request, shuts TLS down, or lingers.
 * readHeader resets all per-request state, and every asynchronous handler captures a shared
 * pointer, so the session lives while any operation is pending.
 */
#include "standin/servicesession.h"

#include "common/utf8text.h"
#include "common/wirejson.h"
#include "standin/jsonlist.h"
#include "standin/pagetext.h"
#include "standin/standinlimits.h"
#include "standin/standinstate.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/stream_traits.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/filesystem/operations.hpp>
#include <log4cplus/loggingmacros.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace yul {
namespace standin {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
namespace ssl = net::ssl;
namespace fs = boost::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

const char* const kUiPrefix = "/ui/doceditor_";
// Room made in the read buffer before a body is read. Beast reads at most the
// buffer's free capacity at a time, and a buffer sized for the header alone
// (about 1 KB) took a TLS record in thirty-odd reads, each a trip through the
// event loop; with this much room one read takes a whole record.
constexpr std::size_t kBodyReadBytes = 64 * 1024;

// Any Beast HTTP error code shares one category, so comparing category addresses separates parser
// errors from socket, TLS or timeout errors.
bool isHttpError(const boost::system::error_code& ec)
{
    return &ec.category() == &http::make_error_code(http::error::bad_method).category();
}

// An absent field and an empty field both come back as an empty string, and callers treat them the
// same.
template <class Name>
std::string fieldText(const http::fields& fields, Name name)
{
    auto it = fields.find(name);
    return it == fields.end() ? std::string() : std::string(it->value());
}

// Base URL host → domain code, as the page must name it in openDocument.
std::string domainOf(const std::string& hostField)
{
    // Strips the port first; without a colon, find gives npos and the whole field is kept.
    // "eu.host:8443" gives "eu". Any host without one of the two prefixes, including an empty one,
    // gives "us".
    std::string host = hostField.substr(0, hostField.find(':'));
    if (host.compare(0, 4, "us2.") == 0) {
        return "us2";
    }
    if (host.compare(0, 3, "eu.") == 0) {
        return "eu";
    }
    return "us";
}

} // namespace

// m_slot is held for the session's whole life, so the listener counts this connection until the
// session is destroyed. m_chunk is the one scratch buffer used for body reads, file chunks, drip
// bytes, filler and draining.
ServiceSession::ServiceSession(net::ip::tcp::socket&& socket, ssl::context& tls, StandinState& state,
                               HttpListener::Slot slot)
    : m_logger(log4cplus::Logger::getInstance("ServiceSession")), m_stream(std::move(socket), tls), m_state(state),
      m_slot(std::move(slot)), m_chunk(kBodyChunkBytes), m_timer(m_stream.get_executor())
{
}

void ServiceSession::start()
{
    // Runs on the stream's executor. The deadline on the TCP layer closes the socket if the
    // handshake does not finish in kHandshakeTimeout, so the handshake then fails.
    net::dispatch(m_stream.get_executor(), [self = shared_from_this()] {
        beast::get_lowest_layer(self->m_stream).expires_after(kHandshakeTimeout);
        self->m_stream.async_handshake(ssl::stream_base::server,
                                       [self](boost::system::error_code ec) { self->onHandshake(ec); });
    });
}

void ServiceSession::onHandshake(boost::system::error_code ec)
{
    // Nothing further is queued on failure, so no pending operation keeps the session alive.
    if (ec) {
        LOG4CPLUS_DEBUG_FMT(m_logger, "TLS handshake failed: %s", ec.message().c_str());
        return;
    }
    readHeader();
}

// A kept-alive connection reuses this session, so every per-request field is reset here.
// m_peerTrusted is deliberately left alone, which means peer trust is decided once per connection.
// A fresh parser is needed for each message. Its body limit makes a declared Content-Length above
// kMaxUploadBytes fail already at header time with body_limit. m_buffer is not cleared, so bytes
// of a pipelined next request stay available.
void ServiceSession::readHeader()
{
    m_route = Route::Unknown;
    m_target.clear();
    m_token.clear();
    m_attachment.clear();
    m_user.clear();
    m_tokenValid = false;
    m_record.reset();
    m_hasFault = false;
    m_refusal = 0;
    m_sink = Sink::Discard;
    m_bodyLimit = 0;
    m_bodyBytes = 0;
    m_bodyText.clear();
    m_upload.reset();
    m_bodyFailed = false;
    m_parser.emplace();
    m_parser->header_limit(kMaxHeaderBytes);
    m_parser->body_limit(kMaxUploadBytes);
    beast::get_lowest_layer(m_stream).expires_after(kIdleTimeout);
    http::async_read_header(m_stream, m_buffer, *m_parser,
                            [self = shared_from_this()](boost::system::error_code ec, std::size_t) {
                                self->onHeader(ec);
                            });
}

void ServiceSession::onHeader(boost::system::error_code ec)
{
    // Both limit errors belong to the HTTP category too, so they must be tested before the generic
    // malformed-request branch.
    if (ec == http::error::header_limit) {
        LOG4CPLUS_WARN(m_logger, "Refused a request whose header is too large");
        return refuse(431, "Request header fields too large\n");
    }
    if (ec == http::error::body_limit) {
        LOG4CPLUS_WARN(m_logger, "Refused a request whose body is too large");
        return refuse(413, "Request body too large\n");
    }
    // end_of_stream and partial_message are HTTP errors as well, but they mean the peer closed the
    // connection, so they fall through to drop instead of getting a 400.
    if (ec && isHttpError(ec) && ec != http::error::end_of_stream && ec != http::error::partial_message) {
        LOG4CPLUS_WARN_FMT(m_logger, "Refused a malformed request: %s", ec.message().c_str());
        return refuse(400, "Malformed request\n");
    }
    if (ec) {
        // The peer went away or stayed silent between requests.
        return drop();
    }
    const auto& request = m_parser->get();
    m_keepAlive = request.keep_alive();
    std::string target(request.target());
    // Routing ignores the query: "/page/attachments?x=1" is matched as "/page/attachments".
    m_target = target.substr(0, target.find('?'));
    m_route = routeOf(m_target);
    LOG4CPLUS_DEBUG_FMT(m_logger, "%s %s", std::string(request.method_string()).c_str(),
                        Utf8Text::sanitize(m_target).c_str());
    switch (m_route) {
    case Route::Download: return beginApi("download");
    case Route::Upload: return beginApi("upload");
    case Route::Lock: return beginApi("lock");
    case Route::Unlock: return beginApi("unlock");
    case Route::Stat: return beginApi("stat");
    case Route::Store: return beginApi("store");
    // Unknown targets also go to beginPage, which refuses them with 404. Only API routes get a
    // journal record.
    default: return beginPage();
    }
}

ServiceSession::Route ServiceSession::routeOf(const std::string& target) const
{
    // A target under this prefix with any other name is Unknown. It is never matched against the
    // page routes below.
    if (target.compare(0, std::strlen(kUiPrefix), kUiPrefix) == 0) {
        std::string name = target.substr(std::strlen(kUiPrefix));
        if (name == "download_attachment") return Route::Download;
        if (name == "upload_attachment") return Route::Upload;
        if (name == "lock_attachment") return Route::Lock;
        if (name == "unlock_attachment") return Route::Unlock;
        return Route::Unknown;
    }
    if (target == "/stat/documenteditor_win") {
        return Route::Stat;
    }
    // /api/<project>/store/ of the error-collection protocol.
    const std::string api = "/api/", store = "/store/";
    // The strict size test excludes an empty project. "/api//store/" is not a store target and
    // ends up Unknown.
    if (target.size() > api.size() + store.size() && target.compare(0, api.size(), api) == 0 &&
        target.compare(target.size() - store.size(), store.size(), store) == 0) {
        std::string project = target.substr(api.size(), target.size() - api.size() - store.size());
        // Example: "/api/42/store/" gives project "42" and Route::Store. A project longer than 64
        // characters, or one containing '.', '/' or other punctuation besides '-' and '_', makes
        // the route Unknown.
        bool plain = project.size() <= 64;
        for (char c : project) {
            plain = plain && (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_');
        }
        return plain ? Route::Store : Route::Unknown;
    }
    if (target == "/page/attachments") {
        // Reads the parsed method, so routeOf may only run once the header is in.
        return m_parser->get().method() == http::verb::post ? Route::PageAdd : Route::PageList;
    }
    const std::string page = "/page/attachments/", edit = "/edit";
    // Whatever lies between the prefix and "/edit" is taken as the attachment id by pageEdit.
    if (target.size() > page.size() + edit.size() && target.compare(0, page.size(), page) == 0 &&
        target.compare(target.size() - edit.size(), edit.size(), edit) == 0) {
        return Route::PageEdit;
    }
    if (!PageText::pageFile(target).empty()) {
        return Route::Page;
    }
    return Route::Unknown;
}

// Returns false only when the Authorization field does not use the token scheme; the caller turns
// that into 401. The scheme is matched case-insensitively. "Token abc" gives token "abc". "token"
// and "token " give an empty token, which is still looked up. "tokenx" is rejected. An unknown or
// expired token returns true with m_refusal set to 404.
bool ServiceSession::tokenGrant()
{
    std::string authorization = fieldText(m_parser->get(), http::field::authorization);
    if (authorization.size() < 5 || !beast::iequals(authorization.substr(0, 5), "token") ||
        (authorization.size() > 5 && authorization[5] != ' ')) {
        return false;
    }
    m_token = authorization.size() > 6 ? authorization.substr(6) : std::string();
    TokenRegistry::Grant grant;
    if (!m_state.tokens.find(m_token, Clock::now(), grant)) {
        m_refusal = 404;
        return true;
    }
    m_tokenValid = true;
    m_attachment = grant.attachment;
    m_user = grant.user;
    m_tokenExpires = grant.expires;
    return true;
}

void ServiceSession::beginApi(const char* endpoint)
{
    const auto& request = m_parser->get();
    // The record is added before any check, so refused requests are journaled too. The fault for
    // this endpoint is consumed here, whatever the answer turns out to be.
    m_record = m_state.journal.add(endpoint);
    m_hasFault = m_state.faults.take(endpoint, m_fault);
    // A delay fault still lets the normal answer run after the wait, so its request is processed
    // like any other.
    bool faultReplaces = m_hasFault && m_fault.action != FaultPlan::Action::Delay;
    bool attachmentApi = m_route != Route::Stat && m_route != Route::Store;
    // Refusals only set m_refusal: the body is still read and discarded so that the connection can
    // carry the next request. A missing upload length is the one case refused at once. A non-POST
    // request skips the token check.
    if (request.method() != http::verb::post) {
        m_refusal = 405;
    } else if (m_route == Route::Upload && !m_parser->content_length()) {
        LOG4CPLUS_WARN(m_logger, "Refused an upload without a body length");
        return refuse(411, "Length required\n");
    } else if (attachmentApi) {
        if (!tokenGrant()) {
            m_refusal = 401;
        } else if (m_tokenValid) {
            m_record->attachment = m_attachment;
        } else {
            LOG4CPLUS_INFO_FMT(m_logger, "%s request with an unknown or expired token", endpoint);
        }
    }
    Sink sink = Sink::Discard;
    // Discarded bodies are capped at kMaxEventBytes as well, so an API request cannot push a large
    // body through a refusal.
    std::uint64_t limit = kMaxEventBytes;
    if (m_route == Route::Upload) {
        limit = kMaxUploadBytes;
        if (!m_refusal && !faultReplaces) {
            // Checked before any bytes are stored, so an upload to an attachment that someone else
            // has locked is refused without writing a file. upload() checks again after the body
            // arrives.
            if (m_state.attachments.heldByOther(m_attachment, m_token, Clock::now())) {
                m_refusal = 409;
            } else if ((m_upload = UploadFile::create(m_state.attachments.incomingDir()))) {
                sink = Sink::File;
            } else {
                m_refusal = 500;
            }
        }
    } else if (!attachmentApi && !m_refusal && !faultReplaces) {
        // Only stat and store bodies are kept as text, and only when no refusal or replacing fault
        // will discard them anyway.
        sink = Sink::Text;
    }
    if (acceptBody(sink, limit)) {
        continueThenReadBody();
    }
}

void ServiceSession::beginPage()
{
    const auto& request = m_parser->get();
    http::verb method = request.method();
    Sink sink = Sink::Discard;
    std::uint64_t limit = kMaxEventBytes;
    bool post = m_route == Route::PageAdd || m_route == Route::PageEdit;
    bool pageRequest = post || m_route == Route::PageList;
    if (m_route == Route::Unknown) {
        m_refusal = 404;
    } else if (post != (method == http::verb::post) || (!post && method != http::verb::get)) {
        m_refusal = 405;
    } else if (pageRequest) {
        // m_peerTrusted starts at -1 for "not yet known" and is computed once per connection.
        // Static page files are not pageRequest, so they skip this check entirely.
        if (m_peerTrusted < 0) {
            auto& socket = beast::get_lowest_layer(m_stream).socket();
            boost::system::error_code e1, e2;
            m_peerTrusted = m_state.trustedPeer(socket.local_endpoint(e1), socket.remote_endpoint(e2)) ? 1 : 0;
        }
        std::string origin = fieldText(request, http::field::origin);
        std::string contentType = fieldText(request, http::field::content_type);
        if (!m_peerTrusted) {
            m_refusal = 403;
        } else if (post && !origin.empty() && origin != "https://" + fieldText(request, http::field::host)) {
            // Another site's page may not add files or take tokens.
            LOG4CPLUS_WARN_FMT(m_logger, "Refused a page request from the origin %s",
                               Utf8Text::sanitize(origin).c_str());
            m_refusal = 403;
        } else if (m_route == Route::PageAdd) {
            // A type no cross-site form can send without the browser asking first.
            if (contentType != "application/octet-stream") {
                m_refusal = 415;
            } else if (!m_parser->content_length()) {
                return refuse(411, "Length required\n");
            } else if ((m_upload = UploadFile::create(m_state.attachments.incomingDir()))) {
                sink = Sink::File;
                limit = kMaxUploadBytes;
            } else {
                m_refusal = 500;
            }
        } else if (m_route == Route::PageEdit) {
            // A prefix match, so "application/json; charset=utf-8" is accepted.
            if (contentType.compare(0, 16, "application/json") != 0) {
                m_refusal = 415;
            } else {
                sink = Sink::Text;
            }
        }
    }
    if (acceptBody(sink, limit)) {
        continueThenReadBody();
    }
}

bool ServiceSession::acceptBody(Sink sink, std::uint64_t limit)
{
    // The sink and limit are stored for onBody. onBody enforces the limit on bytes actually
    // received, which also covers chunked bodies that declare no length.
    m_sink = sink;
    m_bodyLimit = limit;
    auto length = m_parser->content_length();
    // Returns false after the refusal has already been sent, so callers must not read the body.
    if (length && *length > limit) {
        LOG4CPLUS_WARN_FMT(m_logger, "Refused a body of %llu bytes for %s", static_cast<unsigned long long>(*length),
                           Utf8Text::sanitize(m_target).c_str());
        refuse(413, "Request body too large\n");
        return false;
    }
    return true;
}

void ServiceSession::continueThenReadBody()
{
    static const std::string kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
    std::string expect = fieldText(m_parser->get(), http::field::expect);
    // 100 Continue is sent only when a body is still expected and the client asked for it. A
    // refused request that is not oversized also gets it, and its body is then read and discarded.
    if (m_parser->is_done() || !beast::iequals(expect, "100-continue")) {
        return readBody();
    }
    beast::get_lowest_layer(m_stream).expires_after(kPeerSilence);
    net::async_write(m_stream, net::buffer(kContinue),
                     [self = shared_from_this()](boost::system::error_code ec, std::size_t) {
                         if (ec) {
                             return self->drop();
                         }
                         self->readBody();
                     });
}

void ServiceSession::readBody()
{
    // A request without a body, or one whose body the header read already completed, is answered
    // straight away.
    if (m_parser->is_done()) {
        return onRequestRead();
    }
    m_buffer.reserve(kBodyReadBytes);
    auto& body = m_parser->get().body();
    // The buffer body writes into m_chunk. When the chunk is full the parser stops with
    // need_buffer, and onBody empties it and calls back here with the pointers reset.
    body.data = m_chunk.data();
    body.size = m_chunk.size();
    beast::get_lowest_layer(m_stream).expires_after(kPeerSilence);
    http::async_read(m_stream, m_buffer, *m_parser,
                     [self = shared_from_this()](boost::system::error_code ec, std::size_t) { self->onBody(ec); });
}

void ServiceSession::onBody(boost::system::error_code ec)
{
    // need_buffer only means m_chunk is full, so it is handled like success.
    if (ec == http::error::need_buffer) {
        ec = {};
    }
    // The parser reduces body.size by the bytes it wrote. Example: with 100 bytes of room left,
    // got is the chunk size minus 100.
    std::size_t got = m_chunk.size() - m_parser->get().body().size;
    m_bodyBytes += got;
    if (m_record) {
        m_record->length = m_bodyBytes;
    }
    // Catches bodies that grow past the limit without declaring it; any partly written upload file
    // is dropped.
    if (m_bodyBytes > m_bodyLimit) {
        m_upload.reset();
        return refuse(413, "Request body too large\n");
    }
    if (m_sink == Sink::Text) {
        m_bodyText.append(m_chunk.data(), got);
    } else if (m_sink == Sink::File && m_upload && !m_upload->write(m_chunk.data(), got)) {
        // The rest is read and dropped, then the failure is answered.
        m_bodyFailed = true;
        m_upload.reset();
    }
    if (ec) {
        // The body was cut short: what arrived is dropped, stored versions stay.
        LOG4CPLUS_WARN_FMT(m_logger, "The body of %s ended after %llu bytes: %s",
                           Utf8Text::sanitize(m_target).c_str(), static_cast<unsigned long long>(m_bodyBytes),
                           ec.message().c_str());
        m_upload.reset();
        // A malformed body encoding gets a 400. A peer that closed mid-body, a timeout or a socket
        // error only closes the connection.
        if (isHttpError(ec) && ec != http::error::partial_message) {
            return refuse(400, "Malformed request body\n");
        }
        return drop();
    }
    readBody();
}

void ServiceSession::onRequestRead()
{
    // Only API requests have a journal record, so it tells the two kinds apart. A fault is applied
    // before any refusal, so a status fault replaces a 401, 404 or 405.
    bool api = m_record != nullptr;
    if (api && m_hasFault) {
        return applyFault();
    }
    if (api) {
        return answerApi();
    }
    answerPage();
}

void ServiceSession::applyFault()
{
    const char* endpoint = m_record->endpoint.c_str();
    // Close and Stall leave the record's status at 0 because no answer is sent; every other action
    // records the status it sends.
    switch (m_fault.action) {
    case FaultPlan::Action::Status:
        LOG4CPLUS_INFO_FMT(m_logger, "Fault: answering %s with %u", endpoint, m_fault.status);
        m_record->status = m_fault.status;
        return send(textReply(m_fault.status, "Fault ordered by the control interface\n"));
    case FaultPlan::Action::Delay:
        LOG4CPLUS_INFO_FMT(m_logger, "Fault: answering %s after %u ms", endpoint, m_fault.delayMs);
        m_timer.expires_after(std::chrono::milliseconds(m_fault.delayMs));
        // When the timer is cancelled, nothing is answered and no further operation keeps the
        // session.
        m_timer.async_wait([self = shared_from_this()](boost::system::error_code ec) {
            if (!ec) {
                self->answerApi();
            }
        });
        return;
    case FaultPlan::Action::Close:
        LOG4CPLUS_INFO_FMT(m_logger, "Fault: dropping the %s connection", endpoint);
        return drop();
    case FaultPlan::Action::Stall:
        LOG4CPLUS_INFO_FMT(m_logger, "Fault: stalling the %s request", endpoint);
        return stall();
    case FaultPlan::Action::Redirect:
        LOG4CPLUS_INFO_FMT(m_logger, "Fault: redirecting %s with %u", endpoint, m_fault.status);
        m_record->status = m_fault.status;
        return send(redirectReply());
    case FaultPlan::Action::Drip:
        LOG4CPLUS_INFO_FMT(m_logger, "Fault: answering %s one byte every %u ms", endpoint, m_fault.delayMs);
        // The ordinary answer, refusals included, is built and then sent one byte at a time.
        return answerApi(m_fault.delayMs);
    case FaultPlan::Action::Endless:
        LOG4CPLUS_INFO_FMT(m_logger, "Fault: answering %s with a body without end", endpoint);
        m_record->status = 200;
        return send(fillerReply(boost::none));
    case FaultPlan::Action::Oversize:
        LOG4CPLUS_INFO_FMT(m_logger, "Fault: answering %s with a declared length of %llu bytes", endpoint,
                           static_cast<unsigned long long>(m_fault.length));
        m_record->status = 200;
        return send(fillerReply(m_fault.length));
    }
}

ServiceSession::Reply ServiceSession::redirectReply() const
{
    // The status comes from the fault plan and the body is an HTML page, with Location pointing to
    // /login.
    Reply reply = textReply(m_fault.status, "<!DOCTYPE html>\n<title>Moved</title>\n<p>Sign in again.</p>\n");
    reply.contentType = "text/html; charset=utf-8";
    reply.fields.emplace_back("Location", "/login");
    return reply;
}

ServiceSession::Reply ServiceSession::fillerReply(boost::optional<std::uint64_t> declaredLength)
{
    Reply reply;
    reply.contentType = "application/octet-stream";
    reply.filler = true;
    // Without a declared length the body is chunked and never properly ends. With one,
    // Content-Length states it whatever is actually sent. close is set because either way the
    // connection cannot be reused.
    reply.declaredLength = declaredLength;
    reply.close = true;
    return reply;
}

void ServiceSession::answerApi(unsigned dripMs)
{
    Reply reply;
    // Only a missing token scheme gets the WWW-Authenticate challenge; 404 names the token as
    // unknown or expired.
    if (m_refusal == 401) {
        reply = textReply(401, "Authorization with a token required\n");
        reply.fields.emplace_back("WWW-Authenticate", "token");
    } else if (m_refusal) {
        reply = textReply(m_refusal, m_refusal == 404 ? "Unknown or expired token\n" : "Refused\n");
    } else {
        switch (m_route) {
        case Route::Download: reply = download(); break;
        case Route::Upload: reply = upload(); break;
        case Route::Lock: reply = lockRequest(true); break;
        case Route::Unlock: reply = lockRequest(false); break;
        case Route::Stat:
            m_state.stats.add(m_bodyText);
            reply = textReply(200, "");
            break;
        // Route::Store arrives here; its body text goes to the error collection and the answer is
        // an empty JSON object.
        default:
            m_state.errors.add(m_bodyText);
            reply = jsonReply("{}\n");
            break;
        }
    }
    reply.dripMs = dripMs;
    // send may still change the status to 500 if a stored file cannot be opened, and it then
    // updates the record too.
    m_record->status = reply.status;
    send(std::move(reply));
}

ServiceSession::Reply ServiceSession::download()
{
    const Attachment* attachment = m_state.attachments.find(m_attachment);
    if (!attachment) {
        return textReply(404, "Unknown attachment\n");
    }
    // Always serves the newest version. The bytes are not read here: send opens the path and
    // streams fileSize bytes.
    const AttachmentVersion& newest = attachment->versions.back();
    Reply reply;
    reply.contentType = "application/octet-stream";
    reply.file = newest.path;
    reply.fileSize = newest.size;
    LOG4CPLUS_INFO_FMT(m_logger, "Download of attachment %s, version %u, %llu bytes", m_attachment.c_str(),
                       newest.number, static_cast<unsigned long long>(newest.size));
    return reply;
}

ServiceSession::Reply ServiceSession::upload()
{
    // The body-failure check comes first, so a failed write answers 507 even when the lock changed
    // too.
    if (m_bodyFailed || !m_upload) {
        return textReply(507, "The upload could not be stored\n");
    }
    // The lock may have changed hands while the body arrived.
    if (m_state.attachments.heldByOther(m_attachment, m_token, Clock::now())) {
        m_upload.reset();
        return textReply(409, "Locked by another user\n");
    }
    AttachmentVersion version;
    bool stored = m_state.attachments.addVersion(m_attachment, *m_upload, version);
    // The upload file is released whether or not addVersion stored it.
    m_upload.reset();
    return stored ? textReply(200, "") : textReply(500, "The upload could not be stored\n");
}

ServiceSession::Reply ServiceSession::lockRequest(bool lock)
{
    auto now = Clock::now();
    // A lock is taken for this token and user and passed the token's expiry; an unlock needs only
    // the token.
    AttachmentStore::LockResult result =
        lock ? m_state.attachments.lock(m_attachment, m_token, m_user, m_tokenExpires, now)
             : m_state.attachments.unlock(m_attachment, m_token, now);
    switch (result) {
    case AttachmentStore::LockResult::Done:
        LOG4CPLUS_INFO_FMT(m_logger, "Attachment %s %s by user %s", m_attachment.c_str(),
                           lock ? "locked" : "unlocked", m_user.c_str());
        return textReply(200, "");
    case AttachmentStore::LockResult::HeldByOther:
        LOG4CPLUS_INFO_FMT(m_logger, "Attachment %s: %s refused, locked by another token", m_attachment.c_str(),
                           lock ? "lock" : "unlock");
        return textReply(409, "Locked by another user\n");
    // Any result other than Done or HeldByOther is answered as an unknown attachment.
    default:
        return textReply(404, "Unknown attachment\n");
    }
}

void ServiceSession::answerPage()
{
    Reply reply;
    if (m_refusal) {
        reply = textReply(m_refusal, m_refusal == 404 ? "Not found\n" : "Refused\n");
        if (m_refusal == 405) {
            // Allow names the single method the route accepts: POST for add and edit, GET for the
            // rest.
            reply.fields.emplace_back("Allow", m_route == Route::PageAdd || m_route == Route::PageEdit ? "POST" : "GET");
        }
    } else {
        switch (m_route) {
        case Route::Page: reply = pageFile(); break;
        case Route::PageList: reply = pageList(); break;
        case Route::PageAdd: reply = pageAdd(); break;
        default: reply = pageEdit(); break;
        }
    }
    send(std::move(reply));
}

ServiceSession::Reply ServiceSession::pageFile()
{
    // The name always comes from the fixed page table, and it is joined to webDir; the request
    // path itself never becomes a file path.
    std::string name = PageText::pageFile(m_target);
    fs::path path = m_state.webDir / name;
    boost::system::error_code ec;
    // A size error covers a missing file; the size found here is also the Content-Length sent.
    std::uintmax_t size = fs::file_size(path, ec);
    if (ec) {
        LOG4CPLUS_WARN_FMT(m_logger, "The page file %s is missing", path.string().c_str());
        return textReply(404, "Not found\n");
    }
    Reply reply;
    reply.contentType = PageText::contentType(name);
    reply.fields.emplace_back("Cache-Control", "no-store");
    reply.file = path;
    reply.fileSize = size;
    return reply;
}

ServiceSession::Reply ServiceSession::pageList()
{
    auto now = Clock::now();
    std::vector<std::string> items;
    // Each attachment carries its current lock holder. With no attachments the answer is
    // {"attachments":[]}.
    for (const Attachment* attachment : m_state.attachments.list()) {
        items.push_back(JsonList::attachment(*attachment, m_state.attachments.lockHolder(attachment->id, now),
                                             JsonList::View::Page));
    }
    return jsonReply(JsonList::objectWithList(WireJson::Tree(), "attachments", items));
}

ServiceSession::Reply ServiceSession::pageAdd()
{
    // The page sends the name URI-encoded in X-File-Name; an absent field decodes to an empty
    // name, which validName decides on.
    std::string name = PageText::percentDecoded(fieldText(m_parser->get(), "X-File-Name"));
    // Write failure is answered before the name is checked, so a failed body gives 507 even with
    // an invalid name.
    if (m_bodyFailed || !m_upload) {
        return textReply(507, "The file could not be stored\n");
    }
    std::string id;
    if (!AttachmentStore::validName(name)) {
        return textReply(400, "Invalid file name\n");
    }
    if (!m_state.attachments.create(name, *m_upload, id)) {
        return textReply(500, "The file could not be stored\n");
    }
    m_upload.reset();
    WireJson::Tree answer;
    answer.put("id", id);
    return jsonReply(WireJson::write(answer));
}

ServiceSession::Reply ServiceSession::pageEdit()
{
    // Example: "/page/attachments/a1/edit" gives id "a1". routeOf guarantees both the prefix and
    // the suffix are present.
    std::string id = m_target.substr(std::strlen("/page/attachments/"));
    id = id.substr(0, id.size() - std::strlen("/edit"));
    const Attachment* attachment = m_state.attachments.find(id);
    if (!attachment) {
        return textReply(404, "Unknown attachment\n");
    }
    WireJson::Tree request;
    std::string user;
    // The body must be JSON with a non-empty "user" of at most 128 bytes.
    if (!WireJson::read(m_bodyText, request) || !WireJson::getText(request, "user", user) || user.empty() ||
        user.size() > 128) {
        return textReply(400, "A user id is required\n");
    }
    // An empty token means the registry issued none, and the answer is 503.
    std::string token = m_state.tokens.issue(attachment->id, user, kPageTokenTtl, Clock::now());
    if (token.empty()) {
        return textReply(503, "No token can be issued now\n");
    }
    WireJson::Tree answer;
    answer.put("token", token);
    answer.put("docId", attachment->id + "/" + attachment->name);
    answer.put("mimeType", PageText::mimeType(attachment->name));
    answer.put("userId", user);
    answer.put("domain", domainOf(fieldText(m_parser->get(), http::field::host)));
    Reply reply = jsonReply(WireJson::write(answer));
    // The answer carries a token, so it is marked no-store.
    reply.fields.emplace_back("Cache-Control", "no-store");
    return reply;
}

ServiceSession::Reply ServiceSession::textReply(unsigned status, const std::string& text)
{
    Reply reply;
    reply.status = status;
    reply.text = text;
    return reply;
}

ServiceSession::Reply ServiceSession::jsonReply(const std::string& json)
{
    Reply reply;
    reply.contentType = "application/json";
    reply.text = json;
    return reply;
}

void ServiceSession::refuse(unsigned status, const std::string& text)
{
    if (m_record) {
        m_record->status = status;
    }
    Reply reply = textReply(status, text);
    // Refusals always close the connection; the 1100-byte header or unread body cannot be skipped
    // reliably.
    reply.close = true;
    m_refusal = status;
    m_keepAlive = false;
    // The body was not read: after the answer the connection lingers so that the
    // answer is not lost in a reset.
    m_parser.reset();
    send(std::move(reply));
}

void ServiceSession::send(Reply reply)
{
    m_reply = std::move(reply);
    // A request without keep-alive forces close, whatever the reply asked for.
    if (!m_keepAlive) {
        m_reply.close = true;
    }
    if (!m_reply.file.empty()) {
        m_fileFd = ::open(m_reply.file.c_str(), O_RDONLY | O_CLOEXEC);
        if (m_fileFd < 0) {
            LOG4CPLUS_ERROR_FMT(m_logger, "Cannot open %s: %s", m_reply.file.string().c_str(),
                                std::strerror(errno));
            // The 500 keeps the original close flag, because the request was already fully read.
            bool close = m_reply.close;
            m_reply = textReply(500, "The stored file cannot be read\n");
            m_reply.close = close;
            if (m_record) {
                m_record->status = 500;
            }
        }
    }
    // m_head and m_headWriter are members because the asynchronous header write refers to them
    // until it completes.
    m_head = {};
    m_head.version(11);
    m_head.result(m_reply.status);
    m_head.set(http::field::server, "tandrel-standin");
    m_head.set(http::field::content_type, m_reply.contentType);
    for (const auto& field : m_reply.fields) {
        m_head.set(field.first, field.second);
    }
    // A declared length wins even for filler. Filler without one is chunked. Otherwise the length
    // is the text size or the file size, which drip replies also send as their full length.
    if (m_reply.declaredLength) {
        m_head.content_length(*m_reply.declaredLength);
    } else if (m_reply.filler) {
        m_head.chunked(true);
    } else {
        m_head.content_length(m_reply.file.empty() ? m_reply.text.size() : m_reply.fileSize);
    }
    // The Connection field follows close, so the client knows whether to send another request.
    m_head.keep_alive(!m_reply.close);
    m_headWriter.emplace(m_head);
    beast::get_lowest_layer(m_stream).expires_after(kPeerSilence);
    http::async_write_header(m_stream, *m_headWriter,
                             [self = shared_from_this()](boost::system::error_code ec, std::size_t) {
                                 self->onReplyHeader(ec);
                             });
}

void ServiceSession::onReplyHeader(boost::system::error_code ec)
{
    if (ec) {
        return drop();
    }
    // m_fileSent counts the body bytes sent for file, drip and filler replies alike.
    m_fileSent = 0;
    // The order matters: a filler reply ignores drip, a drip reply sends a file or text byte by
    // byte, and only then is a file streamed in chunks.
    if (m_reply.filler) {
        std::fill(m_chunk.begin(), m_chunk.end(), 'f');
        return sendFiller();
    }
    if (m_reply.dripMs) {
        return sendDripByte();
    }
    if (m_fileFd >= 0) {
        return sendFileChunk();
    }
    if (m_reply.text.empty()) {
        return onReplySent({});
    }
    net::async_write(m_stream, net::buffer(m_reply.text),
                     [self = shared_from_this()](boost::system::error_code e, std::size_t) { self->onReplySent(e); });
}

void ServiceSession::sendFileChunk()
{
    // The header already promised fileSize bytes, so the file is read until exactly that many have
    // gone out. Example: a file of two and a half chunks goes out as two full chunks and then a
    // half one.
    if (m_fileSent >= m_reply.fileSize) {
        ::close(m_fileFd);
        m_fileFd = -1;
        return onReplySent({});
    }
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(m_chunk.size(), m_reply.fileSize - m_fileSent));
    ssize_t n = ::pread(m_fileFd, m_chunk.data(), want, static_cast<off_t>(m_fileSent));
    // A read error or a file that shrank yields n <= 0. The promised length can no longer be met,
    // so the connection is closed rather than answered.
    if (n <= 0) {
        LOG4CPLUS_ERROR_FMT(m_logger, "Reading %s failed at byte %llu", m_reply.file.string().c_str(),
                            static_cast<unsigned long long>(m_fileSent));
        ::close(m_fileFd);
        m_fileFd = -1;
        return drop();
    }
    beast::get_lowest_layer(m_stream).expires_after(kPeerSilence);
    net::async_write(m_stream, net::buffer(m_chunk.data(), static_cast<std::size_t>(n)),
                     [self = shared_from_this()](boost::system::error_code ec, std::size_t written) {
                         if (ec) {
                             ::close(self->m_fileFd);
                             self->m_fileFd = -1;
                             LOG4CPLUS_INFO_FMT(self->m_logger, "Download cut short after %llu bytes: %s",
                                                static_cast<unsigned long long>(self->m_fileSent),
                                                ec.message().c_str());
                             return self->drop();
                         }
                         self->m_fileSent += written;
                         self->sendFileChunk();
                     });
}

void ServiceSession::sendDripByte()
{
    // Example: a four-byte text goes out as four writes, each followed by a wait of dripMs. An
    // empty text ends at once.
    const std::uint64_t size = m_fileFd >= 0 ? m_reply.fileSize : m_reply.text.size();
    if (m_fileSent >= size) {
        if (m_fileFd >= 0) {
            ::close(m_fileFd);
            m_fileFd = -1;
        }
        return onReplySent({});
    }
    if (m_fileFd >= 0 && ::pread(m_fileFd, m_chunk.data(), 1, static_cast<off_t>(m_fileSent)) != 1) {
        LOG4CPLUS_ERROR_FMT(m_logger, "Reading %s failed at byte %llu", m_reply.file.string().c_str(),
                            static_cast<unsigned long long>(m_fileSent));
        ::close(m_fileFd);
        m_fileFd = -1;
        return drop();
    }
    if (m_fileFd < 0) {
        m_chunk[0] = m_reply.text[static_cast<std::size_t>(m_fileSent)];
    }
    beast::get_lowest_layer(m_stream).expires_after(kPeerSilence);
    net::async_write(m_stream, net::buffer(m_chunk.data(), 1),
                     [self = shared_from_this()](boost::system::error_code ec, std::size_t) {
                         if (ec) {
                             LOG4CPLUS_INFO_FMT(self->m_logger, "Drip cut short after %llu bytes: %s",
                                                static_cast<unsigned long long>(self->m_fileSent),
                                                ec.message().c_str());
                             if (self->m_fileFd >= 0) {
                                 ::close(self->m_fileFd);
                                 self->m_fileFd = -1;
                             }
                             return self->drop();
                         }
                         ++self->m_fileSent;
                         self->m_timer.expires_after(std::chrono::milliseconds(self->m_reply.dripMs));
                         // A cancelled timer stops the drip without sending the remaining bytes.
                         self->m_timer.async_wait([self](boost::system::error_code e) {
                             if (!e) {
                                 self->sendDripByte();
                             }
                         });
                     });
}

void ServiceSession::sendFiller()
{
    // Never sends more than kMaxFillerBytes. With a declared length of 10, the body ends after 10
    // bytes. A declared length above the cap, or no declared length, stops at the cap and is then
    // dropped.
    const std::uint64_t end = std::min(m_reply.declaredLength.value_or(kMaxFillerBytes), kMaxFillerBytes);
    if (m_fileSent >= end) {
        // A declared length of 0 finishes at once with a correct, empty body.
        if (m_reply.declaredLength && m_fileSent == *m_reply.declaredLength) {
            return onReplySent({});
        }
        // Cut short: no final chunk, or less than declared, so the client sees a failure.
        LOG4CPLUS_INFO_FMT(m_logger, "Filler body cut off after %llu bytes",
                           static_cast<unsigned long long>(m_fileSent));
        return drop();
    }
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(m_chunk.size(), end - m_fileSent));
    std::vector<net::const_buffer> buffers;
    if (!m_reply.declaredLength) {
        char head[24];
        // The chunk size in hex, e.g. 65536 bytes give "10000". m_chunkHead is a member so its
        // text lives until the write completes.
        std::snprintf(head, sizeof head, "%zx\r\n", n);
        m_chunkHead = head;
        buffers.push_back(net::buffer(m_chunkHead));
    }
    buffers.push_back(net::buffer(m_chunk.data(), n));
    if (!m_reply.declaredLength) {
        buffers.push_back(net::buffer("\r\n", 2));
    }
    beast::get_lowest_layer(m_stream).expires_after(kPeerSilence);
    net::async_write(m_stream, buffers,
                     [self = shared_from_this(), n](boost::system::error_code ec, std::size_t) {
                         if (ec) {
                             LOG4CPLUS_INFO_FMT(self->m_logger, "Filler body ended by the client after %llu bytes: %s",
                                                static_cast<unsigned long long>(self->m_fileSent),
                                                ec.message().c_str());
                             return self->drop();
                         }
                         self->m_fileSent += n;
                         self->sendFiller();
                     });
}

void ServiceSession::onReplySent(boost::system::error_code ec)
{
    if (ec) {
        return drop();
    }
    // Checked before close: a refused request must drain before closing, and shutdown would not do
    // that.
    if (!m_parser) {
        return linger();
    }
    if (m_reply.close) {
        return shutdown();
    }
    readHeader();
}

void ServiceSession::linger()
{
    auto& tcp = beast::get_lowest_layer(m_stream);
    boost::system::error_code ec;
    // Half-closes at TCP level without TLS close_notify; an error is ignored because the drain
    // that follows ends the connection in any case.
    tcp.socket().shutdown(net::ip::tcp::socket::shutdown_send, ec);
    // Bounds the drain, so a peer that keeps sending cannot hold the connection open forever.
    tcp.expires_after(kLingerTimeout);
    drain();
}

void ServiceSession::stall()
{
    // Nothing is sent; whatever the client still sends is read and dropped until it
    // gives up or the server stops.
    beast::get_lowest_layer(m_stream).expires_never();
    drain();
}

void ServiceSession::drain()
{
    // Reads the raw TCP socket beneath TLS and throws the bytes away. Any error, including the
    // deadline firing, closes the socket.
    beast::get_lowest_layer(m_stream).async_read_some(
        net::buffer(m_chunk), [self = shared_from_this()](boost::system::error_code e, std::size_t) {
            if (e) {
                return self->drop();
            }
            self->drain();
        });
}

void ServiceSession::drop()
{
    boost::system::error_code ec;
    // Closing makes pending operations complete with errors; the session ends when the last
    // handler releases it.
    beast::get_lowest_layer(m_stream).socket().close(ec);
}

void ServiceSession::shutdown()
{
    beast::get_lowest_layer(m_stream).expires_after(kLingerTimeout);
    // The TLS close_notify exchange is bounded by kLingerTimeout, and the socket is closed
    // whatever its outcome.
    m_stream.async_shutdown([self = shared_from_this()](boost::system::error_code) { self->drop(); });
}

} // namespace standin
} // namespace yul
