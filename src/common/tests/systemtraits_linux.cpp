/*
 * The Linux system traits: gettid thread ids, a bare line feed as line end, and the name Linux.
 */
#include "common/tests/systemtraits.h"

#include <sys/syscall.h>
#include <unistd.h>

namespace yul {
namespace test {

long systemThreadId() { return static_cast<long>(::syscall(SYS_gettid)); }

const char* lineEnd() { return "\n"; }

const char* systemName() { return "Linux"; }

} // namespace test
} // namespace yul
