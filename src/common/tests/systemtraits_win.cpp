/*
 * The Windows system traits: GetCurrentThreadId thread ids, carriage return plus line feed, and
 * the name Windows.
 */
#include "common/tests/systemtraits.h"

#include <windows.h>

namespace yul {
namespace test {

long systemThreadId() { return static_cast<long>(GetCurrentThreadId()); }

const char* lineEnd() { return "\r\n"; }

const char* systemName() { return "Windows"; }

} // namespace test
} // namespace yul
