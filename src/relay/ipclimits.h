#pragma once

#include "common/wirejson.h"

#include <chrono>
#include <cstddef>

namespace yul {

// What the relay allows one user, one connection and one message. The relay is
// shared by every user of the machine, so no single user may exhaust it. The
// defaults are the named constants; tests pass smaller values.
struct IpcLimits {
    // Open connections (handshaking or open) per desktop session and endpoint.
    // A user has a handful of tabs of the service open and one agent.
    static constexpr size_t kMaxTabsPerSession = 256;
    static constexpr size_t kMaxAgentsPerSession = 8;
    // From the accepted TCP connection to the finished WebSocket handshake.
    static constexpr std::chrono::milliseconds kHandshakeTimeout{3000};
    // From an agent's open connection to its registration message.
    static constexpr std::chrono::milliseconds kRegistrationTimeout{3000};
    // How long accepting pauses when the process has no descriptor left.
    static constexpr std::chrono::milliseconds kAcceptBackoff{1000};
    // Bytes waiting to be sent to one tab above which it is closed: a peer that
    // does not read must not make the relay grow.
    static constexpr size_t kMaxSendBuffer = 4u * 1024u * 1024u;
    // The same for an agent, which receives the messages of all its user's tabs
    // and may fall behind a burst of them for a moment.
    static constexpr size_t kMaxAgentSendBuffer = 32u * 1024u * 1024u;
    // The registration message is a few dozen bytes.
    static constexpr size_t kMaxRegistrationSize = 4096;
    // A browser message; its envelope may be up to six times longer (escaped
    // control characters) and must stay within the agent's limit
    // (WireJson::kMaxAgentInbound), which the browser endpoint checks per message.
    static constexpr size_t kMaxBrowserMessage = 8u * 1024u * 1024u;
    // An agent message (replies to tabs may be large).
    static constexpr size_t kMaxAgentMessage = WireJson::kMaxSize;

    size_t maxTabsPerSession = kMaxTabsPerSession;
    size_t maxAgentsPerSession = kMaxAgentsPerSession;
    std::chrono::milliseconds handshakeTimeout = kHandshakeTimeout;
    std::chrono::milliseconds registrationTimeout = kRegistrationTimeout;
    std::chrono::milliseconds acceptBackoff = kAcceptBackoff;
    size_t maxSendBuffer = kMaxSendBuffer;
    size_t maxAgentSendBuffer = kMaxAgentSendBuffer;
};

} // namespace yul
