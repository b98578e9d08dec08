// Transfer code that needs no service: URLs, hashing, the usage payload, log
// masking, and how the transfers behave when the service cannot be reached.
#include "transfer/downloadguard.h"
#include "transfer/sha1digest.h"
#include "transfer/transferpace.h"
#include "transfer/usageevent.h"
#include "transfer/yulfiletransport.h"
#include "transfer/yulfiletransportimpl.h"

#include "common/tests/ownerfiles.h"
#include "common/tests/systemtraits.h"
#include "common/yulutils.h"
#include "logging/tests/logcapture.h"
#include "recordingipccontroller.h"
#include "transfertestsupport.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

using namespace transfertest;
using yul::YulFileTransport;
using yul::YulFileTransportImpl;
using Impl = yul::YulFileTransportImpl;

namespace {

// Expected digest for the "abc" case of the hashing test.
const char kAbcSha1[] = "a9993e364706816aba3e25717850c26c9cd0d89d";
// Expected digest for the "empty" case, where the file has no content.
const char kEmptySha1[] = "da39a3ee5e6b4b0d3255bfef95601890afd80709";

// A loopback port that refuses connections: bound, never listening, for the
// life of the object.
class RefusingPort {
public:
    // Binding to port 0 lets the system pick a free loopback port. Because the socket never
    // listens, connections to it are refused while the object lives, and no other program can take
    // the port.
    RefusingPort() : m_socket(m_io)
    {
        m_socket.open(boost::asio::ip::tcp::v4());
        m_socket.bind({boost::asio::ip::address_v4::loopback(), 0});
    }
    unsigned short port() const { return m_socket.local_endpoint().port(); }
    std::string url() const { return "https://127.0.0.1:" + std::to_string(port()) + "/"; }

private:
    // Declared before m_socket, which is built from it, so it is constructed first and destroyed
    // last.
    boost::asio::io_context m_io;
    boost::asio::ip::tcp::socket m_socket;
};


// Counts messages equal to the given text as a whole, not ones that merely contain it.
size_t countMessages(const LogCapture& log, const std::string& message)
{
    size_t n = 0;
    for (const auto& m : log.messages())
        n += m == message ? 1 : 0;
    return n;
}


} // namespace

