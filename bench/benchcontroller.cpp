/*
 * Counts the finished downloads, uploads, locks and unlocks, and lets a thread wait for them. Each
 * *Finished callback goes through finish, which raises the count for that kind and records whether
 * this latest one succeeded, under one mutex. finish then wakes every waiter blocked in
 * waitForSuccess.
 */
#include "benchcontroller.h"

#include <cstdio>

namespace transferbench {

bool BenchController::openDocument(const std::string&, const std::string&, const std::string&, const std::string&,
                                   const std::string&)
{
    return false;
}

void BenchController::downloadFinished(const boost::shared_ptr<yul::YulFile>&, bool ok) { finish(Download, ok); }
void BenchController::uploadFinished(const boost::shared_ptr<yul::YulFile>&, bool ok) { finish(Upload, ok); }
void BenchController::lockFinished(const boost::shared_ptr<yul::YulFile>&, bool ok) { finish(Lock, ok); }
void BenchController::unlockFinished(const boost::shared_ptr<yul::YulFile>&, bool ok) { finish(Unlock, ok); }

void BenchController::showAlert(int kind, const std::string& text, ALERT_TYPE)
{
    // A failed transfer says why here.
    std::fprintf(stderr, "alert %d: %s\n", kind, text.c_str());
}

std::size_t BenchController::finished(Operation operation)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_finished[operation];
}

bool BenchController::waitForSuccess(Operation operation, std::size_t count, std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // The predicate also covers spurious wake-ups. Only the most recent completion decides
    // success, so an earlier failure followed by a success still passes.
    return m_changed.wait_for(lock, timeout, [&] { return m_finished[operation] >= count; }) &&
           m_lastOk[operation];
}

void BenchController::finish(Operation operation, bool ok)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_finished[operation];
        m_lastOk[operation] = ok;
    }
    // Notifies after releasing the lock, so a woken waiter can take the mutex at once.
    m_changed.notify_all();
}

} // namespace transferbench
