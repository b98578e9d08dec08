/*
 * Tests YulFileDatabase, which keeps one record per document ID of the form "folder/name". The
 * document lives at dataRoot/folder/name, and its metadata is stored as value files under
 * metadataRoot/folder. Each test gets a fresh TempDataHome and a database initialised in SetUp;
 * restart() builds a new database over the same folders to check what survives a reload and what
 * init discards. add returns the existing record for an ID or creates the data file and its
 * metadata, and setters write through to the metadata. A record that is no longer current must
 * leave the files of its replacement alone. Other cases cover ID validation and sanitising, URL
 * reduction, moved data folders and the integrity checks init runs.
 */
#include "store/yulfiledatabase.h"

#include "storetestsupport.h"

#include "common/tests/scratchfolder.h"

#include <gtest/gtest.h>

#include <memory>

using namespace storetest;
using yul::YulFileDatabase;

namespace {

class YulFileDatabaseTest : public ::testing::Test {
protected:
    void SetUp() override {
        db.reset(new YulFileDatabase);
        // A fatal failure here stops SetUp, and googletest then does not run the test body.
        ASSERT_TRUE(db->init());
    }
    // A new database over the same folders, as after a restart of the agent.
    void restart() {
        // The new database is constructed before reset destroys the old one, because the argument
        // is evaluated first. A fatal failure below returns only from restart(), so callers follow
        // up with their own assertions.
        db.reset(new YulFileDatabase);
        ASSERT_TRUE(db->init());
    }
    // With the default ID, the data file is dataRoot/12345/Report.docx and the metadata is under
    // metadataRoot/12345. The URL is stored with its "/api" path, but a reloaded record reports it
    // reduced to scheme and host.
    YulFileDatabase::FilePtr addReport(const std::string& id = "12345/Report.docx") {
        return db->add("https://h.example/api", id, "application/msword", "tok", "u1");
    }
    fs::path dataDir(const std::string& folder) const { return home.dataRoot() / folder; }
    fs::path metaDir(const std::string& folder) const { return home.metadataRoot() / folder; }

