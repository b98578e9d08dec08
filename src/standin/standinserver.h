#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/filesystem/path.hpp>
#include <log4cplus/logger.h>

#include <memory>
#include <string>

namespace yul {
namespace standin {

class HttpListener;
class StandinState;

struct StandinOptions {
    unsigned short port = 8443;         // HTTPS service port on 127.0.0.1 (0: any free port)
    unsigned short controlPort = 8444;  // plain-HTTP control port on 127.0.0.1 (0: any free port)
    boost::filesystem::path identityDir; // relay-chain.pem, relay.key, relay.pass
    boost::filesystem::path dataDir;
    boost::filesystem::path webDir;
};

// The stand-in Tandrel service: the HTTPS service port and the control port, both
// on one network thread (the one that calls `run`).
class StandinServer {
public:
    StandinServer();
    ~StandinServer();

    // Loads the identity, opens the data folder and binds both ports. False (logged)
    // on any failure.
    bool open(const StandinOptions& options);
    unsigned short port() const;
    unsigned short controlPort() const;

    // Serves until `stop`, or SIGTERM/SIGINT when `stopOnSignals` was called.
    void run();
    void stopOnSignals();
    void stop();

private:
    bool loadIdentity(const boost::filesystem::path& dir);

    log4cplus::Logger m_logger;
    boost::asio::io_context m_io;
    boost::asio::ssl::context m_tls;
    boost::asio::signal_set m_signals;
    std::unique_ptr<StandinState> m_state;
    std::shared_ptr<HttpListener> m_service;
    std::shared_ptr<HttpListener> m_control;
};

} // namespace standin
} // namespace yul
