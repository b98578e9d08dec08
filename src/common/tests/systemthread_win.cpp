#include "common/tests/systemthread.h"

#include <windows.h>

namespace yul {
namespace test {

long systemThreadId() { return static_cast<long>(GetCurrentThreadId()); }

} // namespace test
} // namespace yul
