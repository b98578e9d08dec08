#pragma once

// Helpers shared by the session controller's tests.
#include "agent/yulipccontroller.h"
#include "store/yulfile.h"
#include "store/yulfiledatabase.h"

#include <boost/asio/post.hpp>
#include <boost/shared_ptr.hpp>

#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace controllertest {

using namespace std::chrono_literals;
typedef boost::shared_ptr<yul::YulFile> FilePtr;

// Polls until `predicate` holds or `timeout` passes.
inline bool eventually(const std::function<bool()>& predicate, std::chrono::milliseconds timeout = 10s)
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        if (predicate())
            return true;
        std::this_thread::sleep_for(5ms);
    }
    return predicate();
}

// Runs fn on the controller's monitor thread and waits for its result.
template <typename Fn>
auto onLoop(yul::YulIpcController& controller, Fn fn) -> decltype(fn())
{
    std::packaged_task<decltype(fn())()> task(fn);
    auto result = task.get_future();
    boost::asio::post(controller.loop(), [&task] { task(); });
    if (result.wait_for(10s) != std::future_status::ready)
        throw std::runtime_error("the monitor thread did not run the task");
    return result.get();
}

// The store's record of a document id; empty when there is none.
inline FilePtr findRecord(yul::YulIpcController& controller, const std::string& docId)
{
    return onLoop(controller, [&] {
        for (const auto& f : controller.database()->files())
            if (f->docId() == docId)
                return f;
        return FilePtr();
    });
}

// What fakes were asked to do, in call order, from any thread.
class CallLog {
public:
    void record(const std::string& call)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.push_back(call);
    }
    std::vector<std::string> calls() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_calls;
    }
    void clearCalls()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.clear();
    }
    // Calls that start with `prefix`.
    int count(const std::string& prefix) const
    {
        int n = 0;
        for (const auto& c : calls())
            n += c.compare(0, prefix.size(), prefix) == 0;
        return n;
    }
    bool waitFor(const std::string& prefix, int n)
    {
        return eventually([&] { return count(prefix) >= n; });
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_calls;
};

} // namespace controllertest
