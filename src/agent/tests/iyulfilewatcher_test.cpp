/*
 * Checks isWatchedState against a table: only the exact lowercase states "ready" and "edited" are
 * watched, and only with a nonzero write time, so -1 counts as known and 0 as unknown.
 */
#include "agent/iyulfilewatcher.h"

#include <gtest/gtest.h>

namespace {

TEST(IYulFileWatcher, WatchedOnlyWhenReadyOrEditedWithAKnownWriteTime)
{
    struct Case {
        const char* state;
        int64_t lastModifiedTime;
        bool watched;
    } cases[] = {
        {"ready", 1700000000, true},   {"edited", 1700000000, true}, {"edited", 0, false},
        {"ready", 0, false},           {"ready", -1, true},          {"uploading", 1700000000, false},
        {"pending_upload", 1, false},  {"Edited", 1, false},         {"", 1, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(yul::IYulFileWatcher::isWatchedState(c.state, c.lastModifiedTime), c.watched)
            << c.state << " " << c.lastModifiedTime;
}

} // namespace
