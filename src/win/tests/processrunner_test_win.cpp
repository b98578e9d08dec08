#include "win/processrunner.h"
#include "win/tests/testchildpath.h"

#include <gtest/gtest.h>

#include <windows.h>

using win::ProcessRunner;

namespace {

HANDLE handleOf(const ProcessRunner& runner) { return reinterpret_cast<HANDLE>(runner.processHandle()); }

// A handle of our own to the runner's child, which outlives the runner's handles.
HANDLE duplicateOf(const ProcessRunner& runner) {
    HANDLE copy = nullptr;
    DuplicateHandle(GetCurrentProcess(), handleOf(runner), GetCurrentProcess(), &copy, 0, FALSE,
                    DUPLICATE_SAME_ACCESS);
    return copy;
}

} // namespace

TEST(ProcessRunnerWindows, TerminateEndsTheChildWithTheGivenExitCode) {
    ProcessRunner runner(win::test::testChildProgram().string(), "sleep");
    ASSERT_EQ(runner.run(false), 0u);
    HANDLE child = duplicateOf(runner);
    ASSERT_NE(child, nullptr);
    EXPECT_TRUE(runner.terminate(0xC0FFEE));
    // Terminated and gone, not merely asked to end.
    EXPECT_EQ(WaitForSingleObject(child, 0), WAIT_OBJECT_0);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeProcess(child, &code));
    EXPECT_EQ(code, 0xC0FFEEu);
    CloseHandle(child);
}

// TerminateProcess on a process that has ended reports success on some systems
// (wine); the runner still answers false.
TEST(ProcessRunnerWindows, TerminateOfAChildThatEndedUnwaitedFails) {
    ProcessRunner runner(win::test::testChildProgram().string(), "exit 5");
    ASSERT_EQ(runner.run(false), 0u);
    ASSERT_EQ(WaitForSingleObject(handleOf(runner), 60000), WAIT_OBJECT_0);
    HANDLE child = duplicateOf(runner);
    EXPECT_FALSE(runner.terminate(1));
    EXPECT_EQ(runner.processHandle(), 0);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeProcess(child, &code));
    EXPECT_EQ(code, 5u);
    CloseHandle(child);
}
