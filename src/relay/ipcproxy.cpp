/*
 * Runs the relay's two endpoints on a private network thread and reports when they are ready.
 * start launches the thread once. run builds the front end and the agent endpoint on m_loop, sets
 * the state to Serving and runs the loop until it is stopped. Other threads wait in
 * waitUntilServing on the mutex-guarded state, which leaves Starting for Serving or Failed. The
 * destructor stops the loop and ends the thread before it destroys the endpoints.
 */
#include "relay/ipcproxy.h"

#include "common/deployment.h"
#include "relay/ipcbackend.h"
#include "relay/ipcfrontend.h"

#include <log4cplus/loggingmacros.h>

namespace yul {

IpcProxy::IpcProxy() : IpcProxy(makeSystemSessionLookup()) {}

// A null sessionLookup falls back to makeSystemSessionLookup, so sessionLookup() always has an
// object.
IpcProxy::IpcProxy(std::shared_ptr<IpcSessionLookup> sessionLookup, IpcLimits limits)
    : m_logger(log4cplus::Logger::getInstance("IpcProxy")),
      m_sessionLookup(sessionLookup ? std::move(sessionLookup) : makeSystemSessionLookup()),
      m_limits(limits) {}

IpcProxy::~IpcProxy() {
    m_loop.stop();
    if (m_thread && m_thread->joinable()) {
        // On the network thread itself, joining would wait for itself, so the thread is detached
        // instead.
        if (m_thread->get_id() != boost::this_thread::get_id())
            m_thread->join();
        else
            m_thread->detach();
    }
    LOG4CPLUS_DEBUG(m_logger, "Stop IPC proxy");
    m_thread.reset();
    m_peers.clear();
}

bool IpcProxy::start() {
    if (m_thread)
        return true;  // already running
    m_thread.reset(new boost::thread([this] { run(); }));
    return true;
}

void IpcProxy::run() {
    try {
        // The work object keeps run() from returning while no handler is pending; only
        // m_loop.stop() ends the loop.
        boost::asio::io_service::work keepAlive(m_loop);
        // Settings are read afresh each time the relay starts.
        const Deployment settings = Deployment::load();
        m_peers.emplace_back(new IpcFrontEnd(*this, IpcPeer::kFrontEnd, m_loop, settings));
        m_peers.emplace_back(new IpcBackEnd(*this, IpcPeer::kBackEnd, m_loop, settings));
        setState(State::Serving);
        for (;;) {
            try {
                m_loop.run();
                break;
            } catch (const std::exception& e) {
                // Handlers catch their own errors; anything else is logged and the loop goes on.
                LOG4CPLUS_ERROR_FMT(m_logger, "IPC proxy event loop error:%s", e.what());
            }
        }
    } catch (const std::exception& e) {
        LOG4CPLUS_FATAL_FMT(m_logger, "Failed to start IPC proxy, error:%s", e.what());
        // An endpoint that did start would accept connections nobody serves.
        m_peers.clear();
        setState(State::Failed);
    }
}

void IpcProxy::setState(State state) {
    {
        std::lock_guard<std::mutex> lock(m_stateMutex);
        m_state = state;
    }
    m_stateChanged.notify_all();
}

bool IpcProxy::waitUntilServing(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(m_stateMutex);
    m_stateChanged.wait_for(lock, timeout, [this] { return m_state != State::Starting; });
    return m_state == State::Serving;
}

} // namespace yul
