/*
 * Records each transfer completion reported through IYulIpcController under one mutex, so a test
 * can read the completions from its own thread. The four finished callbacks all go into record,
 * which appends to the vector and wakes waiters; completions, waitFor, lastOk and count read that
 * same vector under the same lock. openDocument refuses every request, and uiNotification hands
 * out the public recording object.
 */
#pragma once

#include "agent/iyulipccontroller.h"
#include "agent/tests/recordinguinotification.h"

#include <boost/shared_ptr.hpp>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

// Records the transfer completions, from any thread, in call order, and hands
// out a recording user-interface object.
class RecordingIpcController : public yul::IYulIpcController {
public:
    struct Completion {
        std::string op; // "download", "upload", "lock", "unlock"
        boost::shared_ptr<yul::YulFile> file;
        bool ok = false;
    };

    bool openDocument(const std::string&, const std::string&, const std::string&, const std::string&,
                      const std::string&) override
    {
        return false;
    }
    yul::IYulUiNotification& uiNotification() override { return ui; }
    void downloadFinished(const boost::shared_ptr<yul::YulFile>& file, bool ok) override { record("download", file, ok); }
    void uploadFinished(const boost::shared_ptr<yul::YulFile>& file, bool ok) override { record("upload", file, ok); }
    void lockFinished(const boost::shared_ptr<yul::YulFile>& file, bool ok) override { record("lock", file, ok); }
    void unlockFinished(const boost::shared_ptr<yul::YulFile>& file, bool ok) override { record("unlock", file, ok); }

    std::vector<Completion> completions()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Returns a copy, so the caller can iterate over it while callbacks keep appending.
        return m_completions;
    }
    // Waits until `count` completions of `op` were reported; false on time-out.
    bool waitFor(const std::string& op, size_t count = 1, std::chrono::milliseconds timeout = std::chrono::seconds(30))
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // The predicate is checked under the lock before the first wait and after each wake-up.
        // Completions recorded before the call therefore count, spurious wake-ups do no harm, and
        // the result is the predicate's value when the wait ends.
        return m_changed.wait_for(lock, timeout, [&] { return countLocked(op) >= count; });
    }
    // The outcome of the last completion of `op` (false when there was none).
    bool lastOk(const std::string& op)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Walks backwards, so the newest matching entry decides.
        for (auto it = m_completions.rbegin(); it != m_completions.rend(); ++it)
            if (it->op == op)
                return it->ok;
        return false;
    }
    size_t count(const std::string& op)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return countLocked(op);
    }

    RecordingUiNotification ui;

private:
    void record(const char* op, const boost::shared_ptr<yul::YulFile>& file, bool ok)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_completions.push_back({op, file, ok});
        }
        // Notifies after the lock is released, so a woken waiter does not block on it at once.
        m_changed.notify_all();
    }
    // Callers must already hold m_mutex.
    size_t countLocked(const std::string& op) const
    {
        size_t n = 0;
        for (const auto& c : m_completions)
            n += c.op == op ? 1 : 0;
        return n;
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Completion> m_completions;
};
