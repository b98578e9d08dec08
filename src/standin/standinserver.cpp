#include "standin/standinserver.h"

#include "relay/ipctlsfiles.h"
#include "relay/procnetsessionlookup.h"
#include "standin/controlsession.h"
#include "standin/httplistener.h"
#include "standin/servicesession.h"
#include "standin/standinlimits.h"
#include "standin/standinstate.h"

#include <boost/asio/post.hpp>
#include <log4cplus/loggingmacros.h>

#include <csignal>

namespace yul {
namespace standin {

namespace net = boost::asio;
namespace ssl = net::ssl;

// m_signals is built on m_io, so m_io must already exist; the header declares m_io before m_tls
// and m_signals.
StandinServer::StandinServer()
    : m_logger(log4cplus::Logger::getInstance("StandinServer")), m_tls(ssl::context::tls_server), m_signals(m_io)
{
}

StandinServer::~StandinServer()
{
    // The loop is stopped first, so no handler runs while the listeners are stopped. The listeners
    // exist only if open got that far.
    stop();
    if (m_service) {
        m_service->stop();
    }
    if (m_control) {
        m_control->stop();
    }
}

bool StandinServer::loadIdentity(const boost::filesystem::path& dir)
{
    IpcTlsFiles files;
    std::string chain, key, pass;
    if (!files.readPublic((dir / "relay-chain.pem").string(), "certificate chain", chain) ||
        !files.readSecret((dir / "relay.key").string(), "private key", key) ||
        !files.readSecret((dir / "relay.pass").string(), "pass phrase", pass)) {
        return false;
    }
    // Trailing CR and LF are stripped, so a file holding "secret\r\n" gives "secret". Other
    // whitespace stays part of the phrase.
    while (!pass.empty() && (pass.back() == '\n' || pass.back() == '\r')) {
        pass.pop_back();
    }
    boost::system::error_code ec;
    // Only TLS 1.2 and later stay enabled on this context.
    m_tls.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                          ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1 | ssl::context::single_dh_use,
                      ec);
    // The lambda holds its own copy of the phrase, so the local string may go away. The callback
    // is asked for it when the encrypted key is loaded below.
    m_tls.set_password_callback([pass](std::size_t, ssl::context::password_purpose) { return pass; }, ec);
    // Each step runs only while no earlier step failed, so ec carries the first failure into the
    // log line.
    if (!ec) {
        m_tls.use_certificate_chain(net::buffer(chain), ec);
    }
    if (!ec) {
        m_tls.use_private_key(net::buffer(key), ssl::context::pem, ec);
    }
    if (ec) {
        LOG4CPLUS_ERROR_FMT(m_logger, "The TLS identity in %s cannot be used: %s", dir.string().c_str(),
                            ec.message().c_str());
        return false;
    }
    return true;
}

bool StandinServer::open(const StandinOptions& options)
{
    if (!loadIdentity(options.identityDir)) {
        return false;
    }
    // The state takes ownership of the lookup that tells which user owns a peer's end of a
    // loopback connection.
    m_state.reset(new StandinState(options.dataDir, options.webDir, std::make_unique<ProcNetSessionLookup>()));
    if (!m_state->open()) {
        return false;
    }
    StandinState& state = *m_state;
    ssl::context& tls = m_tls;
    // Both listeners share this lookup. Each listener uses it to cap connections per user at
    // kMaxConnectionsPerUser, as well as at kMaxConnections in all.
    auto userOf = [&state](const net::ip::tcp::endpoint& self, const net::ip::tcp::endpoint& peer) {
        return state.userOf(self, peer);
    };
    // The factories capture state and tls by reference, so every session refers to objects owned
    // by this server.
    m_service = std::make_shared<HttpListener>(
        m_io, "service", kMaxConnections, kMaxConnectionsPerUser, userOf, [&state, &tls](net::ip::tcp::socket&& socket, HttpListener::Slot slot) {
            // start is called on a shared_ptr, so the session can keep itself alive through
            // enable_shared_from_this.
            std::make_shared<ServiceSession>(std::move(socket), tls, state, std::move(slot))->start();
        });
    m_control = std::make_shared<HttpListener>(
        m_io, "control", kMaxConnections, kMaxConnectionsPerUser, userOf, [&state](net::ip::tcp::socket&& socket, HttpListener::Slot slot) {
            std::make_shared<ControlSession>(std::move(socket), state, std::move(slot))->start();
        });
    // A port of 0 binds any free port. port() and controlPort() then report the ports actually
    // bound, and the log line below prints them.
    if (!m_service->listen(options.port) || !m_control->listen(options.controlPort)) {
        return false;
    }
    // Accepting starts only after both ports are bound, so a failure to bind the control port
    // leaves neither listener accepting.
    m_service->start();
    m_control->start();
    LOG4CPLUS_INFO_FMT(m_logger, "Serving https://127.0.0.1:%u/ with control port %u, data in %s",
                       static_cast<unsigned>(port()), static_cast<unsigned>(controlPort()),
                       options.dataDir.string().c_str());
    return true;
}

unsigned short StandinServer::port() const
{
    // Returns 0 until open has created the listener.
    return m_service ? m_service->port() : 0;
}

unsigned short StandinServer::controlPort() const
{
    return m_control ? m_control->port() : 0;
}

void StandinServer::stopOnSignals()
{
    m_signals.add(SIGTERM);
    m_signals.add(SIGINT);
    // A signal_set wait fires once, so only the first SIGTERM or SIGINT is handled here.
    m_signals.async_wait([this](boost::system::error_code ec, int signal) {
        // ec is set when the wait is cancelled, for example when m_signals is destroyed, and then
        // nothing is stopped.
        if (!ec) {
            LOG4CPLUS_INFO_FMT(m_logger, "Signal %d: stopping", signal);
            stop();
        }
    });
}

void StandinServer::run()
{
    for (;;) {
        try {
            // run returns normally once the loop is stopped or has no work left. An exception from
            // a handler leaves run, and calling run again resumes the remaining handlers.
            m_io.run();
            return;
        } catch (const std::exception& e) {
            // A handler's failure ends that connection, not the server.
            LOG4CPLUS_ERROR_FMT(m_logger, "A connection failed: %s", e.what());
        }
    }
}

void StandinServer::stop()
{
    // Safe from any thread; connections still open end with the event loop.
    m_io.stop();
}

} // namespace standin
} // namespace yul
