/*
 * Tests two static FileDialog helpers. The first parses a filter string of NUL-separated
 * description and pattern pairs, and the second adds a default extension to a chosen file name
 * only when the name lacks one.
 */
#include "win/ui/filedialog.h"

#include <gtest/gtest.h>

using win::ui::FileDialog;

TEST(FileDialogTest, FilterTextSplitsIntoDescriptionAndPatternPairs) {
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    // Filters are built with explicit lengths so that their embedded NULs survive. The first is
    // 11+1+5+1+9+1+3+1 bytes plus one closing NUL, 33 in all. Parsing stops at an empty part or at
    // the end, and a trailing description without a pattern is dropped.
    struct Case {
        const char* name;
        std::string filter;
        Pairs expected;
    } cases[] = {
        {"two pairs", std::string("Zip archive\0*.zip\0All files\0*.*\0\0", 33),
         Pairs{{"Zip archive", "*.zip"}, {"All files", "*.*"}}},
        {"without the closing NUL", std::string("Zip\0*.zip", 9), Pairs{{"Zip", "*.zip"}}},
        {"a description without pattern is dropped", std::string("Zip\0*.zip\0Odd\0", 15), Pairs{{"Zip", "*.zip"}}},
        {"empty part ends the list", std::string("A\0*.a\0\0B\0*.b\0", 14), Pairs{{"A", "*.a"}}},
        {"empty", std::string(), Pairs{}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.expected, FileDialog::parseFilter(c.filter));
    }
}

TEST(FileDialogTest, DefaultExtensionOnlyForNamesWithoutOne) {
    // Only the last path component counts. A dot in a folder name is ignored, a leading dot as in
    // .hidden is no extension, and an empty extension leaves the name unchanged.
    struct Case {
        const char* name;
        const char* ext;
        const char* expected;
    } cases[] = {
        {"/tmp/report", "zip", "/tmp/report.zip"},
        {"/tmp/report.zip", "zip", "/tmp/report.zip"},
        {"/tmp/report.tar", "zip", "/tmp/report.tar"},
        {"/tmp/my.dir/report", "zip", "/tmp/my.dir/report.zip"},
        {"/tmp/.hidden", "zip", "/tmp/.hidden.zip"},
        {"/tmp/report", "", "/tmp/report"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.expected, FileDialog::withDefaultExtension(c.name, c.ext));
    }
}
