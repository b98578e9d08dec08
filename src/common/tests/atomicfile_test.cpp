#include "common/atomicfile.h"
#include "common/tests/environment.h"
#include "common/tests/ownerfiles.h"
#include "common/tests/scratchfolder.h"
#include "win/processrunner.h"

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include <boost/dll/runtime_symbol_info.hpp>
#include <boost/nowide/fstream.hpp>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <iterator>
#include <string>
#include <thread>

namespace {

namespace fs = boost::filesystem;
using yul::AtomicFile;

std::string readAll(const fs::path& file) {
    boost::nowide::ifstream in(file.string().c_str(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class AtomicFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / fs::unique_path("atomicfile-%%%%-%%%%");
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    std::vector<std::string> names() const {
        std::vector<std::string> all;
        for (fs::directory_iterator it(dir), end; it != end; ++it)
            all.push_back(it->path().filename().string());
        return all;
    }
    fs::path dir;
};

TEST_F(AtomicFileTest, ReplacesContentOwnerOnlyAndLeavesNothingBeside) {
    const fs::path file = dir / "state";
    {
        boost::nowide::ofstream(file.string().c_str()) << "a much longer old value";
    }
    yul::test::openToOthers(file);
    ASSERT_FALSE(yul::test::isOwnerOnly(file));
    ASSERT_TRUE(AtomicFile::write(file, "ready"));
    EXPECT_EQ(readAll(file), "ready");
    EXPECT_TRUE(yul::test::isOwnerOnly(file));
    EXPECT_EQ(names(), std::vector<std::string>{"state"});

    ASSERT_TRUE(AtomicFile::write(dir / "shared", "x", AtomicFile::Access::ReadableByAll));
    EXPECT_FALSE(yul::test::isOwnerOnly(dir / "shared"));
}

TEST_F(AtomicFileTest, ReplacesALinkInsteadOfWritingThroughIt) {
    const fs::path target = dir / "elsewhere";
    {
        boost::nowide::ofstream(target.string().c_str()) << "keep";
    }
    if (!yul::test::makeSymlink(target, dir / "token"))
        GTEST_SKIP() << "this system makes no symbolic links here";
    ASSERT_TRUE(AtomicFile::write(dir / "token", "locked"));
    EXPECT_EQ(readAll(target), "keep");
    EXPECT_FALSE(fs::is_symlink(dir / "token"));
    EXPECT_EQ(readAll(dir / "token"), "locked");
}

TEST_F(AtomicFileTest, FailsCleanlyWhereTheFolderCannotBeWritten) {
    boost::system::error_code ec;
    EXPECT_FALSE(AtomicFile::write(dir / "missing" / "state", "ready", ec));
    EXPECT_TRUE(ec);
    fs::create_directory(dir / "state");
    EXPECT_FALSE(AtomicFile::write(dir / "state", "ready", ec)); // a directory in the way
    EXPECT_EQ(names(), std::vector<std::string>{"state"});
}

// A reader racing a writer sees either the old or the new value, never an
// empty or partial one, nor a missing file. On Windows the writer has to wait
// for readers that hold the file, and an open can fail while the name is being
// swapped: both are waited out.
TEST_F(AtomicFileTest, ConcurrentReaderNeverSeesAnEmptyOrTornValue) {
    const fs::path file = dir / "state";
    const std::string a(3000, 'a');
    const std::string b(5000, 'b');
    ASSERT_TRUE(AtomicFile::write(file, a));
    std::atomic<bool> done{false};
    int failedWrites = 0;
    std::thread writer([&] {
        for (int i = 0; i < 300; ++i)
            failedWrites += AtomicFile::write(file, i % 2 ? a : b) ? 0 : 1;
        done = true;
    });
    int reads = 0, bad = 0;
    while (!done) {
        std::string seen;
        boost::system::error_code ec;
        const bool read = AtomicFile::read(file, seen, ec, 1 << 20);
        ++reads;
        if (!read || (seen != a && seen != b))
            ++bad;
    }
    writer.join();
    EXPECT_GT(reads, 0);
    EXPECT_EQ(bad, 0) << "of " << reads << " reads";
    EXPECT_EQ(failedWrites, 0);
}

TEST_F(AtomicFileTest, ReadRefusesAMissingOrOversizedFile) {
    std::string data = "stale";
    boost::system::error_code ec;
    EXPECT_FALSE(AtomicFile::read(dir / "absent", data, ec, 100));
    EXPECT_EQ(ec, boost::system::errc::no_such_file_or_directory);
    ASSERT_TRUE(AtomicFile::write(dir / "big", std::string(101, 'x')));
    EXPECT_FALSE(AtomicFile::read(dir / "big", data, ec, 100));
    EXPECT_EQ(ec, boost::system::errc::file_too_large);
    EXPECT_TRUE(data.empty());
    ASSERT_TRUE(AtomicFile::read(dir / "big", data, ec, 101));
    EXPECT_EQ(data, std::string(101, 'x'));
}

// The writer of the test below, run in a process of its own (the test starts
// it with the file in TANDREL_ATOMICFILE_TARGET); it writes until it is killed.
TEST(AtomicFileChild, DISABLED_WriteUntilKilled) {
    const char* target = std::getenv("TANDREL_ATOMICFILE_TARGET");
    ASSERT_NE(target, nullptr);
    const std::string fresh(6000, 'n');
    for (;;)
        AtomicFile::write(fs::path(target), fresh);
}

// A writer killed at any moment leaves the old or the new value whole, and at
// most a temporary file that the next writes do not trip over.
TEST_F(AtomicFileTest, KilledWriterLeavesAWholeValue) {
    const fs::path file = dir / "state";
    const std::string old(4000, 'o');
    const std::string fresh(6000, 'n');
    ASSERT_TRUE(AtomicFile::write(file, old));
    yul::test::setEnvironment("TANDREL_ATOMICFILE_TARGET", file.string());
    for (int round = 0; round < 5; ++round) {
        win::ProcessRunner writer(boost::dll::program_location().string(),
                                  "--gtest_also_run_disabled_tests "
                                  "--gtest_filter=AtomicFileChild.DISABLED_WriteUntilKilled");
        ASSERT_EQ(writer.run(false), 0u);
        // Killed once it is writing for sure: after its first value landed.
        ASSERT_TRUE(AtomicFile::write(file, old));
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (readAll(file) != fresh && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        std::this_thread::sleep_for(std::chrono::milliseconds(round * 7));
        writer.terminate(9);
        const std::string seen = readAll(file);
        EXPECT_TRUE(seen == old || seen == fresh) << "round " << round << ": " << seen.size() << " bytes";
        for (const std::string& name : names())
            EXPECT_TRUE(name == "state" || AtomicFile::isTemporaryName(name)) << name;
    }
    yul::test::unsetEnvironment("TANDREL_ATOMICFILE_TARGET");
    ASSERT_TRUE(AtomicFile::write(file, "ready"));
    EXPECT_EQ(readAll(file), "ready");
}

} // namespace
