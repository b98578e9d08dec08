// Linux only: a process-count limit (RLIMIT_NPROC) per user is what makes a
// thread fail to start at will; Windows has no such limit for threads.
#include "transfer/yulfiletransport.h"

#include "recordingipccontroller.h"
#include "transfertestsupport.h"

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include <cstdlib>
#include <grp.h>
#include <malloc.h>
#include <memory>
#include <sys/resource.h>
#include <unistd.h>

using namespace transfertest;
using yul::YulFileTransport;

namespace {

// Starts and destroys the service fifty times as a user with room for this
// process's threads and two more, so each start fails part-way (the service
// wants four threads or more); exits 0 when every start failed cleanly.
[[noreturn]] void startUnderAThreadLimit()
{
    const gid_t gid = 61234;
    if (::setgroups(1, &gid) != 0 || ::setgid(gid) != 0 || ::setuid(61234) != 0)
        std::_Exit(3);
    // This process's own threads (the logging library keeps some) count too.
    const auto countThreads = [] {
        rlim_t n = 0;
        for (boost::filesystem::directory_iterator it("/proc/self/task"), end; it != end; ++it)
            ++n;
        return n;
    };
    const rlim_t threads = countThreads();
    const rlimit limit{threads + 2, threads + 2};
    if (::setrlimit(RLIMIT_NPROC, &limit) != 0)
        std::_Exit(4);
    // Freed memory is overwritten at once, so a thread still using it fails.
    ::mallopt(M_PERTURB, 0x5a);
    RecordingIpcController controller;
    int refused = 0;
    for (int round = 0; round < 50; ++round) {
        try {
            std::unique_ptr<YulFileTransport> transport(new YulFileTransport(controller));
        } catch (const std::exception&) {
            ++refused;
        }
        // The threads that did start are gone, not left waiting on a loop that
        // no longer exists (they would also keep the next start from its threads).
        if (!eventually([&] { return countThreads() == threads; }, std::chrono::seconds(5)))
            std::_Exit(6);
    }
    std::_Exit(refused == 50 ? 0 : 5);
}

// The threads already started when a start fails use the half-made service:
// they must end before it is gone, or they run on freed memory.
TEST(YulFileTransport, AFailedStartLeavesNoThreadBehind)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root, to run as a user with no other processes";
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    EXPECT_EXIT(startUnderAThreadLimit(), ::testing::ExitedWithCode(0), "");
}

} // namespace
