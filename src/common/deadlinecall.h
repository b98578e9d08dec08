#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace yul {

// Runs `job` (a call that cannot be interrupted, such as a name look-up) on a
// thread of its own and waits for its answer until `deadline`. A job still
// running then is left to finish on its own; its answer is destroyed when it
// ends. A default Result when time ran out or no thread could be started.
template <typename Result, typename Job>
Result callWithDeadline(std::chrono::steady_clock::time_point deadline, Job job) {
    struct State {
        std::mutex mutex;
        std::condition_variable done;
        bool finished = false;
        Result result{};
    };
    std::shared_ptr<State> state = std::make_shared<State>();
    try {
        std::thread([state, job]() mutable {
            Result result = job();
            std::lock_guard<std::mutex> lock(state->mutex);
            state->result = std::move(result);
            state->finished = true;
            state->done.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        return Result();
    }
    std::unique_lock<std::mutex> lock(state->mutex);
    if (!state->done.wait_until(lock, deadline, [&] { return state->finished; }))
        return Result();
    return std::move(state->result);
}

} // namespace yul
