/*
 * Tests YulFile records made through YulFileDatabase: the values a new record holds, how its
 * document id maps to a data path, that each setter writes one metadata file named after its key
 * before its getter changes, and what remove and the modification time calls do on disk. Each test
 * gets a fresh TempDataHome and a record added for document 12345/Report.docx.
 */
#include "store/yulfile.h"
#include "store/yulfiledatabase.h"

#include "storetestsupport.h"

#include <gtest/gtest.h>

#include <functional>

using namespace storetest;
using yul::YulFile;
using yul::YulFileDatabase;

namespace {

class YulFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // home is declared before db, so init already runs against the temporary data folder.
        ASSERT_TRUE(db.init());
        file = db.add("https://h.example", "12345/Report.docx", "application/msword", "tok", "u1");
        ASSERT_TRUE(file);
    }
    // Each metadata key is one file in the document's folder under the metadata root.
    fs::path metadata(const std::string& key) const { return home.metadataRoot() / "12345" / key; }

    TempDataHome home;
    YulFileDatabase db;
    YulFileDatabase::FilePtr file;
};

TEST_F(YulFileTest, FreshRecordHoldsTheGivenValuesAndNothingElse) {
    EXPECT_EQ(file->path(), home.dataRoot() / "12345" / "Report.docx");
    EXPECT_EQ(file->docId(), "12345/Report.docx");
    EXPECT_EQ(file->url(), "https://h.example");
    EXPECT_EQ(file->mime(), "application/msword");
    EXPECT_EQ(file->authToken(), "tok");
    EXPECT_EQ(file->userId(), "u1");
    // Values not given to add read back as empty, and the modification time as 0.
    EXPECT_EQ(file->state(), "");
    EXPECT_EQ(file->hash(), "");
    EXPECT_EQ(file->appPath(), "");
    EXPECT_EQ(file->token(), "");
    EXPECT_EQ(file->lastModifiedTime(), 0);
}

TEST_F(YulFileTest, DocIdIsFolderAndNameWhicheverSeparatorTheIdUsed) {
    // Here the leading root component is dropped and the backslashes are read as separators,
    // giving 777/Plan.xlsx.
    const auto other = db.add("https://h.example", "root\\777\\Plan.xlsx", "m", "t", "u");
    ASSERT_TRUE(other);
    EXPECT_EQ(other->docId(), "777/Plan.xlsx");
    EXPECT_EQ(other->path(), home.dataRoot() / "777" / "Plan.xlsx");
}

TEST_F(YulFileTest, SettersPersistThenKeepTheValue) {
    struct Case {
        const char* key;
        std::function<bool(const std::string&)> set;
        std::function<std::string()> get;
        std::string value;
    };
    const Case cases[] = {
        {"state", [&](const std::string& v) { return file->setState(v); }, [&] { return file->state(); }, "edited"},
        {"hash", [&](const std::string& v) { return file->setHash(v); }, [&] { return file->hash(); },
         "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"apppath", [&](const std::string& v) { return file->setAppPath(v); }, [&] { return file->appPath(); },
         "/usr/bin/libreoffice"},
        {"token", [&](const std::string& v) { return file->setToken(v); }, [&] { return file->token(); },
         yul::kLockedToken},
        // An empty value is stored as an empty file, not as a missing one.
        {"token", [&](const std::string& v) { return file->setToken(v); }, [&] { return file->token(); }, ""},
        // No transition rules: any text is accepted.
        {"state", [&](const std::string& v) { return file->setState(v); }, [&] { return file->state(); },
         "no-such-state"},
    };
    // The cases run in order on one record, so the second token case overwrites the locked token
    // with an empty value.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + "=" + c.value);
        EXPECT_TRUE(c.set(c.value));
        EXPECT_EQ(c.get(), c.value);
        ASSERT_TRUE(fs::exists(metadata(c.key)));
        EXPECT_EQ(readFile(metadata(c.key)), c.value);
    }
}

TEST_F(YulFileTest, FailedWriteKeepsTheOldValue) {
    ASSERT_TRUE(file->setState(yul::FileState::Ready));
    ASSERT_TRUE(file->setHash("aa"));
    fs::remove_all(home.metadataRoot() / "12345");
    // A plain file where the metadata folder was makes every later metadata write fail.
    writeFile(home.metadataRoot() / "12345", "a file where the folder belongs");

    EXPECT_FALSE(file->setState(yul::FileState::Edited));
    // The getter still returns the old value, so the stored value changes only after the file
    // write succeeds.
    EXPECT_EQ(file->state(), yul::FileState::Ready);
    EXPECT_FALSE(file->setHash("bb"));
    EXPECT_EQ(file->hash(), "aa");
}

TEST_F(YulFileTest, SaveLastModifiedTimeReadsTheDataFile) {
    const std::time_t when = 1600000000;
    fs::last_write_time(file->path(), when);
    EXPECT_TRUE(file->saveLastModifiedTime());
    EXPECT_EQ(file->lastModifiedTime(), 1600000000);

    fs::remove(file->path());
    // With the data file gone the call fails and the saved time is left as it was.
    EXPECT_FALSE(file->saveLastModifiedTime());
    EXPECT_EQ(file->lastModifiedTime(), 1600000000);

    file->setLastModifiedTime(-1);
    EXPECT_EQ(file->lastModifiedTime(), -1);
}

TEST_F(YulFileTest, RemoveDeletesDataAndMetadataButKeepsTheObjectForItsHolder) {
    writeFile(home.dataRoot() / "12345" / "~$Report.docx", "lock file left by the application");
    // The stray lock file shows that the document's whole data folder goes, not just the data
    // file.
    file->remove();

    EXPECT_FALSE(fs::exists(home.dataRoot() / "12345"));
    EXPECT_FALSE(fs::exists(home.metadataRoot() / "12345"));
    EXPECT_TRUE(db.files().empty());
    // The record is gone from the database, but the object held here still answers its getters.
    EXPECT_EQ(file->docId(), "12345/Report.docx");
}

} // namespace
