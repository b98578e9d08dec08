/*
 * Tests YulFileBackend, which keeps each metadata value as its own file at
 * metadataRoot/<folder>/<key>. Each test gets a fresh TempDataHome and backend. Helpers from
 * storetestsupport read and write raw files, check owner-only permissions and capture what the
 * backend logs. The cases cover exact byte round trips and the 8192-byte and line-feed rules that
 * read and write share. They also cover whole-file replacement under a concurrent reader, writeAll
 * stopping at the first failing key, names that would leave the metadata root, and symbolic links
 * at a value path.
 */
#include "store/yulfilebackend.h"

#include "store/yulfile.h"
#include "storetestsupport.h"

#include "common/tests/scratchfolder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace storetest;
using yul::YulFileBackend;

namespace {

class YulFileBackendTest : public ::testing::Test {
protected:
    // Path where the backend is expected to keep key for folder "12345", so a test can inspect or
    // tamper with the file on disk without going through the backend.
    fs::path valueFile(const std::string& key) const { return home.metadataRoot() / "12345" / key; }

    // Declaration order makes home be constructed before backend and destroyed after it.
    TempDataHome home;
    YulFileBackend backend;
};

TEST_F(YulFileBackendTest, WritesExactlyTheValueIntoAnOwnerOnlyFile) {
    // The folder does not exist yet, so this write has to create the whole chain of directories
    // that the loop below checks.
    ASSERT_TRUE(backend.write("12345", "state", "ready"));

    EXPECT_EQ(readFile(valueFile("state")), "ready");
    EXPECT_TRUE(isOwnerOnly(valueFile("state")));
    // Every directory the backend had to create is owner-only, the agent data folder included.
    for (const fs::path& dir : {home.agentFolder(), home.agentFolder() / "db", home.metadataRoot(),
                                home.metadataRoot() / "12345"})
        EXPECT_TRUE(isOwnerOnly(dir)) << dir;

    // Seeding the value with "old" shows that a successful read replaces the caller's string
    // rather than appending to it or leaving it alone.
    std::string value = "old";
    ASSERT_TRUE(backend.read("12345", "state", value));
    EXPECT_EQ(value, "ready");
}

TEST_F(YulFileBackendTest, RewritingReplacesTheWholeFileAndNarrowsItsMode) {
    ASSERT_TRUE(backend.write("12345", "hash", "0123456789abcdef"));
    // Loosening the mode by hand checks that a rewrite sets owner-only permissions again instead
    // of keeping the old file's mode. Writing "ab" over 16 characters proves the file is replaced
    // whole: a write in place would leave "ab23456789abcdef".
    openToOthers(valueFile("hash"));
    ASSERT_FALSE(isOwnerOnly(valueFile("hash")));
    ASSERT_TRUE(backend.write("12345", "hash", "ab"));
    EXPECT_EQ(readFile(valueFile("hash")), "ab");
    EXPECT_TRUE(isOwnerOnly(valueFile("hash")));
}

TEST_F(YulFileBackendTest, TextRoundTripsAsUtf8) {
    struct Case {
        std::string value;
        std::string bytesOnDisk;
    };
    // Each case expects exactly the given bytes on disk, so the backend passes UTF-8 through
    // unchanged. The empty case checks that a zero-length file reads back successfully as an empty
    // string.
    const Case cases[] = {
        {"", ""},
        {"Gr\xC3\xBC\xC3\x9F" "e \xE6\x96\x87\xE6\x9B\xB8", "Gr\xC3\xBC\xC3\x9F" "e \xE6\x96\x87\xE6\x9B\xB8"},
        // U+1F600 is one four-byte sequence, not a pair of encoded surrogates.
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(backend.write("12345", "userid", c.value));
        EXPECT_EQ(readFile(valueFile("userid")), c.bytesOnDisk);
        // Starting from "untouched" shows that reading an empty file clears the caller's value
        // instead of leaving it as it was.
        std::string back = "untouched";
        EXPECT_TRUE(backend.read("12345", "userid", back));
        EXPECT_EQ(back, c.value);
    }
}

TEST_F(YulFileBackendTest, ReadAppliesSizeLimitAndStopsAtFirstLineFeed) {
    struct Case {
        const char* name;
        std::string content;
        bool ok;
        std::string value; // expected value afterwards ("before" when untouched)
    };
    // 8192 bytes is the largest file accepted; 8193 fails and leaves the value alone. A read keeps
    // only what comes before the first line feed and drops a carriage return directly before it,
    // so "a\r\nb" gives "a", while a lone carriage return is kept.
    const Case cases[] = {
        {"limit", std::string(8192, 'x'), true, std::string(8192, 'x')},
        {"overLimit", std::string(8193, 'x'), false, "before"},
        {"lineFeed", "a\nb", true, "a"},
        {"windowsLineEnd", "a\r\nb", true, "a"},
        {"leadingLineFeed", "\nrest", true, ""},
        {"carriageReturnAlone", "a\rb", true, "a\rb"},
    };
    // initMetadata creates the folder so that writeFile can place raw content there, bypassing the
    // checks that write applies.
    ASSERT_TRUE(backend.initMetadata("12345"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case uses its own name as the key, so the cases do not disturb one another's files.
        writeFile(valueFile(c.name), c.content);
        std::string value = "before";
        // A new capture for each case keeps messages from earlier cases out of the checks.
        LogCapture log("YulFileBackend");
        EXPECT_EQ(backend.read("12345", c.name, value), c.ok);
        EXPECT_EQ(value, c.value);
        if (!c.ok) {
            // Only a refused read logs, naming the key and the folder; success logs nothing
            // checked here.
            EXPECT_TRUE(log.contains(std::string("metadata ") + c.name + " too big for data file in '12345'"));
        }
    }
}

// What the reader would cut short or refuse is refused when written, and the
// stored value stays as it was.
TEST_F(YulFileBackendTest, WriteRefusesValuesThatWouldNotReadBackTheSame) {
    struct Case {
        const char* name;
        std::string value;
        bool ok;
    };
    // Writing mirrors the reader: at most 8192 bytes and no line feed anywhere, not even a
    // trailing one. A carriage return is allowed because the reader keeps it.
    const Case cases[] = {
        {"limit", std::string(8192, 'x'), true},
        {"overLimit", std::string(8193, 'x'), false},
        {"lineFeed", "a\nb", false},
        {"trailingLineFeed", "a\n", false},
        {"carriageReturn", "a\rb", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Resetting to "before" for each case shows that a refused write leaves the stored value
        // unchanged.
        ASSERT_TRUE(backend.write("12345", c.name, "before"));
        LogCapture log("YulFileBackend");
        EXPECT_EQ(backend.write("12345", c.name, c.value), c.ok);
        std::string back;
        EXPECT_TRUE(backend.read("12345", c.name, back));
        EXPECT_EQ(back, c.ok ? c.value : "before");
        // Each refused write logs exactly one message and each accepted one logs none.
        EXPECT_EQ(log.messages().size(), c.ok ? 0u : 1u);
    }
}

// A reader racing a writer of the same value file never finds it missing,
// empty or half written: each write replaces the whole file.
TEST_F(YulFileBackendTest, ReaderRacingAWriterSeesOnlyWholeValues) {
    // Alternating a short value with a 4000-byte one means a truncated or half-replaced file reads
    // as neither value and is counted.
    const std::string uploading = yul::FileState::Uploading;
    const std::string longer(4000, 'h');
    ASSERT_TRUE(backend.write("12345", "state", uploading));
    // Atomic because the main thread polls it while the writer thread sets it.
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int i = 0; i < 400; ++i)
            backend.write("12345", "state", i % 2 ? uploading : longer);
        done = true;
    });
    int reads = 0, bad = 0;
    // The reader runs only while the writer does. A failed read also counts as bad, so the file
    // must never be absent between writes.
    while (!done) {
        std::string value;
        ++reads;
        if (!backend.read("12345", "state", value) || (value != uploading && value != longer))
            ++bad;
    }
    writer.join();
    EXPECT_EQ(bad, 0) << "of " << reads << " reads";
    // Only the value file remains, so replacing it leaves no temporary files in the folder.
    EXPECT_EQ(namesIn(home.metadataRoot() / "12345"), std::vector<std::string>{"state"});
}

