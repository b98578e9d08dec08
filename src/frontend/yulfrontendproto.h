#pragma once

#include <log4cplus/logger.h>

#include <cstdint>
#include <map>
#include <string>

namespace yul {

class Deployment;
class IYulIpcController;

// The agent's side of the JSON conversation with the web front end: version
// handshake and commands. Does no I/O; one object lives per relay connection and
// holds that connection's handshake state.
class YulFrontEndProto {
public:
    static constexpr int32_t kAgentApiVersion = 1;
    static constexpr const char* kDefaultDomainCode = "us";

    using DomainCodes = std::map<std::string, std::string>;

    YulFrontEndProto();

    // Handles one message from the front end. `reply` receives the reply text, or is
    // left untouched when there is nothing to send; `closeConnection` tells the caller
    // to close the relay connection after sending any reply.
    void process(IYulIpcController& controller, const std::string& request, std::string& reply,
                 bool& closeConnection, bool allowRehandshake);

    // False when the request is not a well-formed handshake (reply untouched).
    bool handleHandshake(const std::string& request, std::string& reply, bool& closeConnection);
    void handleCommand(IYulIpcController& controller, const std::string& request, std::string& reply,
                       bool& closeConnection);

    bool handshakeDone() const { return m_handshakeDone; }
    int32_t frontEndVersion() const { return m_frontEndVersion; }

    // Domain code → base URL of the service's web host for that region; built once
    // from the deployment values on first use.
    static const DomainCodes& domainCodes();
    static DomainCodes makeDomainCodes(const Deployment& deployment);

private:
    log4cplus::Logger m_logger;
    bool m_handshakeDone = false;
    int32_t m_frontEndVersion = 1;
};

} // namespace yul
