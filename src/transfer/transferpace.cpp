#include "transfer/transferpace.h"

namespace yul {

TransferPace::TransferPace(std::int64_t minBytesPerSecond, std::chrono::seconds window, Clock::time_point start)
    : m_minBytes(minBytesPerSecond * window.count()), m_window(window), m_start(start) {
    m_samples.push_back({start, 0});
}

bool TransferPace::tooSlow(Clock::time_point now, std::int64_t moved) {
    if (now - m_samples.back().time >= std::chrono::seconds(1))
        m_samples.push_back({now, moved});
    const Clock::time_point windowStart = now - m_window;
    while (m_samples.size() > 1 && m_samples[1].time <= windowStart)
        m_samples.pop_front();
    if (now - m_start < m_window)
        return false;
    // Counted from a sample at or a little before the window's start: never less
    // than what the window itself moved.
    m_movedInWindow = moved - m_samples.front().moved;
    return m_movedInWindow < m_minBytes;
}

} // namespace yul