TEST_F(YulFileBackendTest, MissingValueFailsSilentlyAndKeepsTheCallersValue) {
    LogCapture log("YulFileBackend");
    std::string value = "kept";
    // An absent key returns false, keeps the caller's value and logs nothing, unlike the
    // over-limit failure.
    EXPECT_FALSE(backend.read("12345", "apppath", value));
    EXPECT_EQ(value, "kept");
    EXPECT_TRUE(log.messages().empty());
}

TEST_F(YulFileBackendTest, WriteAllStopsAtTheFirstFailingKey) {
    // Running as root or as a Windows administrator, permissions do not stop a
    // write; a directory in place of the file does.
    fs::create_directories(valueFile("b"));
    LogCapture log("YulFileBackend");

    // The checks rely on writeAll taking the keys in the order a, b, c: a is written, b fails and
    // c is never reached.
    const YulFileBackend::ValueMap values{{"a", "1"}, {"b", "2"}, {"c", "3"}};
    EXPECT_FALSE(backend.writeAll("12345", values));

    EXPECT_EQ(readFile(valueFile("a")), "1");
    EXPECT_FALSE(fs::exists(valueFile("c")));
    // The message names the key that failed and its folder.
    EXPECT_TRUE(log.contains("Failed to write metadata b for data file in '12345'"));
}

