#pragma once

#include "transfer/downloadguard.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/thread/thread.hpp>
#include <log4cplus/logger.h>

#include <chrono>
#include <memory>

namespace yul {

class IYulIpcController;
class YulFile;

// The front of the transfer subsystem. Downloads and locks run on the open pool,
// uploads, unlocks and upload retries on the save pool, so a slow or retrying
// save never holds up opening another document. Every operation returns at once;
// its outcome arrives later through the controller's *Finished call, made on a
// worker thread.
class YulFileTransport {
public:
    // Pauses of the upload path. The defaults are the product's; tests shorten them.
    struct Timing {
        // Between two attempts of an upload that failed for network reasons.
        std::chrono::milliseconds retryPeriod{2000};
        // Between two attempts at making the upload's staging copy.
        std::chrono::milliseconds copyRetryPause{2000};
    };

    explicit YulFileTransport(IYulIpcController& controller);
    // Throws when the worker threads cannot be started; none is left running then.
    YulFileTransport(IYulIpcController& controller, const Timing& timing,
                     const DownloadGuard::Limits& limits = DownloadGuard::Limits());
    // Stops both pools: running transfers finish (and report), queued tasks and
    // pending retries are dropped without a report. Never call from a worker.
    ~YulFileTransport();

    YulFileTransport(const YulFileTransport&) = delete;
    YulFileTransport& operator=(const YulFileTransport&) = delete;

    void download(const boost::shared_ptr<YulFile>& file, bool lockFirst);
    void lock(const boost::shared_ptr<YulFile>& file);
    void upload(const boost::shared_ptr<YulFile>& file);
    void unlock(const boost::shared_ptr<YulFile>& file);

    // Threads per pool for a machine with this many processors (0 = unknown).
    static unsigned poolSize(unsigned processors);

    // For the per-request objects.
    log4cplus::Logger& logger() { return m_logger; }
    IYulIpcController& controller() { return m_controller; }
    boost::asio::io_context& savePool() { return *m_saveLoop; }
    const Timing& timing() const { return m_timing; }
    const DownloadGuard::Limits& downloadLimits() const { return m_limits; }

private:
    void stopThreads();

    typedef boost::asio::executor_work_guard<boost::asio::io_context::executor_type> WorkGuard;

    log4cplus::Logger m_logger;
    IYulIpcController& m_controller;
    boost::thread_group m_openThreads;
    boost::thread_group m_saveThreads;
    std::unique_ptr<boost::asio::io_context> m_openLoop;
    std::unique_ptr<boost::asio::io_context> m_saveLoop;
    std::unique_ptr<WorkGuard> m_openWork;
    std::unique_ptr<WorkGuard> m_saveWork;
    const Timing m_timing;
    const DownloadGuard::Limits m_limits;
};

} // namespace yul