    TempDataHome home;
    // Held by pointer so that tests can destroy the database before moving or breaking its
    // folders, and create a new one later.
    std::unique_ptr<YulFileDatabase> db;
};

TEST_F(YulFileDatabaseTest, AddCreatesEmptyDataFileAndEightMetadataFiles) {
    // A database started over an empty home has no records.
    EXPECT_TRUE(db->files().empty());
    const auto file = addReport();
    ASSERT_TRUE(file);

    const fs::path data = dataDir("12345") / "Report.docx";
    ASSERT_TRUE(fs::is_regular_file(data));
    EXPECT_EQ(fs::file_size(data), 0u);
    EXPECT_EQ(namesIn(metaDir("12345")),
              (std::vector<std::string>{"authtoken", "filename", "hash", "mime", "state", "token", "url", "userid"}));
    // "filename" holds the absolute data path; init later checks it and rewrites it when the data
    // folder has moved.
    EXPECT_EQ(readFile(metaDir("12345") / "filename"), data.string());
    EXPECT_EQ(readFile(metaDir("12345") / "url"), "https://h.example/api");
    EXPECT_EQ(readFile(metaDir("12345") / "mime"), "application/msword");
    EXPECT_EQ(readFile(metaDir("12345") / "authtoken"), "tok");
    EXPECT_EQ(readFile(metaDir("12345") / "userid"), "u1");
    // These keys start as empty files rather than being absent.
    for (const char* empty : {"state", "hash", "token"})
        EXPECT_EQ(readFile(metaDir("12345") / empty), "") << empty;

    // The user's tokens and documents are readable by the owner alone.
    for (const fs::path& dir : {home.agentFolder(), home.dataRoot(), dataDir("12345"), metaDir("12345")})
        EXPECT_TRUE(isOwnerOnly(dir)) << dir;
    EXPECT_TRUE(isOwnerOnly(metaDir("12345") / "authtoken"));
    EXPECT_TRUE(isOwnerOnly(data));

    ASSERT_EQ(db->files().size(), 1u);
    // Records are shared pointers compared by identity: the listed record is the very object add
    // returned.
    EXPECT_EQ(db->files().front(), file);
}

// The store hands back what it holds; whether a request's authorisation
// replaces the record's is the caller's decision (setCredentials).
TEST_F(YulFileDatabaseTest, SecondAddKeepsTheRecordItsDataAndItsAuthorisation) {
    const auto first = addReport();
    ASSERT_TRUE(first);
    // Changing the state and the content first shows that the second add neither resets the
    // metadata nor truncates the data.
    ASSERT_TRUE(first->setState(yul::FileState::Uploading));
    writeFile(first->path(), "edited content");

    const auto second = db->add("https://other.example", "12345/Report.docx", "text/plain", "tok2", "u2");
    // Every new argument is ignored: the existing object comes back with its stored URL, MIME
    // type, token and user.
    EXPECT_EQ(second, first);
    EXPECT_EQ(second->authToken(), "tok");
    EXPECT_EQ(second->userId(), "u1");
    EXPECT_EQ(second->url(), "https://h.example/api");
    EXPECT_EQ(second->mime(), "application/msword");
    EXPECT_EQ(second->state(), yul::FileState::Uploading);
    EXPECT_EQ(readFile(metaDir("12345") / "authtoken"), "tok");
    EXPECT_EQ(readFile(metaDir("12345") / "userid"), "u1");
    EXPECT_EQ(readFile(first->path()), "edited content");
    EXPECT_EQ(db->files().size(), 1u);
}

TEST_F(YulFileDatabaseTest, SetCredentialsReplacesTokenAndUserTogetherOrNeither) {
    const auto file = addReport();
    ASSERT_TRUE(file);
    // The restart below shows that both values reached the metadata, not only the in-memory
    // record.
    ASSERT_TRUE(file->setCredentials("tok2", "u2"));
    EXPECT_EQ(file->authToken(), "tok2");
    EXPECT_EQ(file->userId(), "u2");
    restart();
    ASSERT_EQ(db->files().size(), 1u);
    const auto reloaded = db->files().front();
    EXPECT_EQ(reloaded->authToken(), "tok2");
    EXPECT_EQ(reloaded->userId(), "u2");

    // A value the metadata cannot hold changes nothing.
    EXPECT_FALSE(reloaded->setCredentials("tok3\nsecond line", "u3"));
    EXPECT_EQ(reloaded->authToken(), "tok2");
    EXPECT_EQ(readFile(metaDir("12345") / "authtoken"), "tok2");

    // The user id cannot be written: the token written just before is put back.
    fs::remove(metaDir("12345") / "userid");
    // A non-empty directory at the userid path makes that write fail even with elevated rights.
    // The token, written first, is then restored to "tok2" both on disk and in memory.
    fs::create_directories(metaDir("12345") / "userid" / "in the way");
    EXPECT_FALSE(reloaded->setCredentials("tok3", "u3"));
    EXPECT_EQ(reloaded->authToken(), "tok2");
    EXPECT_EQ(reloaded->userId(), "u2");
    EXPECT_EQ(readFile(metaDir("12345") / "authtoken"), "tok2");
}

TEST_F(YulFileDatabaseTest, AddAfterTheDataFileVanishedStartsAfresh) {
    const auto first = addReport();
    ASSERT_TRUE(first);
    // The app path and state make it visible below that nothing of this record is carried over.
    // Removing only the data file is what makes the next add start afresh.
    ASSERT_TRUE(first->setAppPath("/usr/bin/writer"));
    ASSERT_TRUE(first->setState(yul::FileState::Ready));
    fs::remove(first->path());

    const auto second = addReport();
    ASSERT_TRUE(second);
    // A different object: its metadata folder is rebuilt, so the extra "apppath" file is gone and
    // state is empty again.
    EXPECT_NE(second, first);
    EXPECT_TRUE(fs::is_regular_file(second->path()));
    EXPECT_EQ(second->state(), "");
    EXPECT_EQ(readFile(metaDir("12345") / "state"), "");
    // Nothing of the earlier document survives in its metadata.
    EXPECT_FALSE(fs::exists(metaDir("12345") / "apppath"));
    ASSERT_EQ(db->files().size(), 1u);
    EXPECT_EQ(db->files().front(), second);
}

// A record replaced by a newer add of its id, or removed before, keeps living in
// its holders (completions, timers); whatever they do with it must leave the
// current document alone.
TEST_F(YulFileDatabaseTest, StaleRecordNeitherDeletesNorWritesTheCurrentDocument) {
    const auto old = addReport();
    ASSERT_TRUE(old);
    // The first remove deletes the data and metadata, so the next add creates a new record for the
    // same ID.
    old->remove(); // a failed download
    const auto current = addReport();
    ASSERT_TRUE(current);
    ASSERT_NE(current, old);
    ASSERT_TRUE(current->setState(yul::FileState::Edited));
    writeFile(current->path(), "unsent edit");

    LogCapture log("YulFileDatabase");
    // Removing again finds that old is no longer current, so it only logs; its setters return
    // false and write nothing.
    old->remove();
    EXPECT_FALSE(old->setState(yul::FileState::Ready));
    EXPECT_FALSE(old->setToken(""));
    EXPECT_EQ(readFile(current->path()), "unsent edit");
    EXPECT_EQ(readFile(metaDir("12345") / "state"), "edited");
    EXPECT_EQ(readFile(metaDir("12345") / "token"), "");
    ASSERT_EQ(db->files().size(), 1u);
    EXPECT_EQ(db->files().front(), current);
    EXPECT_TRUE(log.contains("Not removing '" + current->path().string() + "': the record is no longer the current one"));

    // Once the current document is gone too, the stale record brings back no folder.
    current->remove();
    // After both records are removed, setters on either return false without recreating the
    // folders.
    EXPECT_FALSE(old->setHash("0123456789abcdef0123456789abcdef01234567"));
    EXPECT_FALSE(current->setState(yul::FileState::Ready));
    EXPECT_FALSE(fs::exists(metaDir("12345")));
    EXPECT_FALSE(fs::exists(dataDir("12345")));
}

TEST_F(YulFileDatabaseTest, RecordReplacedAfterItsFileVanishedNoLongerWrites) {
    const auto first = addReport();
    ASSERT_TRUE(first);
    fs::remove(first->path());
    const auto second = addReport();
    ASSERT_TRUE(second);
    // first was replaced without ever being removed, yet its setter fails and its later remove
    // leaves second's data file in place.
    EXPECT_FALSE(first->setState(yul::FileState::Uploading));
    EXPECT_EQ(readFile(metaDir("12345") / "state"), "");
    first->remove();
    EXPECT_TRUE(fs::is_regular_file(second->path()));
    EXPECT_EQ(db->files().size(), 1u);
}

// Data and metadata folders are named by the folder alone: a second document in
// an occupied folder is refused and the first keeps all of its files.
TEST_F(YulFileDatabaseTest, SecondDocumentInAnOccupiedFolderIsRefused) {
    // Only the folder part decides which data and metadata folders are used, so "12345/Other.xlsx"
    // collides with "12345/Report.docx".
    const auto first = addReport("12345/Report.docx");
    ASSERT_TRUE(first);
    ASSERT_TRUE(first->setState(yul::FileState::Edited));
    writeFile(first->path(), "edit");

    LogCapture log("YulFileDatabase");
    EXPECT_FALSE(db->add("https://h.example", "12345/Other.xlsx", "application/vnd.ms-excel", "t2", "u2"));
    EXPECT_TRUE(log.contains("Cannot add '12345/Other.xlsx': its folder is in use by '12345/Report.docx'"));
    EXPECT_EQ(namesIn(dataDir("12345")), std::vector<std::string>{"Report.docx"});
    EXPECT_EQ(readFile(metaDir("12345") / "mime"), "application/msword");
    EXPECT_EQ(readFile(metaDir("12345") / "authtoken"), "tok");

    // The refused add left nothing on disk that a reload would turn into a second record.
    restart();
    ASSERT_EQ(db->files().size(), 1u);
    EXPECT_EQ(db->files().front()->docId(), "12345/Report.docx");
    EXPECT_EQ(db->files().front()->state(), "edited");
    EXPECT_EQ(readFile(db->files().front()->path()), "edit");

    // Once the first has gone, the folder is free for another document.
    db->files().front()->remove();
    EXPECT_TRUE(db->add("https://h.example", "12345/Other.xlsx", "application/vnd.ms-excel", "t2", "u2"));
}

// What the metadata could not give back unchanged would get the document
// deleted at the next start: such an add fails and creates nothing.
TEST_F(YulFileDatabaseTest, AddRefusesValuesThatWouldNotSurviveARestart) {
    // A line feed in the name would break the "filename" value, and an 8193-byte MIME type exceeds
    // the backend's limit. Both are refused before any folder is created, so both roots stay
    // empty.
    const struct {
        const char* name;
        std::string id, mime;
    } cases[] = {
        {"lineFeedInName", "12345/Re\nport.docx", "application/msword"},
        {"longMime", "12345/Report.docx", std::string(8193, 'm')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(db->add("https://h.example", c.id, c.mime, "t", "u"));
        EXPECT_TRUE(namesIn(home.dataRoot()).empty());
        EXPECT_TRUE(namesIn(home.metadataRoot()).empty());
    }
    // 8192 bytes, the largest value the backend accepts, is kept and read back intact after a
    // restart.
    const std::string longest(8192, 'm');
    ASSERT_TRUE(db->add("https://h.example", "12345/Report.docx", longest, "t", "u"));
    restart();
    ASSERT_EQ(db->files().size(), 1u);
    EXPECT_EQ(db->files().front()->mime(), longest);
}

// The data folder followed the user's XDG_DATA_HOME somewhere else: the stored
// absolute paths are out of date, the documents are not.
TEST_F(YulFileDatabaseTest, MovedDataFolderKeepsItsDocuments) {
    const auto file = addReport();
    ASSERT_TRUE(file);
    ASSERT_TRUE(file->setState(yul::FileState::Uploading));
    writeFile(file->path(), "unsent edit");
    const auto other = addReport("777/Plan.xlsx");
    ASSERT_TRUE(other);
    // A record of another folder stays broken wherever the data folder is.
    writeFile(metaDir("777") / "filename", (home.base() / "old" / "12345" / "Plan.xlsx").string());
    // The database is destroyed before the folders move, so no live record keeps pointing at the
    // old paths.
    db.reset();

    // Boost's unique_path replaces each "%" with a random hexadecimal digit, giving a base folder
    // unused by earlier runs.
    const fs::path newBase = fs::temp_directory_path() / fs::unique_path("store-moved-%%%%-%%%%");
    fs::create_directories(newBase);
    fs::rename(home.agentFolder(), newBase / "TandrelDocumentEditor");
    home.moveTo(newBase);
    const fs::path newData = newBase / "TandrelDocumentEditor" / "db" / "data" / "12345" / "Report.docx";
    const fs::path newMeta = newBase / "TandrelDocumentEditor" / "db" / "metadata" / "12345";

    LogCapture log("YulFileDatabase");
    restart();
    ASSERT_EQ(db->files().size(), 1u);
    const auto moved = db->files().front();
    // The reloaded record points into the new location, its "filename" metadata is rewritten to
    // match, and the move is logged with both paths.
    EXPECT_EQ(moved->path(), newData);
    EXPECT_EQ(moved->state(), "uploading");
    EXPECT_EQ(readFile(newData), "unsent edit");
    EXPECT_EQ(readFile(newMeta / "filename"), newData.string());
    EXPECT_TRUE(log.contains("Data path '" + (dataDir("12345") / "Report.docx").string() + "' moved to '" +
                             newData.string() + "'"));
    // The record of "777" points under another base and another folder, so init drops it instead
    // of relocating it.
    EXPECT_FALSE(fs::exists(newData.parent_path().parent_path() / "777"));
    db.reset();
    // newBase lies outside the temporary home, so the test removes it itself.
    fs::remove_all(newBase);
}

TEST_F(YulFileDatabaseTest, MalformedIdsCreateNothing) {
    // With backslashes counted as separators, each ID lacks a folder or a name, or contains a "."
    // or ".." component.
    for (const char* id : {"12345", "12345/", "/Report.docx", "", "a/b\\", "a/..", "../Report.docx", "x/./y/.",
                           "x/../Report.docx"}) {
        SCOPED_TRACE(id);
        LogCapture log("YulFileDatabase");
        EXPECT_FALSE(db->add("https://h.example", id, "m", "t", "u"));
        EXPECT_TRUE(log.contains(std::string("Malformed document ID: '") + id + "'"));
    }
    // The explicit length 22 (17 characters, the NUL and ".exe") keeps the bytes after the NUL,
    // which a plain C string would drop.
    const std::string withNul("12345/Report.docx\0.exe", 22);
    EXPECT_FALSE(db->add("https://h.example", withNul, "m", "t", "u"));

    EXPECT_TRUE(namesIn(home.dataRoot()).empty());
    EXPECT_TRUE(namesIn(home.metadataRoot()).empty());
    EXPECT_TRUE(db->files().empty());
}

TEST_F(YulFileDatabaseTest, RelativePathKeepsTheLastTwoSanitisedComponents) {
    const struct {
        const char* id;
        const char* expected;
    } cases[] = {
        {"12345/Report.docx", "12345/Report.docx"},
        {"7/a:b?.xlsx", "7/a_b_.xlsx"},
        {"1/:*?\"<>|.txt", "1/_______.txt"},
        {"a\\b\\c.doc", "b/c.doc"},
        {"x/y/z.doc", "y/z.doc"},
        {"C:\\docs\\9\\n.doc", "9/n.doc"},
        {"x//y.doc", "x/y.doc"},
        {"12345", ""},
        {"12345/", ""},
        {"/Report.docx", ""},
    };
    // relativePathFor treats "/" and "\" as separators, skips empty components, keeps the last two
    // and replaces : * ? " < > | with "_". It returns an empty path when fewer than two components
    // remain. For example, "C:\docs\9\n.doc" gives C:, docs, 9 and n.doc, so the result is
    // "9/n.doc".
    for (const auto& c : cases)
        EXPECT_EQ(YulFileDatabase::relativePathFor(c.id).generic_string(), c.expected) << c.id;
    // sanitizeFileName alone leaves both slashes in place; splitting at them is relativePathFor's
    // job.
    EXPECT_EQ(yul::sanitizeFileName("a:b*c?d\"e<f>g|h/i\\j"), "a_b_c_d_e_f_g_h/i\\j");
}

TEST_F(YulFileDatabaseTest, AddSanitisesTheFileName) {
    // The record's ID is the sanitised one, and the data file carries the sanitised name.
    const auto file = db->add("https://h.example", "7/a:b?.xlsx", "m", "t", "u");
    ASSERT_TRUE(file);
    EXPECT_TRUE(fs::is_regular_file(dataDir("7") / "a_b_.xlsx"));
    EXPECT_EQ(file->docId(), "7/a_b_.xlsx");
    // The same document asked for again is found under its sanitised id.
    EXPECT_EQ(db->add("https://h.example", "7/a:b?.xlsx", "m", "t2", "u"), file);
}

// Document names as users give them: spaces, letters beyond ASCII, and names
// long enough that the whole path passes the 260 characters Windows allows by
// default.
TEST_F(YulFileDatabaseTest, NamesWithSpacesNonAsciiLettersAndGreatLengthSurviveARestart) {
    // More than 200 bytes of name, so with the data root and "3/" the whole path passes 260
    // characters.
    const std::string longName = std::string(120, 'L') + " \xd0\xb4\xd0\xbb\xd0\xb8\xd0\xbd\xd0\xbd\xd0\xbe " +
                                 std::string(80, 'n') + ".docx";
    const std::vector<std::string> ids = {"1/Quarterly report final.docx",
                                          "2/\xd0\x9e\xd1\x82\xd1\x87\xd1\x91\xd1\x82 \xc3\xbc\xe2\x82\xac.xlsx",
                                          "3/" + longName};
    for (const std::string& id : ids) {
        SCOPED_TRACE(id);
        const auto file = db->add("https://h.example", id, "m", "t", "u");
        ASSERT_TRUE(file);
        EXPECT_EQ(file->docId(), id);
        EXPECT_EQ(file->path(), home.dataRoot() / fs::path(id));
        ASSERT_TRUE(fs::is_regular_file(file->path()));
        EXPECT_TRUE(isOwnerOnly(file->path()));
        ASSERT_TRUE(file->setState(yul::FileState::Edited));
        writeFile(file->path(), "edit of " + id);
    }
    // The 3 counts the "3" and the two separators around it in dataRoot/3/longName.
    EXPECT_GT(home.dataRoot().string().size() + 3 + longName.size(), 260u);

    restart();
    ASSERT_EQ(db->files().size(), ids.size());
    for (const std::string& id : ids) {
        SCOPED_TRACE(id);
        // add with the same arguments finds each reloaded record by its ID, instead of creating a
        // fresh empty file.
        const auto reloaded = db->add("https://h.example", id, "m", "t", "u");
        ASSERT_TRUE(reloaded);
        EXPECT_EQ(reloaded->state(), yul::FileState::Edited);
        EXPECT_EQ(readFile(reloaded->path()), "edit of " + id);
    }
}

TEST_F(YulFileDatabaseTest, AddFailsCleanlyWhenMetadataCannotBeWritten) {
    fs::create_directories(home.agentFolder() / "db");
    // A plain file where the metadata root belongs makes every metadata write fail. add must then
    // leave no data folder and no record behind.
    writeFile(home.metadataRoot(), "a file where the metadata root belongs");

    EXPECT_FALSE(addReport());
    EXPECT_FALSE(fs::exists(dataDir("12345")));
    EXPECT_TRUE(db->files().empty());
}

TEST_F(YulFileDatabaseTest, AddFailsWhenTheDocumentDirectoryIsAFile) {
    // A plain file at the document's data folder makes creating that folder fail, and the log
    // names the path.
    writeFile(dataDir("12345"), "stray");
    LogCapture log("YulFileDatabase");
    EXPECT_FALSE(addReport());
    EXPECT_TRUE(log.contains("Failed to create data dir '" + dataDir("12345").string() + "'"));
}

TEST_F(YulFileDatabaseTest, RestartReloadsDocumentsWithTheirStoredValues) {
    const auto file = addReport();
    ASSERT_TRUE(file);
    ASSERT_TRUE(file->setState(yul::FileState::Edited));
    ASSERT_TRUE(file->setHash("da39a3ee5e6b4b0d3255bfef95601890afd80709"));
    ASSERT_TRUE(file->setToken(yul::kLockedToken));
    ASSERT_TRUE(file->setAppPath("/usr/bin/writer"));
    // Setting a fixed modification time checks that lastModifiedTime reports the data file's time
    // after a reload.
    fs::last_write_time(file->path(), std::time_t(1600000000));
    ASSERT_TRUE(addReport("2/Sheet.xlsx"));

    restart();

    const auto files = db->files();
    ASSERT_EQ(files.size(), 2u);
    const auto& reloaded = files[0];
    // "12345/Report.docx" comes first because '1' sorts before '2' at the first character.
    EXPECT_EQ(files[1]->docId(), "2/Sheet.xlsx"); // map order
    EXPECT_EQ(reloaded->docId(), "12345/Report.docx");
    EXPECT_EQ(reloaded->path(), home.dataRoot() / "12345" / "Report.docx");
    // The URL was stored with "/api" but is reduced when reloaded.
    EXPECT_EQ(reloaded->url(), "https://h.example"); // reduced to scheme and host
    EXPECT_EQ(reloaded->mime(), "application/msword");
    EXPECT_EQ(reloaded->authToken(), "tok");
    EXPECT_EQ(reloaded->userId(), "u1");
    EXPECT_EQ(reloaded->state(), yul::FileState::Edited);
    EXPECT_EQ(reloaded->hash(), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
    EXPECT_EQ(reloaded->token(), yul::kLockedToken);
    EXPECT_EQ(reloaded->appPath(), "/usr/bin/writer");
    EXPECT_EQ(reloaded->lastModifiedTime(), 1600000000);

    // A reloaded record is found again by a later request and keeps working.
    EXPECT_EQ(addReport(), reloaded);
    EXPECT_TRUE(reloaded->setState(yul::FileState::Ready));
    EXPECT_EQ(readFile(metaDir("12345") / "state"), "ready");
}

TEST_F(YulFileDatabaseTest, FilesAreListedInUtf16CodeUnitOrder) {
    const std::string privateUse = "\xEE\x80\x80";      // U+E000
    const std::string aboveBmp = "\xF0\x9F\x98\x80";   // U+1F600, a surrogate pair in UTF-16
    ASSERT_TRUE(addReport(privateUse + "/a.doc"));
    ASSERT_TRUE(addReport("z/a.doc"));
    ASSERT_TRUE(addReport(aboveBmp + "/a.doc"));
    std::vector<std::string> ids;
    for (const auto& file : db->files())
        ids.push_back(file->docId());
    // UTF-16 code units give the order z (0x7A), then the surrogate pair for U+1F600 (starting
    // 0xD83D), then U+E000 (0xE000). Plain UTF-8 byte order would put U+E000 (0xEE) before U+1F600
    // (0xF0).
    EXPECT_EQ(ids, (std::vector<std::string>{"z/a.doc", aboveBmp + "/a.doc", privateUse + "/a.doc"}));
}

TEST_F(YulFileDatabaseTest, UrlIsReducedToSchemeAndHost) {
    const struct {
        const char* url;
        const char* reduced; // "" when it does not parse
    } cases[] = {
        {"https://h.example/", "https://h.example"},
        {"https://h.example", "https://h.example"},
        {"https://user:pw@h.example:8443/a/b?q=1#f", "https://h.example"},
        {"http://h.example?x", "http://h.example"},
        {"http://[::1]:8080/x", "http://[::1]"},
        {"svn+ssh://h.example#frag", "svn+ssh://h.example"},
        {"not a url", ""},
        {"h.example/path", ""},
        {"https://", ""},
        {"https:///path", ""},
        {"https://h.example:80a/", ""},
        {"https://[::1/", ""},
        {"1http://h.example", ""},
        {"://h.example", ""},
        {"https://h .example/", ""},
    };
    // reduceUrl keeps the scheme and host, brackets included for IPv6, and drops user info, port,
    // path, query and fragment. It returns "" for a missing scheme or host, a bad port, an
    // unclosed bracket, a scheme starting with a digit or a space in the host.
    for (const auto& c : cases)
        EXPECT_EQ(YulFileDatabase::reduceUrl(c.url), c.reduced) << c.url;
}

TEST_F(YulFileDatabaseTest, InitRemovesDocumentsThatFailTheIntegrityChecks) {
    const fs::path outside = home.base() / "elsewhere.docx";
    writeFile(outside, "x");
    const struct {
        const char* id;
        std::function<void(const fs::path& meta, const fs::path& data)> damage;
    } cases[] = {
        {"1/noMime.doc", [](const fs::path& meta, const fs::path&) { fs::remove(meta / "mime"); }},
        {"3/badUrl.doc", [](const fs::path& meta, const fs::path&) { writeFile(meta / "url", "not a url"); }},
        {"4/noUrl.doc", [](const fs::path& meta, const fs::path&) { fs::remove(meta / "url"); }},
        {"5/noFile.doc", [](const fs::path&, const fs::path& data) { fs::remove(data); }},
        {"6/noFilename.doc", [](const fs::path& meta, const fs::path&) { fs::remove(meta / "filename"); }},
        {"7/outside.doc",
         [&](const fs::path& meta, const fs::path&) { writeFile(meta / "filename", outside.string()); }},
        {"8/otherFolder.doc",
         [&](const fs::path& meta, const fs::path&) {
             writeFile(meta / "filename", (home.dataRoot() / "keep" / "Keep.doc").string());
         }},
        {"9/noMetadata.doc", [](const fs::path& meta, const fs::path&) { fs::remove_all(meta); }},
    };
    for (const auto& c : cases) {
        const auto file = addReport(c.id);
        ASSERT_TRUE(file) << c.id;
        // metadataKeyOf gives the name of the record's folder under the metadata root, so each
        // damage lands in that document's own metadata.
        c.damage(home.metadataRoot() / YulFileDatabase::metadataKeyOf(file), file->path());
    }
    ASSERT_TRUE(addReport("keep/Keep.doc"));
    // Stored with an empty MIME type (the page sent none for a type that takes
    // any): intact, and kept with its edits.
    ASSERT_TRUE(db->add("https://h.example/x", "keep2/Notes.txt", "", "tok", "u1"));
    // A stray file directly in the data root is removed at init, while metadata without data is
    // kept.
    writeFile(home.dataRoot() / "stray.txt", "not a document");
    fs::create_directories(metaDir("orphan")); // metadata without data is left alone

    LogCapture log("YulFileDatabase");
    restart();

    // Every damaged document loses both its data folder and its metadata. "8/otherFolder.doc"
    // points at keep's data, yet keep survives untouched.
    EXPECT_EQ(namesIn(home.dataRoot()), (std::vector<std::string>{"keep", "keep2"}));
    EXPECT_EQ(namesIn(home.metadataRoot()), (std::vector<std::string>{"keep", "keep2", "orphan"}));
    ASSERT_EQ(db->files().size(), 2u);
    EXPECT_EQ(db->files()[0]->docId(), "keep/Keep.doc");
    EXPECT_EQ(db->files()[1]->docId(), "keep2/Notes.txt");
    EXPECT_EQ(db->files()[1]->mime(), "");
    // The file outside the data root that "7/outside.doc" pointed at is not deleted; only the
    // document's own folder goes.
    EXPECT_TRUE(fs::exists(outside));
    EXPECT_TRUE(log.contains("Remove '" + dataDir("1").string() + "' because of integrity violation"));
    EXPECT_TRUE(log.contains("Integrity violation: no url or mime for '" + (dataDir("1") / "noMime.doc").string() + "'"));
    EXPECT_TRUE(log.contains("Integrity violation: data path '" + outside.string() + "' not found"));
}

TEST_F(YulFileDatabaseTest, StoredPathThroughALinkIsReadAsTheCanonicalPath) {
    const auto file = addReport();
    ASSERT_TRUE(file);
    const fs::path link = home.base() / "link";
    if (!yul::test::makeSymlink(dataDir("12345"), link))
        GTEST_SKIP() << "this system makes no symbolic links here";
    // The stored path now leads through a link to the data folder; init resolves it to the
    // canonical path inside the data root and keeps the record.
    writeFile(metaDir("12345") / "filename", (link / "Report.docx").string());

    restart();

    ASSERT_EQ(db->files().size(), 1u);
    const auto reloaded = db->files().front();
    EXPECT_EQ(reloaded->path(), dataDir("12345") / "Report.docx");
    EXPECT_TRUE(reloaded->setState(yul::FileState::Ready));
    EXPECT_EQ(readFile(metaDir("12345") / "state"), "ready");
}

TEST_F(YulFileDatabaseTest, InitFailsWhenTheDataRootCannotBeMade) {
    // The fixture's database is destroyed first, so its folders can be replaced by a plain file
    // that blocks a new init.
    db.reset();
    fs::remove_all(home.agentFolder() / "db");
    writeFile(home.agentFolder() / "db", "a file where the store belongs");
    YulFileDatabase broken;
    LogCapture log("YulFileDatabase");
    EXPECT_FALSE(broken.init());
    EXPECT_TRUE(log.contains("Failed to create data dir '" + home.dataRoot().string() + "'"));
}

} // namespace
