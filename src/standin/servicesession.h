#pragma once

#include "standin/faultplan.h"
#include "standin/httplistener.h"
#include "standin/requestjournal.h"
#include "standin/uploadfile.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/filesystem/path.hpp>
#include <boost/optional.hpp>
#include <log4cplus/logger.h>

#include <memory>
#include <string>
#include <vector>

namespace yul {
namespace standin {

class StandinState;

// One HTTPS connection of the service port: the attachment API, the statistics and
// error-collection endpoints, the demo page and its requests. Requests are read
// one after another; every body moves through a fixed buffer into a file, a small
// bounded text or nowhere, and downloads are sent from the version's file in
// chunks.
class ServiceSession : public std::enable_shared_from_this<ServiceSession> {
public:
    ServiceSession(boost::asio::ip::tcp::socket&& socket, boost::asio::ssl::context& tls, StandinState& state,
                   HttpListener::Slot slot);
    void start();

private:
    using Stream = boost::beast::ssl_stream<boost::beast::tcp_stream>;
    using Parser = boost::beast::http::request_parser<boost::beast::http::buffer_body>;

    enum class Route { Page, PageList, PageAdd, PageEdit, Download, Upload, Lock, Unlock, Stat, Store, Unknown };
    enum class Sink { Discard, Text, File };

    // What is sent back: a short text, or the bytes of a stored version, or filler.
    struct Reply {
        unsigned status = 200;
        std::string contentType = "text/plain; charset=utf-8";
        std::string text;
        std::vector<std::pair<std::string, std::string>> fields;
        boost::filesystem::path file;
        std::uint64_t fileSize = 0;
        bool close = false;
        // Faults: the body one byte every dripMs; filler instead of a body, chunked
        // and without end, or after a declared length that it never reaches.
        unsigned dripMs = 0;
        bool filler = false;
        boost::optional<std::uint64_t> declaredLength;
    };

    void onHandshake(boost::system::error_code ec);
    void readHeader();
    void onHeader(boost::system::error_code ec);
    Route routeOf(const std::string& target) const;
    void beginApi(const char* endpoint);
    void beginPage();
    bool acceptBody(Sink sink, std::uint64_t limit);
    void continueThenReadBody();
    void readBody();
    void onBody(boost::system::error_code ec);
    void onRequestRead();
    void applyFault();
    void answerApi(unsigned dripMs = 0);
    Reply redirectReply() const;
    static Reply fillerReply(boost::optional<std::uint64_t> declaredLength);
    void answerPage();
    Reply download();
    Reply upload();
    Reply lockRequest(bool lock);
    Reply pageFile();
    Reply pageList();
    Reply pageAdd();
    Reply pageEdit();
    bool tokenGrant();

    void send(Reply reply);
    void onReplyHeader(boost::system::error_code ec);
    void sendFileChunk();
    void sendDripByte();
    void sendFiller();
    void onReplySent(boost::system::error_code ec);
    void refuse(unsigned status, const std::string& text);
    void linger();
    void stall();
    void drain();
    void drop();
    void shutdown();

    static Reply textReply(unsigned status, const std::string& text);
    static Reply jsonReply(const std::string& json);

    log4cplus::Logger m_logger;
    Stream m_stream;
    StandinState& m_state;
    HttpListener::Slot m_slot;
    boost::beast::flat_buffer m_buffer;
    boost::optional<Parser> m_parser;
    std::vector<char> m_chunk;
    boost::asio::steady_timer m_timer;

    // The request being served.
    Route m_route = Route::Unknown;
    std::string m_target;
    std::string m_token;
    std::string m_attachment;
    std::string m_user;
    std::chrono::steady_clock::time_point m_tokenExpires;
    bool m_tokenValid = false;
    std::shared_ptr<RequestRecord> m_record;
    bool m_hasFault = false;
    FaultPlan::Fault m_fault;
    unsigned m_refusal = 0; // a status decided before the body was read
    Sink m_sink = Sink::Discard;
    std::uint64_t m_bodyLimit = 0;
    std::uint64_t m_bodyBytes = 0;
    std::string m_bodyText;
    std::unique_ptr<UploadFile> m_upload;
    bool m_bodyFailed = false;  // the upload's bytes could not be stored
    bool m_keepAlive = false;
    int m_peerTrusted = -1;     // unknown until a page request asks

    // The reply being sent.
    Reply m_reply;
    boost::beast::http::response<boost::beast::http::empty_body> m_head;
    boost::optional<boost::beast::http::response_serializer<boost::beast::http::empty_body>> m_headWriter;
    int m_fileFd = -1;
    std::uint64_t m_fileSent = 0;
    std::string m_chunkHead; // the size line of a chunk of filler
};

} // namespace standin
} // namespace yul
