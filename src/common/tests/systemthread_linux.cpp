/*
 * The Linux form of systemThreadId, taken from the kernel's gettid system call.
 */
#include "common/tests/systemthread.h"

#include <sys/syscall.h>
#include <unistd.h>

namespace yul {
namespace test {

long systemThreadId() { return static_cast<long>(::syscall(SYS_gettid)); }

} // namespace test
} // namespace yul
