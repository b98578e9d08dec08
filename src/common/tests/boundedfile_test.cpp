/*
 * Checks BoundedFile::read against a 16-byte limit over a table of cases: an empty file, a file at
 * the limit, a file one byte over, a file with a non-ASCII UTF-8 name holding an embedded NUL (13
 * bytes), and a missing file.
 */
#include "common/boundedfile.h"

#include "common/tests/scratchfolder.h"

#include <gtest/gtest.h>

namespace {

using yul::BoundedFile;

TEST(BoundedFileTest, AFileUpToTheLimitIsReadWholeALargerOneIsRefused)
{
    const yul::test::TempFolder folder("boundedfile");
    struct Case {
        const char* name;
        const char* file;
        std::string content; // the file is written unless this is "<none>"
        BoundedFile::Result result;
    };
    const Case cases[] = {
        {"empty", "empty", "", BoundedFile::Result::Read},
        {"at the limit", "limit", std::string(16, 'a'), BoundedFile::Result::Read},
        {"one byte over", "over", std::string(17, 'a'), BoundedFile::Result::TooLarge},
        // A name beyond ASCII reaches the system as the same name.
        {"UTF-8 name", "\xC3\xA4rger \xE2\x82\xAC.pem", std::string("text\0with nul", 13), BoundedFile::Result::Read},
        {"missing", "missing", "<none>", BoundedFile::Result::CannotOpen},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const boost::filesystem::path file = folder.path() / c.file;
        if (c.content != "<none>")
            yul::test::writeFile(file, c.content);
        // The seed text lets a Read case prove that the content was replaced, not left over.
        std::string text = "left over";
        EXPECT_EQ(c.result, BoundedFile::read(file.string(), 16, text));
        if (c.result == BoundedFile::Result::Read) {
            EXPECT_EQ(c.content, text);
        }
    }
}

} // namespace