TEST_F(YulFileBackendTest, ReadAllFillsPresentKeysAndCreatesTheFolder) {
    // Reading from a folder that does not exist yet succeeds and creates it; with no key files
    // present, every value stays as passed in.
    YulFileBackend::ValueMap values{{"mime", ""}, {"url", ""}};
    EXPECT_TRUE(backend.readAll("12345", values));
    EXPECT_TRUE(fs::is_directory(home.metadataRoot() / "12345"));
    EXPECT_EQ(values, (YulFileBackend::ValueMap{{"mime", ""}, {"url", ""}}));

    ASSERT_TRUE(backend.write("12345", "url", "https://h.example"));
    // The preset "mime" survives because its file is absent; only keys with a file are
    // overwritten.
    values = {{"mime", "preset"}, {"url", ""}};
    EXPECT_TRUE(backend.readAll("12345", values));
    EXPECT_EQ(values, (YulFileBackend::ValueMap{{"mime", "preset"}, {"url", "https://h.example"}}));
}

TEST_F(YulFileBackendTest, RemoveAndExists) {
    EXPECT_FALSE(backend.exists("12345"));
    // remove returns true when there is nothing to remove.
    EXPECT_TRUE(backend.remove("12345")); // nothing there counts as removed

    ASSERT_TRUE(backend.write("12345", "state", "ready"));
    EXPECT_TRUE(backend.exists("12345"));
    EXPECT_TRUE(backend.remove("12345"));
    EXPECT_FALSE(backend.exists("12345"));
    EXPECT_FALSE(fs::exists(home.metadataRoot() / "12345"));

    // Anything at the folder's path exists, not only a directory.
    writeFile(home.metadataRoot() / "stray", "x");
    // exists is true here for a plain file at the folder's path.
    EXPECT_TRUE(backend.exists("stray"));
}

TEST_F(YulFileBackendTest, FolderThatIsAFileMakesReadAndWriteFail) {
    fs::create_directories(home.metadataRoot());
    // With a plain file where the folder belongs, no value file can be created or opened beneath
    // it.
    writeFile(home.metadataRoot() / "12345", "not a folder");
    std::string value = "kept";
    EXPECT_FALSE(backend.write("12345", "state", "ready"));
    EXPECT_FALSE(backend.read("12345", "state", value));
    EXPECT_EQ(value, "kept");
}

TEST_F(YulFileBackendTest, ConcurrentWritersOfOneNewFolderAllSucceed) {
    // Twenty rounds, each with a new folder, give several threads many chances to create the same
    // directory at once. Finding it just made by another thread must not fail a write.
    for (int round = 0; round < 20; ++round) {
        const std::string folder = "doc" + std::to_string(round);
        std::atomic<int> failures{0};
        std::vector<std::thread> writers;
        for (int t = 0; t < 6; ++t)
            writers.emplace_back([&, t] {
                if (!backend.write(folder, "key" + std::to_string(t), std::to_string(t)))
                    ++failures;
            });
        for (auto& w : writers)
            w.join();
        EXPECT_EQ(failures.load(), 0) << folder;
        // Six distinct keys give six value files, so no write was lost in the race.
        EXPECT_EQ(namesIn(home.metadataRoot() / folder).size(), 6u);
    }
}

TEST_F(YulFileBackendTest, RefusesNamesThatLeaveTheMetadataRoot) {
    ASSERT_TRUE(backend.write("12345", "state", "ready"));
    // Each name is empty, a dot entry, contains a separator or climbs out of the root; remove,
    // exists and write all refuse it.
    for (const char* folder : {"", ".", "..", "a/b", "../12345"}) {
        SCOPED_TRACE(folder);
        EXPECT_FALSE(backend.remove(folder));
        EXPECT_FALSE(backend.exists(folder));
        EXPECT_FALSE(backend.write(folder, "state", "x"));
    }
    // Keys are checked the same way, so a key cannot name the folder itself or a path above it.
    for (const char* key : {"", "..", "../../escape"}) {
        SCOPED_TRACE(key);
        EXPECT_FALSE(backend.write("12345", key, "x"));
    }
    // The earlier value and the root itself survive, and nothing was created next to the root.
    EXPECT_EQ(readFile(valueFile("state")), "ready");
    EXPECT_TRUE(fs::is_directory(home.metadataRoot()));
    EXPECT_FALSE(fs::exists(home.metadataRoot().parent_path() / "escape"));
}

TEST_F(YulFileBackendTest, DoesNotWriteThroughASymbolicLink) {
    const fs::path outside = home.base() / "outside";
    writeFile(outside, "precious");
    ASSERT_TRUE(backend.initMetadata("12345"));
    // The test is skipped where makeSymlink cannot create the link.
    if (!yul::test::makeSymlink(outside, valueFile("authtoken")))
        GTEST_SKIP() << "this system makes no symbolic links here";

    // The link itself is replaced by the value file; its target stays untouched.
    EXPECT_TRUE(backend.write("12345", "authtoken", "secret"));
    EXPECT_EQ(readFile(outside), "precious");
    // The link has been replaced by a regular file rather than followed.
    EXPECT_FALSE(fs::is_symlink(valueFile("authtoken")));
    EXPECT_EQ(readFile(valueFile("authtoken")), "secret");
}

} // namespace
