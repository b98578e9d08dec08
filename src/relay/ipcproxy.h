#pragma once

#include "relay/ipclimits.h"
#include "relay/ipcsessionlookup.h"

#include <boost/asio/io_service.hpp>
#include <boost/thread/thread.hpp>
#include <log4cplus/logger.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace yul {

class IpcPeer;

// The relay core: the browsers' endpoint and the agents' endpoint, both living on
// one network thread of their own.
class IpcProxy {
public:
    // Creates the event loop and nothing else. Sessions are looked up the
    // system's way (makeSystemSessionLookup) unless another lookup is given;
    // the limits are the named constants of IpcLimits unless others are given.
    IpcProxy();
    explicit IpcProxy(std::shared_ptr<IpcSessionLookup> sessionLookup, IpcLimits limits = IpcLimits());
    // Stops the event loop, waits for the network thread and drops every
    // connection without a close frame.
    ~IpcProxy();

    IpcProxy(const IpcProxy&) = delete;
    IpcProxy& operator=(const IpcProxy&) = delete;

    // Launches the network thread (once); returns true. Throws when the thread
    // cannot be created.
    bool start();

    // Waits until both endpoints listen (true), or until starting them failed or
    // the time is up (false).
    bool waitUntilServing(std::chrono::milliseconds timeout);

    // Network thread only.
    IpcPeer* peer(unsigned index) { return index < m_peers.size() ? m_peers[index].get() : nullptr; }
    IpcSessionLookup& sessionLookup() { return *m_sessionLookup; }
    const IpcLimits& limits() const { return m_limits; }

private:
    enum class State { Starting, Serving, Failed };

    void run();
    void setState(State state);

    log4cplus::Logger m_logger;
    boost::asio::io_service m_loop;
    std::vector<std::unique_ptr<IpcPeer>> m_peers;
    std::unique_ptr<boost::thread> m_thread;
    std::shared_ptr<IpcSessionLookup> m_sessionLookup;
    const IpcLimits m_limits;

    std::mutex m_stateMutex;
    std::condition_variable m_stateChanged;
    State m_state = State::Starting;
};

} // namespace yul
