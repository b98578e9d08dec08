#pragma once

namespace yul {
namespace test {

// The calling thread's id as the system numbers threads (Linux gettid, Windows
// GetCurrentThreadId), the number the log lines show.
long systemThreadId();

} // namespace test
} // namespace yul
