#pragma once

namespace yul {
namespace test {

// The calling thread's id as the system numbers threads (Linux gettid, Windows
// GetCurrentThreadId), the number the log lines show.
long systemThreadId();

// The end of a line in text files the system writes: "\n" on Linux, "\r\n" on
// Windows.
const char* lineEnd();

// The name the environment helpers give the system: "Linux" or "Windows".
const char* systemName();

} // namespace test
} // namespace yul
