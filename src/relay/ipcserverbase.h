#pragma once

#include "common/deployment.h"
#include "common/utf8text.h"
#include "relay/ipcserverconfig.h"
#include "relay/ipctlsfiles.h"
#include "relay/socketio.h"

#include <boost/asio/io_service.hpp>
#include <boost/asio/ssl/context.hpp>
#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>
#include <openssl/crypto.h>
#include <openssl/ssl.h>
#include <websocketpp/server.hpp>

#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

namespace yul {

// One secure WebSocket server endpoint of the relay: the endpoint itself, its
// logger, and the checks every connection must pass (TLS with the relay's own
// identity, a trusted Origin and the relay's subprotocol or none).
template <typename Owner>
class IpcServerBase {
public:
    using Config = IpcServerConfig<Owner>;
    using Server = websocketpp::server<Config>;
    using ConnectionPtr = typename Server::connection_ptr;
    using MessagePtr = typename Server::message_ptr;
    using ContextPtr = websocketpp::lib::shared_ptr<boost::asio::ssl::context>;

    static constexpr const char* kSubprotocol = "yul-protocol";
    static constexpr const char* kCipherList = "DEFAULT:!MD5:!SHA1";
    static constexpr int kListenBacklog = 8192;

    // `name` is the endpoint's name and its logger's name. The TLS identity files
    // and the trusted origin suffix come from the deployment settings. A non-empty
    // `exactOrigin` is the only Origin the endpoint accepts (the agents' endpoint:
    // the agent's host name, which no browser can send).
    IpcServerBase(const char* name, boost::asio::io_service& loop, const Deployment& settings,
                  std::string exactOrigin = std::string())
        : m_subprotocol(kSubprotocol),
          m_originSuffix(settings.originSuffix),
          m_exactOrigin(std::move(exactOrigin)),
          m_logger(log4cplus::Logger::getInstance(name)),
          m_certificateChainFile(settings.relayCertificateChainFile),
          m_privateKeyFile(settings.relayPrivateKeyFile),
          m_passPhraseFile(settings.relayPassPhraseFile) {
        m_server.init_asio(&loop);
        m_server.set_reuse_addr(SocketIo::reuseListeningAddress());
        m_server.set_tcp_pre_bind_handler([this](typename Server::acceptor_ptr acceptor) {
            const boost::system::error_code ec = SocketIo::prepareListener(acceptor->native_handle());
            if (!ec)
                return websocketpp::lib::error_code();
            LOG4CPLUS_ERROR_FMT(m_logger, "Cannot prepare the listening socket: %s", ec.message().c_str());
            return websocketpp::transport::error::make_error_code(websocketpp::transport::error::pass_through);
        });
        m_server.set_listen_backlog(kListenBacklog);
        m_server.set_user_agent("WebSocket++/0.5.1");
        // Built once: every connection shares it (see makeTlsContext).
        m_tlsContext = makeTlsContext();
        m_server.set_tls_init_handler([this](websocketpp::connection_hdl hdl) { return onTlsInit(hdl); });
        m_server.set_validate_handler([this](websocketpp::connection_hdl hdl) { return onValidate(hdl); });
    }

    virtual ~IpcServerBase() = default;
    IpcServerBase(const IpcServerBase&) = delete;
    IpcServerBase& operator=(const IpcServerBase&) = delete;

    virtual bool start(websocketpp::lib::error_code& ec) = 0;
    virtual void stop() = 0;

    // The endpoint's TLS context, the same for every connection.
    ContextPtr onTlsInit(websocketpp::connection_hdl) { return m_tlsContext; }