// Kinds 0 to 3 select the four endpoint paths. A base with or without its trailing slash must give
// the same URL, with exactly one slash between base and path.
TEST(EndpointUrl, JoinsBaseWithAndWithoutTrailingSlashTheSameWay)
{
    struct Case {
        int kind;
        const char* path;
    } cases[] = {
        {0, "ui/doceditor_download_attachment"},
        {1, "ui/doceditor_upload_attachment"},
        {2, "ui/doceditor_lock_attachment"},
        {3, "ui/doceditor_unlock_attachment"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const std::string expected = std::string("https://www.tandrel.example/") + c.path;
        EXPECT_EQ(Impl::endpointUrl("https://www.tandrel.example/", c.kind), expected);
        EXPECT_EQ(Impl::endpointUrl("https://www.tandrel.example", c.kind), expected);
    }
}

TEST(HashHelpers, HashFileDigestsWholeContentAcrossBlocks)
{
    TempFolder folder;
    // Crosses two block boundaries and ends in a partial block.
    std::string large(2 * Impl::kBlockSize + 7, '\0');
    for (size_t i = 0; i < large.size(); ++i)
        large[i] = static_cast<char>(i * 31 + 7);
    struct Case {
        const char* name;
        std::string content;
        std::string sha1;
    } cases[] = {
        {"empty", "", kEmptySha1},
        {"abc", "abc", kAbcSha1},
        {"three blocks", large, yul::Sha1Digest::ofText(large)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = folder.path() / c.name;
        writeFile(file, c.content);
        std::string hash = "unchanged";
        // hashFile returns true and replaces the hash for each file that can be read, including an
        // empty one.
        ASSERT_TRUE(Impl::hashFile(file, hash));
        EXPECT_EQ(hash, c.sha1);
    }
    std::string hash = "unchanged";
    // A missing file returns false and leaves the output untouched.
    EXPECT_FALSE(Impl::hashFile(folder.path() / "missing", hash));
    EXPECT_EQ(hash, "unchanged");
}

// The old target is three blocks long and the new content one block plus six bytes, so the copy
// must cut the target to the new length. The target is opened to others beforehand and must be
// owner-only afterwards, like a freshly made target.
TEST(HashHelpers, CopyFileWithHashReplacesTargetOwnerOnly)
{
    TempFolder folder;
    const fs::path source = folder.path() / "source.docx";
    const fs::path target = folder.path() / "target.docx";
    std::string content(Impl::kBlockSize + 3, 'x');
    content += "abc";
    writeFile(source, content);
    // A longer old target must not leave a tail behind.
    writeFile(target, std::string(3 * Impl::kBlockSize, 'o'));
    yul::test::openToOthers(target);

    std::string hash;
    ASSERT_TRUE(Impl::copyFileWithHash(source, target, hash));
    EXPECT_EQ(readFile(target), content);
    EXPECT_EQ(hash, yul::Sha1Digest::ofText(content));
    EXPECT_EQ(readFile(source), content);

    const fs::path fresh = folder.path() / "fresh.docx";
    ASSERT_TRUE(Impl::copyFileWithHash(source, fresh, hash));
    EXPECT_TRUE(yul::test::isOwnerOnly(fresh));
    EXPECT_TRUE(yul::test::isOwnerOnly(target));

    const fs::path never = folder.path() / "never.docx";
    // A missing source returns false and creates no target.
    EXPECT_FALSE(Impl::copyFileWithHash(folder.path() / "missing", never, hash));
    EXPECT_FALSE(fs::exists(never));
}

// The device field is the system name and version, each followed by an underscore. A fixed
// timestamp makes the whole body exact.
TEST(UsageEvent, PayloadIsTheFixedFormBodyUnescaped)
{
    std::string osName, osVersion;
    yul::osInfo(osName, osVersion);
    const std::string device = osName + "_" + osVersion + "_";
    EXPECT_EQ(device, yul::test::systemName() + ("_" + osVersion + "_"));

    const std::time_t at = 1753792496; // 2025-07-29 12:34:56 UTC
    yul::UsageEvent edit("edit");
    EXPECT_EQ(edit.buildPayload("42", at),
              "events=[{\"timestamp\":\"2025-07-29T12:34:56\",\"group\":\"group\",\"path\":\"/DocumentEditor\","
              "\"event\":\"edit\",\"value\":\"value\"}]&profile={\"device\":\"" +
                  device + "\",\"version\":\"3.9.87\",\"userId\":\"42\"}");
    // Sent as given: no escaping of quotes or ampersands.
    EXPECT_NE(edit.buildPayload("a\"b&c", at).find("\"userId\":\"a\"b&c\"}"), std::string::npos);
}

// The anonymous id is the SHA-1 of the user name followed by "_": 40 lowercase hex characters. An
// empty user id in a payload is replaced by it.
TEST(UsageEvent, EmptyUserIdBecomesTheUsersAnonymousId)
{
    const std::string anonymous = yul::UsageEvent::anonymousUserId();
    EXPECT_EQ(anonymous, yul::Sha1Digest::ofText(yul::userName() + "_"));
    ASSERT_EQ(anonymous.size(), 40u);
    EXPECT_EQ(anonymous.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(yul::UsageEvent("edit").buildPayload("", 0).find("\"userId\":\"" + anonymous + "\"}"),
              std::string::npos);
}

// Header names are matched in any case. For Authorization and Proxy-Authorization, a scheme word
// followed by a space is kept and the rest replaced by ***; a lone value is replaced whole.
// Set-Cookie and Cookie values are always replaced whole, and other headers pass unchanged.
TEST(CurlLog, CredentialsAndCookiesAreMasked)
{
    struct Case {
        const char* name;
        std::string in;
        std::string out;
    } cases[] = {
        {"request headers",
         "POST /ui/doceditor_lock_attachment HTTP/1.1\r\nHost: www.tandrel.example\r\n"
         "Authorization: token s3cr3t-token\r\nContent-Length: 0\r\n\r\n",
         "POST /ui/doceditor_lock_attachment HTTP/1.1\r\nHost: www.tandrel.example\r\n"
         "Authorization: token ***\r\nContent-Length: 0\r\n\r\n"},
        {"any case, proxy credentials", "proxy-authorization: Basic dXNlcjpwYXNz\r\n",
         "proxy-authorization: Basic ***\r\n"},
        {"value without scheme", "Authorization: s3cr3t\r\n", "Authorization: ***\r\n"},
        {"cookies both ways", "Set-Cookie: session=s3cr3t; Path=/\r\nCookie: a=b\r\n",
         "Set-Cookie: ***\r\nCookie: ***\r\n"},
        {"other lines untouched", "Content-Type: application/octet-stream\r\n",
         "Content-Type: application/octet-stream\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Impl::maskCredentials(c.in), c.out);
    }
}

// tooSlow takes the time and the total moved so far. No window is judged before 10 s have passed.
// The drip has 20 bytes at 10000 ms. The bursts have only 6144 of the needed 10240 bytes at 10000
// ms. After the fast start, the window from 1000 to 11000 ms moves nothing. Exactly 1024 B/s is
// not below the floor.
TEST(TransferPace, GivesUpWhenAWindowAveragesBelowTheFloor)
{
    using Clock = yul::TransferPace::Clock;
    using std::chrono::milliseconds;
    // Floor 1024 B/s over 10 s: at least 10240 bytes in every window.
    struct Step {
        int ms;
        int64_t moved;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        int slowFromMs; // the first step judged too slow, -1 for none
    };
    std::vector<Case> cases;
    {
        Case steady{"steady 2 KiB/s", {}, -1};
        for (int ms = 0; ms <= 40000; ms += 500)
            steady.steps.push_back({ms, ms * 2048 / 1000});
        cases.push_back(steady);
        Case floor{"exactly the floor", {}, -1};
        for (int ms = 0; ms <= 40000; ms += 1000)
            floor.steps.push_back({ms, ms * 1024 / 1000});
        cases.push_back(floor);
        Case drip{"a byte every half second", {}, 10000};
        for (int ms = 0; ms <= 20000; ms += 500)
            drip.steps.push_back({ms, ms / 500});
        cases.push_back(drip);
        // 6 KiB at once every 13 s: a check of the speed over the last 5 s sees
        // 1.2 KiB/s after each burst and is below the floor for only 8 s in a row;
        // the window's average is under 500 B/s.
        Case bursts{"bursts that fool a momentary check", {}, 10000};
        for (int ms = 0; ms <= 30000; ms += 250)
            bursts.steps.push_back({ms, static_cast<int64_t>(ms / 13000 + 1) * 6144});
        cases.push_back(bursts);
        Case stalled{"fast start, then silence", {{0, 0}, {1000, 1 << 20}}, 11000};
        for (int ms = 2000; ms <= 20000; ms += 1000)
            stalled.steps.push_back({ms, 1 << 20});
        cases.push_back(stalled);
    }
    const Clock::time_point start{};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new pace starts at the same clock origin for each case, so step times are offsets from
        // it.
        yul::TransferPace pace(1024, std::chrono::seconds(10), start);
        int slowAt = -1;
        for (const auto& step : c.steps) {
            if (pace.tooSlow(start + milliseconds(step.ms), step.moved)) {
                slowAt = step.ms;
                break;
            }
        }
        EXPECT_EQ(slowAt, c.slowFromMs);
    }
}

// The reserve is 5% of capacity, kept between 256 MiB and 4 GiB. For example, 10 GiB gives 512
// MiB, 2 GiB gives 102.4 MiB and is raised to 256 MiB, and 4000 GiB is cut to 4 GiB.
TEST(DownloadGuard, ReserveIsAShareOfTheDiskBetweenFloorAndCeiling)
{
    const uint64_t MiB = 1024 * 1024, GiB = 1024 * MiB;
    const yul::DownloadGuard::Limits limits;
    struct Case {
        uint64_t capacity, reserve;
    } cases[] = {
        {0, 256 * MiB},          {2 * GiB, 256 * MiB}, {10 * GiB, 512 * MiB},
        {40 * GiB, 2 * GiB},     {80 * GiB, 4 * GiB},  {4000 * GiB, 4 * GiB},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.capacity);
        EXPECT_EQ(yul::DownloadGuard::reserveFor(c.capacity, limits), c.reserve);
    }
}

TEST(DownloadGuard, RefusesWhatDoesNotFitAboveTheReserveOrTheSizeLimit)
{
    using Verdict = yul::DownloadGuard::Verdict;
    const uint64_t MiB = 1024 * 1024;
    // A 100 MiB disk with 30 MiB free and a 10 MiB reserve: 20 MiB may be written.
    uint64_t available = 30 * MiB;
    bool known = true;
    yul::DownloadGuard::Limits limits;
    limits.minDiskReserve = 10 * MiB;
    limits.maxDownloadBytes = 25 * MiB;
    // The lambda also checks that the guard asks about the folder it was given. It reads available
    // and known by reference, so each case sets them before making its guard.
    limits.diskSpace = [&](const boost::filesystem::path& folder, yul::DiskSpace& space) {
        EXPECT_EQ(folder, boost::filesystem::path("/documents/1"));
        space.capacity = 100 * MiB;
        space.available = available;
        return known;
    };
    struct Case {
        const char* name;
        uint64_t available;
        bool known;
        int64_t declared;
        std::vector<uint64_t> writes;
        bool admitted;
        Verdict verdict;
    } cases[] = {
        {"declared length fits", 30 * MiB, true, 20 * MiB, {}, true, Verdict::Admitted},
        {"declared length reaches into the reserve", 30 * MiB, true, 20 * MiB + 1, {}, false, Verdict::NoSpace},
        {"declared length beyond the size limit", 1000 * MiB, true, 25 * MiB + 1, {}, false, Verdict::TooLarge},
        {"declared length beyond the disk and the size limit", 30 * MiB, true, INT64_MAX, {}, false,
         Verdict::NoSpace},
        {"free space already inside the reserve", 5 * MiB, true, 1, {}, false, Verdict::NoSpace},
        {"no length, writes that fit", 30 * MiB, true, -1, {MiB, 19 * MiB}, true, Verdict::Admitted},
        {"no length, a write into the reserve", 30 * MiB, true, -1, {20 * MiB + 1}, false, Verdict::NoSpace},
        {"no length, writes past the size limit", 1000 * MiB, true, -1, {20 * MiB, 5 * MiB, 1}, false,
         Verdict::TooLarge},
        {"space unknown: only the size limit", 0, false, 25 * MiB, {25 * MiB}, true, Verdict::Admitted},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        available = c.available;
        known = c.known;
        // A new guard for each case, so nothing written in one case counts against the next.
        yul::DownloadGuard guard(limits, "/documents/1");
        bool admitted = guard.admitsDeclared(c.declared);
        // Writes stop at the first refusal. Free space shrinks only by admitted writes and never
        // below 0.
        for (uint64_t size : c.writes) {
            if (!admitted)
                break;
            admitted = guard.admits(size);
            if (admitted) {
                guard.wrote(size);
                // What was written is no longer free.
                available = available > size ? available - size : 0;
            }
        }
        EXPECT_EQ(admitted, c.admitted);
        EXPECT_EQ(guard.verdict(), c.verdict);
    }
}

// 8 MiB in 16 KiB pieces is 512 admits, but the disk may be asked at most 9 times, so roughly once
// per MiB plus the first. When free space drops to the reserve, the guard must refuse within
// kRequeryBytes.
TEST(DownloadGuard, AsksTheDiskOncePerMebibyteAndStillNoticesOthersFillingIt)
{
    const uint64_t MiB = 1024 * 1024, piece = 16 * 1024;
    // A 1000 MiB disk with 300 MiB free and a 100 MiB reserve.
    uint64_t available = 300 * MiB;
    int questions = 0;
    yul::DownloadGuard::Limits limits;
    limits.minDiskReserve = 100 * MiB;
    limits.diskSpace = [&](const boost::filesystem::path&, yul::DiskSpace& space) {
        ++questions;
        space.capacity = 1000 * MiB;
        space.available = available;
        return true;
    };
    yul::DownloadGuard guard(limits, "/documents/1");
    // 8 MiB in the pieces libcurl hands over.
    for (uint64_t written = 0; written < 8 * MiB; written += piece) {
        ASSERT_TRUE(guard.admits(piece));
        guard.wrote(piece);
        available -= piece;
    }
    EXPECT_LE(questions, 9);
    // Another program takes all but the reserve: the download stops within a MiB.
    available = 100 * MiB;
    uint64_t after = 0;
    // The 2 MiB bound stops the loop even if the guard never refused.
    while (after <= 2 * MiB && guard.admits(piece)) {
        guard.wrote(piece);
        after += piece;
    }
    EXPECT_LE(after, yul::DownloadGuard::kRequeryBytes);
    EXPECT_EQ(guard.verdict(), yul::DownloadGuard::Verdict::NoSpace);
}

// Any count below two is raised to two; larger counts are used as given.
TEST(YulFileTransport, EachPoolHasAtLeastTwoThreads)
{
    EXPECT_EQ(YulFileTransport::poolSize(0), 2u);
    EXPECT_EQ(YulFileTransport::poolSize(1), 2u);
    EXPECT_EQ(YulFileTransport::poolSize(2), 2u);
    EXPECT_EQ(YulFileTransport::poolSize(12), 12u);
}

// Every document in these tests points at the refusing port, so each request fails at connection
// time.
class OfflineTransfer : public ::testing::Test {
protected:
    TestStore store;
    RefusingPort refusing;
    RecordingIpcController controller;
    LogCapture log{"YulFileTransport"};
};

// Download and lock run on separate paths through the transport, so the order of their alerts is
// not fixed; texts are sorted before comparing. Both are kind 11 warnings, and the failed lock
// clears the token.
TEST_F(OfflineTransfer, RefusedConnectionFailsDownloadAndLockAsNoNetwork)
{
    auto downloaded = store.add(refusing.url(), "1/Report.docx", "t1");
    auto locked = store.add(refusing.url(), "2/Plan.xlsx", "t2");
    ASSERT_TRUE(downloaded && locked);
    {
        YulFileTransport transport(controller);
        transport.download(downloaded, false);
        transport.lock(locked);
        ASSERT_TRUE(controller.waitFor("download"));
        ASSERT_TRUE(controller.waitFor("lock"));
    }
    EXPECT_FALSE(controller.lastOk("download"));
    EXPECT_FALSE(controller.lastOk("lock"));
    EXPECT_EQ(locked->token(), "");

    auto alerts = controller.ui.calls("alert");
    ASSERT_EQ(alerts.size(), 2u);
    for (const auto& alert : alerts) {
        EXPECT_EQ(alert.kind, 11);
        EXPECT_EQ(alert.type, yul::IYulUiNotification::ALERT_WARNING);
    }
    std::vector<std::string> texts{alerts[0].text, alerts[1].text};
    std::sort(texts.begin(), texts.end());
    EXPECT_EQ(texts, (std::vector<std::string>{"Plan.xlsx", "Report.docx"}));
    auto closed = controller.ui.calls("closeProgress");
    EXPECT_EQ(closed.size(), 2u);
    EXPECT_TRUE(log.contains("Failed to download file 1/Report.docx"));
    EXPECT_TRUE(log.contains("Failed to lock file 2/Plan.xlsx"));
}

// Unlocking a file without the lock marker completes successfully and sends nothing, not even an
// "Unlocking" log line. The locked file's failure keeps the marker and raises no alert.
TEST_F(OfflineTransfer, UnlockSendsNothingUnlessLockedAndKeepsTheMarkerWhenItFails)
{
    auto unlocked = store.add(refusing.url(), "1/Report.docx", "t1");
    auto locked = store.add(refusing.url(), "2/Plan.xlsx", "t2");
    ASSERT_TRUE(locked->setToken(yul::kLockedToken));
    {
        YulFileTransport transport(controller);
        transport.unlock(unlocked);
        ASSERT_TRUE(controller.waitFor("unlock"));
        EXPECT_TRUE(controller.lastOk("unlock"));
        transport.unlock(locked);
        ASSERT_TRUE(controller.waitFor("unlock", 2));
        EXPECT_FALSE(controller.lastOk("unlock"));
    }
    EXPECT_EQ(locked->token(), yul::kLockedToken);
    EXPECT_FALSE(log.contains("Unlocking 1/Report.docx"));
    EXPECT_TRUE(log.contains("Failed to unlock file 2/Plan.xlsx"));
    EXPECT_TRUE(controller.ui.calls("alert").empty());
}

// The stored hash equals the data file's digest, so the upload is skipped and reported as a
// success with no staging copy and no notification.
TEST_F(OfflineTransfer, UnchangedContentIsNotUploaded)
{
    auto file = store.add(refusing.url(), "1/Report.docx", "t1");
    writeFile(file->path(), "same bytes");
    std::string hash;
    ASSERT_TRUE(Impl::hashFile(file->path(), hash));
    ASSERT_TRUE(file->setHash(hash));
    {
        YulFileTransport transport(controller);
        transport.upload(file);
        ASSERT_TRUE(controller.waitFor("upload"));
    }
    // Had anything been sent, the refused connection would have started retries instead.
    EXPECT_TRUE(controller.lastOk("upload"));
    EXPECT_TRUE(log.contains("Hash not changed, skip '1/Report.docx' upload"));
    EXPECT_FALSE(log.contains("Uploading 1/Report.docx"));
    EXPECT_FALSE(fs::exists(file->path().parent_path() / "temp" / "Report.docx"));
    EXPECT_TRUE(controller.ui.calls("notification").empty());
}

// A file named "temp" blocks the staging folder; a removed data file leaves nothing to copy.
// Either way the upload fails at once with an error alert of kind 9 naming the data file's path.
TEST_F(OfflineTransfer, UploadThatCannotStageItsCopyFailsWithAlert9)
{
    struct Case {
        const char* name;
        std::function<void(const yul::YulFileDatabase::FilePtr&)> breakIt;
        const char* logged;
    } cases[] = {
        {"temp folder blocked by a file",
         [](const yul::YulFileDatabase::FilePtr& f) { writeFile(f->path().parent_path() / "temp", "x"); },
         "Failed to create temp dir"},
        {"data file gone", [](const yul::YulFileDatabase::FilePtr& f) { fs::remove(f->path()); },
         "Failed to create copy of"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingIpcController recorder;
        // A counter in the path gives each case its own data file.
        auto file = store.add(refusing.url(), std::to_string(++n) + "/Report.docx", "t");
        ASSERT_TRUE(file);
        c.breakIt(file);
        {
            YulFileTransport transport(recorder, fastTiming(std::chrono::milliseconds(10)));
            transport.upload(file);
            ASSERT_TRUE(recorder.waitFor("upload"));
        }
        EXPECT_FALSE(recorder.lastOk("upload"));
        auto alerts = recorder.ui.calls("alert");
        ASSERT_EQ(alerts.size(), 1u);
        EXPECT_EQ(alerts[0].kind, 9);
        EXPECT_EQ(alerts[0].text, file->path().string());
        EXPECT_EQ(alerts[0].type, yul::IYulUiNotification::ALERT_ERROR);
        EXPECT_TRUE(log.containsText(c.logged));
    }
}

// Retries run every 20 ms. After at least 25 retry lines there must be exactly one notification,
// kind 3, so later failures do not repeat it. The upload stays uncompleted, and its staging copy
// is kept.
TEST_F(OfflineTransfer, OfflineUploadRetriesAndTellsTheUserOnceAtTheFifteenthFailure)
{
    auto file = store.add(refusing.url(), "1/Report.docx", "t1");
    writeFile(file->path(), "new content");
    YulFileTransport transport(controller, fastTiming(std::chrono::milliseconds(20)));
    transport.upload(file);
    const std::string retryLine = "Try to upload the file 1/Report.docx again";
    ASSERT_TRUE(eventually([&] { return countMessages(log, retryLine) >= 25; }));

    auto notifications = controller.ui.calls("notification");
    ASSERT_EQ(notifications.size(), 1u);
    EXPECT_EQ(notifications[0].kind, 3);
    EXPECT_EQ(notifications[0].text, "Report.docx");
    EXPECT_EQ(controller.count("upload"), 0u);
    EXPECT_TRUE(log.contains("Retry upload for '1/Report.docx'"));
    // The staging copy is kept for the next attempt.
    EXPECT_EQ(readFile(file->path().parent_path() / "temp" / "Report.docx"), "new content");
}

// The retry wait is ten minutes, so the transport can be destroyed within 5 s only if stopping
// cuts the wait short. The dropped upload is never reported as completed.
TEST_F(OfflineTransfer, StoppingDuringARetryWaitDropsTheUploadPromptly)
{
    auto file = store.add(refusing.url(), "1/Report.docx", "t1");
    writeFile(file->path(), "new content");
    std::unique_ptr<YulFileTransport> transport(
        new YulFileTransport(controller, fastTiming(std::chrono::minutes(10))));
    transport->upload(file);
    ASSERT_TRUE(eventually([&] { return log.contains("Failed to upload file 1/Report.docx"); }));

    const auto start = std::chrono::steady_clock::now();
    transport.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(controller.count("upload"), 0u);
    EXPECT_TRUE(log.contains("Stop file transport"));
    // The dropped request object is gone with the wait that held it.
    EXPECT_TRUE(log.contains("~YulFileTransportImpl"));
}

// The listener reads up to the blank line ending the headers, then answers 200 with an empty body.
// The thread writes request, so it is joined before request is read.
TEST_F(OfflineTransfer, TokenCannotAddHeadersOfItsOwn)
{
    // A plain-HTTP listener that keeps the raw request and answers 200.
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor acceptor(io, {boost::asio::ip::address_v4::loopback(), 0});
    std::string request;
    std::thread server([&] {
        boost::asio::ip::tcp::socket socket(io);
        acceptor.accept(socket);
        char buffer[4096];
        boost::system::error_code ec;
        while (request.find("\r\n\r\n") == std::string::npos && !ec)
            request.append(buffer, socket.read_some(boost::asio::buffer(buffer), ec));
        boost::asio::write(socket, boost::asio::buffer(std::string("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n")), ec);
    });
    // The store refuses line feeds; a bare carriage return is what is left to try.
    auto file = store.add("http://127.0.0.1:" + std::to_string(acceptor.local_endpoint().port()) + "/",
                          "1/Report.docx", "t1\rX-Injected: yes");
    ASSERT_TRUE(file);
    {
        YulFileTransport transport(controller);
        transport.lock(file);
        ASSERT_TRUE(controller.waitFor("lock"));
    }
    server.join();
    EXPECT_TRUE(controller.lastOk("lock"));
    // The carriage return is dropped from the token, so "X-Injected" stays inside the
    // Authorization value and never begins a header line of its own.
    EXPECT_NE(request.find("\r\nAuthorization: token t1X-Injected: yes\r\n"), std::string::npos) << request;
    EXPECT_EQ(request.find("\rX-Injected"), std::string::npos);
}
