/*
 * Unit tests for the standin library, each test building its own objects so nothing is shared
 * between tests. Time-dependent classes get explicit steady_clock time points, so expiry is
 * checked at exact offsets from t0 instead of by sleeping. Store tests run inside a ScratchDir
 * that is deleted when it goes out of scope. Their uploads come from uploadOf, which writes bytes
 * into the store's incoming directory before create or addVersion takes them. Table-driven tests
 * use SCOPED_TRACE so that a failing row names its input.
 */
#include "standin/attachmentstore.h"
#include "standin/eventrecorder.h"
#include "standin/faultplan.h"
#include "standin/jsonlist.h"
#include "standin/pagetext.h"
#include "standin/requestjournal.h"
#include "standin/tokenregistry.h"

#include <boost/filesystem/operations.hpp>
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>

namespace fs = boost::filesystem;
using namespace yul::standin;
using Clock = std::chrono::steady_clock;
using std::chrono::seconds;

namespace {

// Gives one test a fresh temporary directory; Boost replaces each % in the unique_path pattern
// with a random hex digit, so separate runs get separate directories.
class ScratchDir {
public:
    ScratchDir() : path(fs::temp_directory_path() / fs::unique_path("standin-unit-%%%%-%%%%")) {
        fs::create_directories(path);
    }
    ~ScratchDir() {
        // The error_code overload keeps remove_all from throwing inside a destructor.
        boost::system::error_code ec;
        fs::remove_all(path, ec);
    }
    fs::path path;
};

std::string fileText(const fs::path& path)
{
    // Binary mode keeps newline bytes as they are, so the text compares exactly with the expected
    // strings.
    std::ifstream in(path.string(), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::unique_ptr<UploadFile> uploadOf(const AttachmentStore& store, const std::string& bytes)
{
    // EXPECT_TRUE is used because gtest's fatal ASSERT macros only work in functions returning
    // void; a failed write is reported, but the upload is still returned.
    auto upload = UploadFile::create(store.incomingDir());
    EXPECT_TRUE(upload && upload->write(bytes.data(), bytes.size()));
    return upload;
}

} // namespace

TEST(TokenRegistryTest, TokensAreLongRandomAndExpire)
{
    TokenRegistry tokens;
    Clock::time_point t0 = Clock::now();
    // The same arguments at the same instant must still give different tokens; 64 hex characters
    // at 4 bits each is 256 bits.
    std::string a = tokens.issue("1001", "42", seconds(60), t0);
    std::string b = tokens.issue("1001", "42", seconds(60), t0);
    EXPECT_EQ(64u, a.size()) << "256 random bits as hex";
    EXPECT_NE(a, b);

    TokenRegistry::Grant grant;
    ASSERT_TRUE(tokens.find(a, t0 + seconds(59), grant));
    EXPECT_EQ("1001", grant.attachment);
    EXPECT_EQ("42", grant.user);
    // The token is valid at t0+59 but not at t0+60, so a lookup at exactly issue time plus
    // time-to-live counts as expired.
    EXPECT_FALSE(tokens.find(a, t0 + seconds(60), grant)) << "expired at its time-to-live";
    EXPECT_FALSE(tokens.find("", t0, grant));
    // A token missing its first character must not match, so lookup needs the whole token.
    EXPECT_FALSE(tokens.find(a.substr(1), t0, grant));

    std::string expired = tokens.issue("1001", "7", seconds(0), t0);
    EXPECT_FALSE(expired.empty());
    EXPECT_FALSE(tokens.find(expired, t0, grant)) << "a time-to-live of 0 makes an expired token";
}

TEST(FaultPlanTest, FaultsApplyToTheNextRequestsOfTheirEndpointFirst)
{
    FaultPlan plan;
    FaultPlan::Fault status503{FaultPlan::Action::Status, 503, 0};
    FaultPlan::Fault close{FaultPlan::Action::Close, 0, 0};
    FaultPlan::Fault stall{FaultPlan::Action::Stall, 0, 0};
    // Trace: requests 0 and 1 to upload use the count-2 Status fault, request 2 uses the upload
    // Stall, and request 3 to lock falls back to the "any" Close. After that every fault is used
    // up, so requests 4 and 5 get none.
    plan.add("upload", 2, status503);
    plan.add("upload", 1, stall);
    plan.add("any", 1, close);

    struct Step {
        const char* endpoint;
        bool expected;
        FaultPlan::Action action;
    };
    const Step steps[] = {
        {"upload", true, FaultPlan::Action::Status}, {"upload", true, FaultPlan::Action::Status},
        {"upload", true, FaultPlan::Action::Stall},  {"lock", true, FaultPlan::Action::Close},
        {"upload", false, FaultPlan::Action::Status}, {"download", false, FaultPlan::Action::Status},
    };
    int i = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE("request " + std::to_string(i++) + " to " + step.endpoint);
        FaultPlan::Fault fault;
        ASSERT_EQ(step.expected, plan.take(step.endpoint, fault));
        if (step.expected) {
            EXPECT_EQ(step.action, fault.action);
        }
    }

    // clear must also drop faults that still have uses left, such as the five just added.
    plan.add("download", 5, status503);
    plan.clear();
    FaultPlan::Fault fault;
    EXPECT_FALSE(plan.take("download", fault));
}

TEST(AttachmentStoreTest, VersionsAreKeptOnDiskAndReloaded)
{
    ScratchDir dir;
    std::string id;
    {
        AttachmentStore store(dir.path);
        ASSERT_TRUE(store.open());
        ASSERT_TRUE(store.create("Report.docx", *uploadOf(store, "first"), id));
        AttachmentVersion second;
        ASSERT_TRUE(store.addVersion(id, *uploadOf(store, "second version"), second));
        // The second version is numbered 2, and its size of 14 is the byte count of "second
        // version" (6 + 1 + 7).
        EXPECT_EQ(2u, second.number);
        EXPECT_EQ(14u, second.size);
        EXPECT_EQ("c7e7f59fa9aaed3df124d32e60982726a40568f9", second.sha1);
        EXPECT_EQ("second version", fileText(second.path));
        // A crashed upload left behind is dropped at the next start.
        std::ofstream(store.incomingDir().string() + "/upload-leftover") << "half";
    }
    // A new store on the same directory must rebuild names and version files from disk alone.
    AttachmentStore reopened(dir.path);
    ASSERT_TRUE(reopened.open());
    const Attachment* attachment = reopened.find(id);
    ASSERT_NE(nullptr, attachment);
    EXPECT_EQ("Report.docx", attachment->name);
    ASSERT_EQ(2u, attachment->versions.size());
    EXPECT_EQ("first", fileText(attachment->versions[0].path));
    EXPECT_EQ("second version", fileText(attachment->versions[1].path));
    // open must delete the leftover file written into the incoming directory.
    EXPECT_TRUE(fs::is_empty(reopened.incomingDir()));

    std::string next;
    ASSERT_TRUE(reopened.create("Other.xlsx", *uploadOf(reopened, "x"), next));
    EXPECT_NE(id, next) << "ids are not reused after a restart";
}

TEST(AttachmentStoreTest, AnUploadNotMovedIntoPlaceLeavesNothing)
{
    ScratchDir dir;
    AttachmentStore store(dir.path);
    ASSERT_TRUE(store.open());
    std::string id;
    ASSERT_TRUE(store.create("a.txt", *uploadOf(store, "kept"), id));
    {
        // This upload is destroyed without being given to create or addVersion; its incoming file
        // must disappear and the stored version must stay as it was.
        auto cut = uploadOf(store, "half of a new ver");
    }
    EXPECT_TRUE(fs::is_empty(store.incomingDir()));
    EXPECT_EQ(1u, store.find(id)->versions.size());
    EXPECT_EQ("kept", fileText(store.find(id)->versions.back().path));
}

TEST(AttachmentStoreTest, NamesThatCouldNotBeADocumentFileAreRefused)
{
    struct Case {
        std::string name;
        bool valid;
    };
    // 255 bytes pass and 256 fail, and UTF-8 letters pass while a lone 0xFF byte fails;
    // separators, newlines, empty names and dot names are refused.
    const Case cases[] = {
        {"Report.docx", true},         {"Bericht über Q3.xlsx", true}, {"", false},
        {".", false},                   {"..", false},                  {"a/b.docx", false},
        {"a\\b.docx", false},           {"line\nbreak.txt", false},     {std::string(256, 'a'), false},
        {std::string(255, 'a'), true},  {"bad\xff.txt", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.valid, AttachmentStore::validName(c.name));
    }
}

TEST(AttachmentStoreTest, ALockHeldByAnotherLiveTokenRefusesOthers)
{
    ScratchDir dir;
    AttachmentStore store(dir.path);
    ASSERT_TRUE(store.open());
    std::string id;
    ASSERT_TRUE(store.create("a.txt", *uploadOf(store, "x"), id));
    Clock::time_point t0 = Clock::now();
    using R = AttachmentStore::LockResult;

    // Locking again with the same token succeeds; another token gets HeldByOther from both lock
    // and unlock.
    EXPECT_EQ(R::Done, store.lock(id, "tokenA", "alice", t0 + seconds(100), t0));
    EXPECT_EQ(R::Done, store.lock(id, "tokenA", "alice", t0 + seconds(100), t0)) << "locking again is fine";
    EXPECT_EQ("alice", store.lockHolder(id, t0));
    EXPECT_EQ(R::HeldByOther, store.lock(id, "tokenB", "bob", t0 + seconds(100), t0));
    EXPECT_EQ(R::HeldByOther, store.unlock(id, "tokenB", t0));
    EXPECT_TRUE(store.heldByOther(id, "tokenB", t0));
    EXPECT_FALSE(store.heldByOther(id, "tokenA", t0));

    // The holder's token expires: the lock no longer blocks anybody.
    EXPECT_EQ("", store.lockHolder(id, t0 + seconds(100)));
    EXPECT_EQ(R::Done, store.lock(id, "tokenB", "bob", t0 + seconds(300), t0 + seconds(100)));
    EXPECT_EQ(R::Done, store.unlock(id, "tokenB", t0 + seconds(101)));
    EXPECT_EQ(R::Done, store.unlock(id, "tokenB", t0 + seconds(102))) << "unlocking a free attachment is fine";
    // An id the store never created gives Unknown rather than Done.
    EXPECT_EQ(R::Unknown, store.lock("999999", "tokenA", "alice", t0 + seconds(100), t0));
}

TEST(EventRecorderTest, OneEventIsOneLineInTheFile)
{
    ScratchDir dir;
    EventRecorder recorder((dir.path / "events.log").string());
    recorder.add("events=[{\"a\":\"b\"}]&profile={}");
    recorder.add("{\"message\":\"x\\ny\"}\n");
    // In the file a backslash is doubled and a real newline becomes backslash-n, so each event
    // ends in exactly one real newline.
    EXPECT_EQ("events=[{\"a\":\"b\"}]&profile={}\n{\"message\":\"x\\\\ny\"}\\n\n", fileText(dir.path / "events.log"));
    ASSERT_EQ(2u, recorder.events().size());
    // events() keeps the text unescaped, newline included.
    EXPECT_EQ("{\"message\":\"x\\ny\"}\n", recorder.events()[1]) << "kept verbatim for the control interface";
}

TEST(JsonListTest, ListsAreJsonListsEvenWhenEmpty)
{
    yul::WireJson::Tree members;
    members.put("id", "7");
    // An empty list is written as [] rather than left out, and the output ends with a newline.
    EXPECT_EQ("{\"id\":\"7\",\"versions\":[]}\n", JsonList::objectWithList(members, "versions", {}));
    // quoted escapes a double quote as \" and a slash as \/.
    EXPECT_EQ("{\"events\":[\"a\\\"b\",\"c\\/d\"]}\n",
              JsonList::objectWithList(yul::WireJson::Tree(), "events",
                                       {JsonList::quoted("a\"b"), JsonList::quoted("c/d")}));
}

TEST(PageTextTest, OnlyThePageFilesAreServedAndNamesAreDecoded)
{
    // "/" maps to index.html; any path outside the known page files, including traversal paths,
    // maps to an empty string.
    EXPECT_EQ("index.html", PageText::pageFile("/"));
    EXPECT_EQ("editor-demo.js", PageText::pageFile("/editor-demo.js"));
    EXPECT_EQ("", PageText::pageFile("/../../etc/passwd"));
    EXPECT_EQ("", PageText::pageFile("/package.json"));
    EXPECT_EQ("Bericht über Q3.xlsx", PageText::percentDecoded("Bericht%20%C3%BCber%20Q3.xlsx"));
    // A % without two hex digits after it stays literal, and a decoded byte that is not valid
    // UTF-8 becomes the replacement character U+FFFD.
    EXPECT_EQ("100%.txt", PageText::percentDecoded("100%.txt"));
    EXPECT_EQ("\xEF\xBF\xBD.txt", PageText::percentDecoded("%FF.txt"));
    // The extension is matched without regard to case, and a name with no extension gets
    // application/octet-stream.
    EXPECT_EQ("application/vnd.openxmlformats-officedocument.wordprocessingml.document",
              PageText::mimeType("Report.DOCX"));
    EXPECT_EQ("application/octet-stream", PageText::mimeType("noextension"));
}
