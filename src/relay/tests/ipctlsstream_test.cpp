#include "relay/ipctlsstream.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace yul {
namespace {

namespace asio = boost::asio;
namespace ssl = boost::asio::ssl;
using tcp = asio::ip::tcp;
using ClientStream = ssl::stream<tcp::socket>;

// A server context with a throw-away self-signed EC certificate, set up the way
// the relay sets up its own (idle connections keep no record buffers).
std::shared_ptr<ssl::context> makeServerContext() {
    auto context = std::make_shared<ssl::context>(ssl::context::tls_server);
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* cert = X509_new();
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert), 0);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
    X509_set_pubkey(cert, key);
    X509_NAME_add_entry_by_txt(X509_get_subject_name(cert), "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("relay stream test"), -1, -1, 0);
    X509_set_issuer_name(cert, X509_get_subject_name(cert));
    X509_sign(cert, key, EVP_sha256());
    SSL_CTX_use_certificate(context->native_handle(), cert);
    SSL_CTX_use_PrivateKey(context->native_handle(), key);
    SSL_CTX_set_mode(context->native_handle(), SSL_MODE_RELEASE_BUFFERS);
    X509_free(cert);
    EVP_PKEY_free(key);
    return context;
}

// One IpcTlsStream (served by `io` on the test thread) connected to a Boost.Asio
// TLS client, whose blocking calls run on a thread of their own.
class IpcTlsStreamTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_context = makeServerContext();
        m_server = std::make_unique<IpcTlsStream>(m_io, m_context->native_handle());
        tcp::acceptor acceptor(m_io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
        m_clientContext.set_verify_mode(ssl::verify_none);
        m_client = std::make_unique<ClientStream>(m_clientIo, m_clientContext);
        m_client->lowest_layer().connect(acceptor.local_endpoint());
        acceptor.accept(m_server->lowest_layer());
        auto clientHandshake = client([this] { m_client->handshake(ssl::stream_base::client); });
        boost::system::error_code ec = asio::error::would_block;
        m_server->async_handshake([&ec](const boost::system::error_code& e) { ec = e; });
        ASSERT_TRUE(runUntil([&] { return ec != asio::error::would_block; }));
        ASSERT_FALSE(ec) << ec.message();
        clientHandshake.get();
    }

    // Runs the client's part while the test thread serves the stream.
    std::future<void> client(std::function<void()> work) { return std::async(std::launch::async, std::move(work)); }

    bool runUntil(const std::function<bool()>& done) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!done() && std::chrono::steady_clock::now() < end) {
            m_io.restart();
            m_io.run_for(std::chrono::milliseconds(5));
        }
        return done();
    }

    // The error the next read on the server ends with.
    boost::system::error_code serverReadError() {
        std::vector<char> buffer(64);
        boost::system::error_code ec = asio::error::would_block;
        m_server->async_read_some(asio::buffer(buffer),
                                  [&ec](const boost::system::error_code& e, std::size_t) { ec = e ? e : asio::error::message_size; });
        EXPECT_TRUE(runUntil([&] { return ec != asio::error::would_block; }));
        return ec;
    }

    asio::io_context m_io;
    asio::io_context m_clientIo;
    std::shared_ptr<ssl::context> m_context;
    ssl::context m_clientContext{ssl::context::tls_client};
    std::unique_ptr<IpcTlsStream> m_server;
    std::unique_ptr<ClientStream> m_client;
};

TEST_F(IpcTlsStreamTest, SmallBuffersOfOneWriteTravelAsOneRecord) {
    // A frame's header and payload: as two records the payload would wait for
    // the peer's acknowledgement of the header.
    const std::string header = "\x81\x05", payload = "hello";
    const std::vector<asio::const_buffer> frame{asio::buffer(header), asio::buffer(payload)};
    bool written = false;
    asio::async_write(*m_server, frame, [&](const boost::system::error_code& ec, std::size_t n) {
        EXPECT_FALSE(ec);
        EXPECT_EQ(header.size() + payload.size(), n);
        written = true;
    });
    ASSERT_TRUE(runUntil([&] { return written; }));
    // One read_some of the client returns one record's data.
    char received[64];
    const std::size_t n = m_client->read_some(asio::buffer(received));
    EXPECT_EQ(header + payload, std::string(received, n));
}

