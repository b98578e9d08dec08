#pragma once

#include <chrono>
#include <cstdint>
#include <deque>

namespace yul {

// Tells when an exchange has moved too little over a sliding window: fewer than
// minBytesPerSecond × window bytes in the last window. An average over the whole
// window, so a peer cannot keep a slow exchange alive with a short burst now and
// then, as it can with a check of the momentary speed.
class TransferPace {
public:
    typedef std::chrono::steady_clock Clock;

    TransferPace(std::int64_t minBytesPerSecond, std::chrono::seconds window, Clock::time_point start);

    // Records that `moved` bytes (both directions, counted from the start) have
    // gone by `now`; true when the last full window moved too little.
    bool tooSlow(Clock::time_point now, std::int64_t moved);

    // The bytes moved in the window that tooSlow judged last.
    std::int64_t movedInWindow() const { return m_movedInWindow; }

private:
    struct Sample {
        Clock::time_point time;
        std::int64_t moved;
    };

    std::int64_t m_minBytes;
    Clock::duration m_window;
    Clock::time_point m_start;
    // One sample a second at most; the front one is the latest at or before the
    // window's start, so the deque never holds much more than a window's worth.
    std::deque<Sample> m_samples;
    std::int64_t m_movedInWindow = 0;
};

} // namespace yul