    // The TLS context of the endpoint: TLS 1.2 or later, the relay's certificate
    // chain and its encrypted private key, the restricted cipher list. It is made
    // once when the endpoint starts, not for each connection: decrypting the key
    // costs milliseconds and reads three files, which turned a flood of
    // connections into a flood of file reads and log lines. A context that
    // cannot be completed is kept as far as it got; handshakes then fail.
    ContextPtr makeTlsContext() {
        namespace ssl = boost::asio::ssl;
        ContextPtr context;
        try {
            context = std::make_shared<ssl::context>(ssl::context::tls_server);
            if (SSL_CTX_set_min_proto_version(context->native_handle(), TLS1_2_VERSION) != 1)
                throw std::runtime_error("cannot restrict the protocol to TLS 1.2 and later");
            context->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                                 ssl::context::no_sslv3 | ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1 |
                                 ssl::context::single_dh_use);

            // The pass phrase lives only while the key is being decrypted.
            auto passPhrase = std::make_shared<std::string>();
            context->set_password_callback(
                [passPhrase](std::size_t, ssl::context::password_purpose) { return *passPhrase; });

            IpcTlsFiles files;
            std::string chain;
            if (!files.readPublic(m_certificateChainFile, "certificate chain", chain))
                throw std::runtime_error("certificate chain not available");
            context->use_certificate_chain(boost::asio::buffer(chain));

            std::string key;
            bool haveKey = files.readSecret(m_privateKeyFile, "private key", key) &&
                           files.readSecret(m_passPhraseFile, "pass phrase", *passPhrase);
            while (!passPhrase->empty() && (passPhrase->back() == '\n' || passPhrase->back() == '\r'))
                passPhrase->pop_back();
            struct Wipe {
                std::string& a;
                std::string& b;
                ~Wipe() {
                    OPENSSL_cleanse(&a[0], a.size());
                    OPENSSL_cleanse(&b[0], b.size());
                }
            } wipe{key, *passPhrase};
            if (!haveKey)
                throw std::runtime_error("private key not available");
            context->use_private_key(boost::asio::buffer(key), ssl::context::pem);
            // The callback's copy of the pass phrase is wiped above; nothing needs it again.
            context->set_password_callback([](std::size_t, ssl::context::password_purpose) { return std::string(); });

            // An idle connection keeps no TLS buffers: with thousands of tabs
            // open they would be most of the relay's memory.
            SSL_CTX_set_mode(context->native_handle(), SSL_MODE_RELEASE_BUFFERS);
            if (SSL_CTX_set_cipher_list(context->native_handle(), kCipherList) != 1)
                LOG4CPLUS_ERROR(m_logger, "Error setting ciphers list");
        } catch (const std::exception& e) {
            LOG4CPLUS_ERROR_FMT(m_logger, "onTlsInit exception: %s", e.what());
        }
        return context;
    }

    // Accepts the WebSocket opening handshake only from a trusted origin asking
    // for the relay's subprotocol or for none. A refusal is answered with HTTP 400.
    bool onValidate(websocketpp::connection_hdl hdl) {
        try {
            websocketpp::lib::error_code ec;
            ConnectionPtr con = m_server.get_con_from_hdl(hdl, ec);
            if (ec || !con) {
                LOG4CPLUS_ERROR(m_logger, "onValidate called with invalid hdl");
                return false;
            }
            std::string origin = con->get_origin();
            if (!isTrustedOrigin(origin)) {
                LOG4CPLUS_ERROR_FMT(m_logger, "Wrong origin %s, possible CSRF!", Utf8Text::sanitize(origin).c_str());
                return false;
            }
            const std::vector<std::string>& protocols = con->get_requested_subprotocols();
            if (!protocols.empty()) {
                if (protocols.front() != m_subprotocol) {
                    LOG4CPLUS_ERROR_FMT(m_logger, "Unsupported protocol requested: %s",
                                        Utf8Text::sanitize(protocols.front()).c_str());
                    return false;
                }
                con->select_subprotocol(m_subprotocol, ec);
                if (ec) {
                    LOG4CPLUS_ERROR_FMT(m_logger, "Unsupported protocol requested: %s", m_subprotocol.c_str());
                    return false;
                }
            }
            LOG4CPLUS_DEBUG(m_logger, "Protocol successfully validated");
            return true;
        } catch (const std::exception& e) {
            LOG4CPLUS_ERROR_FMT(m_logger, "onValidate exception: %s", e.what());
            return false;
        }
    }

    // The origin must end with the trusted suffix (byte for byte) and must not be
    // a plain-http page; where an exact origin is set, only that one is trusted.
    // An empty suffix trusts nothing.
    bool isTrustedOrigin(const std::string& origin) const {
        if (!m_exactOrigin.empty())
            return origin == m_exactOrigin;
        const std::string& suffix = m_originSuffix;
        if (suffix.empty() || origin.size() < suffix.size())
            return false;
        if (origin.compare(0, 7, "http://") == 0)
            return false;
        return origin.compare(origin.size() - suffix.size(), suffix.size(), suffix) == 0;
    }

protected:
    const std::string m_subprotocol;
    const std::string m_originSuffix;
    const std::string m_exactOrigin;
    log4cplus::Logger m_logger;
    Server m_server;
    const std::string m_certificateChainFile;
    const std::string m_privateKeyFile;
    const std::string m_passPhraseFile;
    ContextPtr m_tlsContext;
};

} // namespace yul
