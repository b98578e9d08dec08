/*
 * Checks RegistryKey's open, read and close rules against scratch settings. Each test first
 * creates a RegistryScratch, so the values set through it are the only ones RegistryKey and
 * readRegistryString see. A failed read leaves the caller's string as it was and records the
 * failure in lastResult, and a closed key reads nothing. Values come back whole whatever their
 * length, and the two roots never share values.
 */
#include "win/registrykey.h"
#include "win/tests/registryscratch.h"

#include <gtest/gtest.h>

#include <string>

using win::RegistryKey;
using win::RegistryRoot;

namespace {

const char* kClientKey = "SOFTWARE\\Tandrel\\TandrelDocumentEditor\\TandrelDocumentEditorClient";

} // namespace

// Nothing is set before the first open, so open and lastResult both report a missing key. The
// second half shows that a value on the parent key does not reach the child, and that a missing
// value gives the same result code as a missing key.
TEST(RegistryKey, MissingKeyOrValueFailsAndLeavesTheOutput) {
    win::test::RegistryScratch scratch;
    RegistryKey missing(RegistryRoot::LocalMachine, kClientKey);
    EXPECT_FALSE(missing.open());
    EXPECT_EQ(missing.lastResult(), win::REGISTRY_FILE_NOT_FOUND);
    std::string value = "untouched";
    EXPECT_FALSE(missing.readString("Level", value));
    EXPECT_EQ(value, "untouched");

    // A sibling key's values are not this key's.
    scratch.set(RegistryRoot::LocalMachine, "SOFTWARE\\Tandrel\\TandrelDocumentEditor", "Level", "TRACE");
    // An unrelated value makes the client key exist, so open succeeds and only the value lookup
    // fails.
    scratch.set(RegistryRoot::LocalMachine, kClientKey, "Other", "1");
    RegistryKey key(RegistryRoot::LocalMachine, kClientKey);
    ASSERT_TRUE(key.open());
    EXPECT_FALSE(key.readString("Level", value));
    EXPECT_EQ(key.lastResult(), win::REGISTRY_FILE_NOT_FOUND);
    EXPECT_EQ(value, "untouched");
}

TEST(RegistryKey, ReadsValuesUntilClosed) {
    win::test::RegistryScratch scratch;
    struct Case {
        const char* name;
        const char* value;
    };
    // Covers an empty value, an '=' inside the text (a key=value store must not split it), and a
    // path with backslashes and bytes outside ASCII.
    const Case cases[] = {
        {"Level", "WARN"},
        {"Empty", ""},
        {"WithEquals", "a=b"},
        {"Path", "C:\\Program Files\\Tandrel\\\xd0\x94\xd0\xbe\xd0\xba \xe6\x96\x87\xe6\xa1\xa3"},
    };
    for (const Case& c : cases)
        scratch.set(RegistryRoot::LocalMachine, kClientKey, c.name, c.value);
    RegistryKey key(RegistryRoot::LocalMachine, kClientKey);
    ASSERT_TRUE(key.open());
    EXPECT_TRUE(key.open()); // opening again keeps it open
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string value = "untouched";
        EXPECT_TRUE(key.readString(c.name, value));
        EXPECT_EQ(value, c.value);
        EXPECT_EQ(key.lastResult(), win::REGISTRY_SUCCESS);
    }
    // Closing twice succeeds both times, and a read after close fails without touching its output.
    EXPECT_TRUE(key.close());
    EXPECT_TRUE(key.close());
    std::string value = "untouched";
    EXPECT_FALSE(key.readString("Level", value));
    EXPECT_EQ(value, "untouched");
}

// Longer than the first read's buffer: read whole after growing it.
TEST(RegistryKey, LongValuesReadWhole) {
    win::test::RegistryScratch scratch;
    // Lengths lie on both sides of 2048 and reach 70000. Each value ends in non-ASCII bytes and
    // "end", so a value cut short at any buffer boundary fails the comparison.
    for (size_t length : {2047u, 2048u, 5000u, 70000u}) {
        SCOPED_TRACE(length);
        const std::string longValue = std::string(length, 'x') + "\xd0\x96" "end";
        scratch.set(RegistryRoot::LocalMachine, kClientKey, "Big", longValue);
        std::string value;
        RegistryKey key(RegistryRoot::LocalMachine, kClientKey);
        ASSERT_TRUE(key.open());
        ASSERT_TRUE(key.readString("Big", value));
        EXPECT_EQ(value, longValue);
    }
}

TEST(RegistryKey, RootsAreSeparate) {
    win::test::RegistryScratch scratch;
    scratch.set(RegistryRoot::LocalMachine, kClientKey, "Level", "ERROR");
    scratch.set(RegistryRoot::CurrentUser, kClientKey, "Level", "INFO");
    scratch.set(RegistryRoot::CurrentUser, kClientKey, "UserOnly", "yes");
    // The free function returns the text, or an empty string when the key or value is missing, as
    // the last two checks show; a value set only under CurrentUser stays invisible under
    // LocalMachine.
    EXPECT_EQ(win::readRegistryString(RegistryRoot::LocalMachine, kClientKey, "Level"), "ERROR");
    EXPECT_EQ(win::readRegistryString(RegistryRoot::CurrentUser, kClientKey, "Level"), "INFO");
    EXPECT_EQ(win::readRegistryString(RegistryRoot::LocalMachine, kClientKey, "UserOnly"), "");
    EXPECT_EQ(win::readRegistryString(RegistryRoot::CurrentUser, "SOFTWARE\\Missing", "Level"), "");
}