TEST_F(IpcTlsStreamTest, LargeMessagesPassBothWaysWhileThePeerIsSlow) {
    std::string big(3u << 20, '\0');
    for (std::size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>('a' + (i * 7 + i / 4096) % 26);
    const std::string header = "\x82\x7f";
    const std::vector<asio::const_buffer> frame{asio::buffer(header), asio::buffer(big)};

    // The client reads only after the socket buffers are full, so the server's
    // writes must wait for the socket and resume where they stopped.
    auto clientSide = client([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        std::string received(header.size() + big.size(), '\0');
        asio::read(*m_client, asio::buffer(&received[0], received.size()));
        EXPECT_TRUE(received == header + big) << "the client received other bytes";
        asio::write(*m_client, asio::buffer(big));
    });
    bool written = false;
    asio::async_write(*m_server, frame, [&](const boost::system::error_code& ec, std::size_t n) {
        EXPECT_FALSE(ec) << ec.message();
        EXPECT_EQ(frame[0].size() + frame[1].size(), n);
        written = true;
    });
    std::string echoed(big.size(), '\0');
    bool read = false;
    asio::async_read(*m_server, asio::buffer(&echoed[0], echoed.size()),
                     [&](const boost::system::error_code& ec, std::size_t) {
                         EXPECT_FALSE(ec) << ec.message();
                         read = true;
                     });
    ASSERT_TRUE(runUntil([&] { return written && read; }));
    clientSide.get();
    EXPECT_TRUE(echoed == big) << "the server received other bytes";
}

TEST_F(IpcTlsStreamTest, ShutdownSendsCloseNotifyWithoutWaitingForThePeer) {
    boost::system::error_code ec = asio::error::would_block;
    m_server->async_shutdown([&ec](const boost::system::error_code& e) { ec = e; });
    ASSERT_TRUE(runUntil([&] { return ec != asio::error::would_block; }));
    EXPECT_FALSE(ec) << ec.message();
    char byte;
    boost::system::error_code clientError;
    m_client->read_some(asio::buffer(&byte, 1), clientError);
    EXPECT_EQ(asio::error::eof, clientError) << clientError.message();  // close_notify, not a cut connection
}

TEST_F(IpcTlsStreamTest, HowThePeerLeavesIsReportedToTheReader) {
    // Orderly close (close_notify): end of file. Cut connection: the stream was
    // truncated, which must not look like an orderly end.
    auto orderly = client([this] {
        boost::system::error_code ignored;
        m_client->shutdown(ignored);  // returns once the server's socket is gone
    });
    EXPECT_EQ(asio::error::eof, serverReadError());
    m_server->lowest_layer().close();
    orderly.get();

    SetUp();
    m_client->lowest_layer().close();
    // With the session tickets unread the client's system answers with a reset.
    const boost::system::error_code cut = serverReadError();
    EXPECT_TRUE(cut == asio::ssl::error::stream_truncated || cut == asio::error::connection_reset) << cut.message();
}

TEST_F(IpcTlsStreamTest, AClosedSocketIsNeverReadAgain) {
    // A dropped connection's descriptor number may already belong to another
    // connection: the stream must fail without reading from it, and the handler
    // must not run inside the call that started the read.
    boost::system::error_code pending = asio::error::would_block;
    std::vector<char> buffer(16);
    m_server->async_read_some(asio::buffer(buffer),
                              [&](const boost::system::error_code& e, std::size_t) { pending = e; });
    m_io.restart();
    m_io.poll();
    m_server->lowest_layer().close();
    ASSERT_TRUE(runUntil([&] { return pending != asio::error::would_block; }));
    // The pending read fails: aborted on Linux; on Windows with whatever error the
    // socket layer gives a wait on a socket closed under it (wine: 676).
    EXPECT_TRUE(pending) << pending.message();

    // Another socket takes the number; the client's data must not be read through it.
    tcp::socket other(m_io);
    other.open(tcp::v4());
    asio::write(*m_client, asio::buffer(std::string("secret")));
    bool called = false;
    boost::system::error_code ec;
    m_server->async_read_some(asio::buffer(buffer), [&](const boost::system::error_code& e, std::size_t) {
        called = true;
        ec = e;
    });
    EXPECT_FALSE(called);
    ASSERT_TRUE(runUntil([&] { return called; }));
    EXPECT_EQ(asio::error::bad_descriptor, ec);
}

} // namespace
} // namespace yul
