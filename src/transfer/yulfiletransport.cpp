#include "transfer/yulfiletransport.h"

#include "transfer/yulfiletransportimpl.h"

#include <boost/asio/post.hpp>
#include <boost/bind/bind.hpp>
#include <log4cplus/loggingmacros.h>

#include <algorithm>
#include <exception>

namespace yul {

namespace {

// A worker's life: run its pool's loop until the loop is stopped. A task that
// throws is logged and the worker goes on with the next one.
void runPool(boost::asio::io_context& loop, log4cplus::Logger logger, const char* pool) {
    for (;;) {
        try {
            loop.run();
            return;
        } catch (const std::exception& e) {
            LOG4CPLUS_ERROR_FMT(logger, "Unexpected error in the %s pool: %s", pool, e.what());
        } catch (...) {
            LOG4CPLUS_ERROR_FMT(logger, "Unexpected error in the %s pool", pool);
        }
    }
}

} // namespace

unsigned YulFileTransport::poolSize(unsigned processors) { return std::max(2u, processors); }

YulFileTransport::YulFileTransport(IYulIpcController& controller) : YulFileTransport(controller, Timing()) {}

YulFileTransport::YulFileTransport(IYulIpcController& controller, const Timing& timing,
                                   const DownloadGuard::Limits& limits)
    : m_logger(log4cplus::Logger::getInstance("YulFileTransport")),
      m_controller(controller),
      m_openLoop(new boost::asio::io_context),
      m_saveLoop(new boost::asio::io_context),
      m_openWork(new WorkGuard(m_openLoop->get_executor())),
      m_saveWork(new WorkGuard(m_saveLoop->get_executor())),
      m_timing(timing),
      m_limits(limits) {
    const unsigned threads = poolSize(boost::thread::hardware_concurrency());
    try {
        for (unsigned i = 0; i < threads; ++i) {
            m_openThreads.create_thread([this] { runPool(*m_openLoop, m_logger, "open"); });
            m_saveThreads.create_thread([this] { runPool(*m_saveLoop, m_logger, "save"); });
        }
    } catch (...) {
        // The threads already running use this object's loops and logger: they
        // must be gone before the members are destroyed on the way out.
        LOG4CPLUS_ERROR_FMT(m_logger, "Cannot start the file transport's threads (%u of %u per pool wanted)",
                            static_cast<unsigned>(m_openThreads.size()), threads);
        stopThreads();
        throw;
    }
    LOG4CPLUS_DEBUG(m_logger, "Start file transport");
}

YulFileTransport::~YulFileTransport() {
    stopThreads();
    LOG4CPLUS_DEBUG(m_logger, "Stop file transport");
    m_saveWork.reset();
    m_openWork.reset();
    // Queued tasks and pending retry waits are destroyed here without running.
    // The open loop goes first: its queued requests own retry timers that belong
    // to the save loop, so that loop must still exist while they are destroyed.
    m_openLoop.reset();
    m_saveLoop.reset();
}

void YulFileTransport::stopThreads() {
    m_openLoop->stop();
    m_saveLoop->stop();
    m_openThreads.join_all();
    m_saveThreads.join_all();
}

void YulFileTransport::download(const boost::shared_ptr<YulFile>& file, bool lockFirst) {
    boost::shared_ptr<YulFileTransportImpl> impl(new YulFileTransportImpl(this));
    boost::asio::post(*m_openLoop, boost::bind(&YulFileTransportImpl::download, impl, file, lockFirst));
}

void YulFileTransport::lock(const boost::shared_ptr<YulFile>& file) {
    boost::shared_ptr<YulFileTransportImpl> impl(new YulFileTransportImpl(this));
    boost::asio::post(*m_openLoop, boost::bind(&YulFileTransportImpl::lock, impl, file));
}

void YulFileTransport::upload(const boost::shared_ptr<YulFile>& file) {
    boost::shared_ptr<YulFileTransportImpl> impl(new YulFileTransportImpl(this));
    boost::asio::post(*m_saveLoop, boost::bind(&YulFileTransportImpl::upload, impl, file));
}

void YulFileTransport::unlock(const boost::shared_ptr<YulFile>& file) {
    boost::shared_ptr<YulFileTransportImpl> impl(new YulFileTransportImpl(this));
    boost::asio::post(*m_saveLoop, boost::bind(&YulFileTransportImpl::unlock, impl, file));
}

} // namespace yul
