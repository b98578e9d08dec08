// The transfer operations against the stand-in service over real HTTPS.
#include "transfer/curlcontext.h"
#include "transfer/downloadguard.h"
#include "transfer/sha1digest.h"
#include "transfer/usageevent.h"
#include "transfer/yulfiletransport.h"
#include "transfer/yulfiletransportimpl.h"

#include "logging/tests/logcapture.h"
#include "recordingipccontroller.h"
#include "hostconditions.h"
#include "standinprocess.h"
#include "transfertestsupport.h"

#include "common/deployment.h"
#include "logging/yullogger.h"
#include "win/tests/registryscratch.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/nowide/args.hpp>
#include <boost/nowide/filesystem.hpp>
#include <gtest/gtest.h>

#include <functional>
#include <iostream>
#include <map>
#include <regex>
#include <thread>

using namespace transfertest;
using yul::YulFileTransport;
using Impl = yul::YulFileTransportImpl;
using FilePtr = yul::YulFileDatabase::FilePtr;

namespace {

const char kServiceUrl[] = "https://www.tandrel.example/";
// Written as the StatisticsUrl setting. The usage-report test expects the agent to log that it
// sends statistics to exactly this URL.
const char kStatsUrl[] = "https://www.tandrel.example/stat/documenteditor_win";

// One stand-in and one machine-wide settings file for the whole run: the
// deployment values are read once per process.
class StandinEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        root.reset(new TempFolder("transfer-standin"));
        const fs::path identity = root->path() / "identity";
        // The program must exit with 0. Among the files it leaves in the identity folder, caFile
        // expects ca.pem.
        ASSERT_EQ(runProgram({TANDREL_MAKE_IDENTITY, hostPath(identity), "www.tandrel.example"}), 0);
        caFile = identity / "ca.pem";
        standin.reset(new StandinProcess(TANDREL_STANDIN_PROGRAM, identity, root->path() / "standin-data"));
        ASSERT_TRUE(standin->started()) << "the stand-in did not start; see " << root->path() << "/standin-data";
        keepCertificateStoresOpen();
        // The scratch is created before writeSettings, so every settings value the tests write
        // goes through it.
        settings.reset(new win::test::RegistryScratch);
        useDirectConnections();
        // The run starts at the default log level; only the trace test switches to TRACE, and it
        // switches back afterwards.
        writeSettings(false);
    }
    void TearDown() override
    {
        standin.reset();
        settings.reset();
        root.reset();
    }

    // The machine-wide settings: the service host mapped to the stand-in, its CA
    // trusted, and the agent's log level TRACE or the default.
    void writeSettings(bool trace)
    {
        // Writes one named value under the deployment settings key of the local-machine root.
        const auto deployment = [this](const char* name, const std::string& value) {
            settings->set(win::RegistryRoot::LocalMachine, yul::Deployment::kSettingsKey, name, value);
        };
        deployment("ServiceCaFile", caFile.string());
        deployment("ConnectTo", "www.tandrel.example:443:127.0.0.1:" + std::to_string(standin->port()));
        deployment("StatisticsUrl", kStatsUrl);
        // An empty level is the default.
        settings->set(win::RegistryRoot::LocalMachine, yul::YulLogger::kAgentSettingsKey, "Level",
                      trace ? "TRACE" : "");
    }

    // Owns the temp folder for the whole run; it is released last in TearDown.
    std::unique_ptr<TempFolder> root;
    std::unique_ptr<win::test::RegistryScratch> settings;
    // Its port() serves the service endpoints and its controlPort() the test's control connection.
    std::unique_ptr<StandinProcess> standin;
    // The ca.pem written by the identity program; it is stored as ServiceCaFile on every
    // writeSettings call.
    fs::path caFile;
};

StandinEnvironment* g_env = nullptr;



std::vector<std::string> endpoints(const std::vector<StandinControl::Request>& requests)
{
    std::vector<std::string> out;
    for (const auto& r : requests)
        out.push_back(r.endpoint + ":" + std::to_string(r.status));
    return out;
}

// Payloads built at different seconds differ only in this field. Every timestamp value with
// seconds precision is replaced by "T", so a payload the agent sent and one built in the test
// compare equal.
std::string withoutTimestamp(const std::string& body)
{
    static const std::regex timestamp(R"("timestamp":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d")");
    return std::regex_replace(body, timestamp, "\"timestamp\":\"T\"");
}

// A fresh fixture is made for every test. SetUp clears faults and recorded requests, so each test
// sees only its own exchange. TearDown clears faults again, so a fault armed but never triggered
// cannot reach the next test.
class StandinTransfer : public ::testing::Test {
protected:
    // The global environment's SetUp has already run by the time any fixture is constructed, so
    // the control port is known here.
    StandinTransfer() : control(g_env->standin->controlPort()) {}
    void SetUp() override
    {
        control.clearFaults();
        control.clearRequests();
    }
    void TearDown() override { control.clearFaults(); }

    struct Document {
        std::string id;
        std::string token;
        FilePtr file;
    };
    // An attachment on the stand-in and its record in the agent's store.
    Document document(const std::string& name, const std::string& content, const std::string& user = "42",
                      const std::string& url = kServiceUrl, int ttlSeconds = 600)
    {
        Document d;
        // Content above 64 KiB is written under the store root and passed by path. The file name
        // uses m_documents before it is incremented, and the count rises on every call, so each
        // document gets its own source file.
        if (content.size() > 65536) {
            // Large content goes to the stand-in as a file rather than inside JSON.
            const fs::path source = store.root() / ("attachment-" + std::to_string(m_documents));
            writeFile(source, content);
            d.id = control.addAttachmentFile(name, source);
        } else {
            d.id = control.addAttachment(name, content);
        }
        d.token = control.token(d.id, user.empty() ? "anonymous" : user, ttlSeconds);
        // Store paths are "doc1/...", "doc2/..." and so on, so documents with the same name never
        // share a data file or a docId.
        d.file = store.add(url, "doc" + std::to_string(++m_documents) + "/" + name, d.token, user);
        return d;
    }

    TestStore store;
    RecordingIpcController controller;
    StandinControl control;
    // Captures what the "YulFileTransport" logger writes during the test, for the contains()
    // checks.
    LogCapture log{"YulFileTransport"};

private:
    // Counts the documents made so far in this test; it numbers both the store paths and the
    // large-content source files.
    int m_documents = 0;
};

} // namespace

// Each iteration has its own recorder and document, so the range and progress calls checked belong
// to one download. The loop runs once with each form of the base URL.
TEST_F(StandinTransfer, DownloadWritesTheAttachmentWhicheverFormTheBaseUrlHas)
{
    // Large enough to arrive in many blocks, so positions follow the range.
    std::string content(64 * Impl::kBlockSize + 11, 'd');
    for (const char* url : {"https://www.tandrel.example/", "https://www.tandrel.example"}) {
        SCOPED_TRACE(url);
        RecordingIpcController recorder;
        Document d = document("Report.docx", content, "42", url);
        ASSERT_TRUE(d.file);
        {
            // The transport lives only in this scope and is gone before the checks, so every UI
            // call it makes is recorded by the time they run.
            YulFileTransport transport(recorder);
            transport.download(d.file, false);
            ASSERT_TRUE(recorder.waitFor("download"));
        }
        EXPECT_TRUE(recorder.lastOk("download"));
        EXPECT_EQ(readFile(d.file->path()), content);
        // After the download, the stored hash is the SHA-1 of what arrived, and the token is
        // cleared.
        EXPECT_EQ(d.file->hash(), yul::Sha1Digest::ofText(content));
        EXPECT_EQ(d.file->token(), "");

        // The range once, with the total; positions after it.
        auto ui = recorder.ui.calls();
        // With 64 blocks plus 11 bytes, the range comes once: text is the data file's path, a is 0
        // and b is 64 * kBlockSize + 11. The last call is progress at that same total, so the
        // partial final block is counted.
        auto ranges = recorder.ui.calls("range");
        ASSERT_EQ(ranges.size(), 1u);
        EXPECT_EQ(ranges[0].text, d.file->path().string());
        EXPECT_EQ(ranges[0].a, 0);
        EXPECT_EQ(ranges[0].b, static_cast<int64_t>(content.size()));
        ASSERT_FALSE(ui.empty());
        EXPECT_EQ(ui.front().op, "range");
        EXPECT_EQ(ui.back().op, "progress");
        EXPECT_EQ(ui.back().a, static_cast<int64_t>(content.size()));
    }
    // One 200 per URL form and nothing else: neither form was retried or redirected.
    EXPECT_EQ(endpoints(control.requests()), (std::vector<std::string>{"download:200", "download:200"}));
}

TEST_F(StandinTransfer, FailedDownloadsAreMappedToTheirAlerts)
{
    // A socket bound to a free loopback port but never listening gives the "nothing listening"
    // case a port that refuses connections for as long as this test runs.
    boost::asio::io_context io;
    boost::asio::ip::tcp::socket refusing(io);
    refusing.open(boost::asio::ip::tcp::v4());
    refusing.bind({boost::asio::ip::address_v4::loopback(), 0});
    const std::string refusedUrl = "https://127.0.0.1:" + std::to_string(refusing.local_endpoint().port()) + "/";
    const std::string proxy = "127.0.0.1:" + std::to_string(g_env->standin->controlPort());
    // One megabyte, so the disk-full case writes well past its 64 KiB limit.
    const std::string megabyte(1 << 20, 'm');

    // before runs once the document and its data path exist, and after undoes it once the
    // transport is gone. kind and type are the single alert expected.
    struct Case {
        const char* name;
        int ttlSeconds;
        std::string url;
        std::function<void(const fs::path& target)> before;
        std::function<void()> after;
        int kind;
        yul::IYulUiNotification::ALERT_TYPE type;
    };
    // These are held outside the table so the before and after lambdas can set and clear them.
    // writeLimit is non-null only while the disk-full case runs, because its after resets it.
    std::unique_ptr<ScopedHttpsProxy> proxyOn;
    std::unique_ptr<WriteLimit> writeLimit;
    const auto nothing = [](const fs::path&) {};
    const Case cases[] = {
        {"expired token: 404", 0, kServiceUrl, nothing, [] {}, 12, yul::IYulUiNotification::ALERT_WARNING},
        {"proxy refuses: 407", 600, kServiceUrl, [&](const fs::path&) { proxyOn.reset(new ScopedHttpsProxy(proxy)); },
         [&] { proxyOn.reset(); }, 18, yul::IYulUiNotification::ALERT_WARNING},
        {"nothing listening", 600, refusedUrl, nothing, [] {}, 11, yul::IYulUiNotification::ALERT_WARNING},
        // Writes beyond 64 KiB fail, as on a full disk.
        {"write fails: disk full", 600, kServiceUrl,
         [&](const fs::path& target) { writeLimit.reset(new WriteLimit(target, 64 * 1024)); },
         [&] { writeLimit.reset(); }, 21, yul::IYulUiNotification::ALERT_WARNING},
        {"server error: 500", 600, kServiceUrl,
         [&](const fs::path&) { control.fault("download", 1, "status", 500); }, [] {}, 14,
         yul::IYulUiNotification::ALERT_ERROR},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingIpcController recorder;
        Document d = document("Plan.xlsx", megabyte, "42", c.url, c.ttlSeconds);
        ASSERT_TRUE(d.file);
        c.before(d.file->path());
        // When the lock does not hold, the case is reported as not run and skipped. after() still
        // runs, so the limit is released before the next case.
        if (writeLimit && !writeLimit->holds()) {
            std::cout << "[ NOT RUN  ] " << c.name << ": this system lets writes through a locked range (wine)\n";
            c.after();
            continue;
        }
        {
            YulFileTransport transport(recorder);
            transport.download(d.file, false);
            // No ASSERT here; the completion count is checked once the transport is gone.
            recorder.waitFor("download");
        }
        c.after();
        // Each failure must complete exactly once, raise one alert naming the document, and close
        // its progress once.
        ASSERT_EQ(recorder.count("download"), 1u);
        EXPECT_FALSE(recorder.lastOk("download"));
        auto alerts = recorder.ui.calls("alert");
        ASSERT_EQ(alerts.size(), 1u);
        EXPECT_EQ(alerts[0].kind, c.kind);
        EXPECT_EQ(alerts[0].type, c.type);
        EXPECT_EQ(alerts[0].text, "Plan.xlsx");
        EXPECT_EQ(recorder.ui.calls("closeProgress").size(), 1u);
    }
}

// First a successful lock-then-download, then one whose lock is answered 500. Both share one
// transport, so the second wait asks for the second completion.
TEST_F(StandinTransfer, DownloadWithLockFirstTakesTheLockOrSendsNoDownload)
{
    Document held = document("Report.docx", "content");
    {
        YulFileTransport transport(controller);
        transport.download(held.file, true);
        ASSERT_TRUE(controller.waitFor("download"));
        EXPECT_TRUE(controller.lastOk("download"));
        EXPECT_EQ(held.file->token(), yul::kLockedToken);
        EXPECT_EQ(control.attachment(held.id).get<std::string>("lockedBy", ""), "42");
        EXPECT_EQ(endpoints(control.requests()), (std::vector<std::string>{"lock:200", "download:200"}));

        control.clearRequests();
        Document refused = document("Plan.xlsx", "content");
        control.fault("lock", 1, "status", 500);
        transport.download(refused.file, true);
        // waitFor's count is cumulative over the recorder: 2 means the second download completion.
        ASSERT_TRUE(controller.waitFor("download", 2));
        EXPECT_FALSE(controller.lastOk("download"));
        EXPECT_EQ(refused.file->token(), "");
        const auto requests = control.requests();
        ASSERT_EQ(requests.size(), 2u);
        EXPECT_EQ(requests[0].endpoint + ":" + std::to_string(requests[0].status), "lock:500");
        EXPECT_EQ(requests[1].endpoint, "unlock");
    }
    // The failure is logged under the refused document's docId, taken from the last completion.
    EXPECT_TRUE(log.contains("Failed to lock file " + controller.completions().back().file->docId()));
}

// The lock is taken by a download with lock first, so the first upload carries the lock marker and
// the second does not.
TEST_F(StandinTransfer, UploadOfALockedDocumentUnlocksOnceAndReportsUsage)
{
    Document d = document("Report.docx", "first version");
    YulFileTransport transport(controller, fastTiming());
    transport.download(d.file, true);
    ASSERT_TRUE(controller.waitFor("download"));
    // ASSERT rather than EXPECT: without the marker, the upload below would send no unlock and the
    // request list would not apply.
    ASSERT_EQ(d.file->token(), yul::kLockedToken);
    control.clearRequests();

    const std::string second = "second version";
    writeFile(d.file->path(), second);
    transport.upload(d.file);
    ASSERT_TRUE(controller.waitFor("upload"));
    EXPECT_TRUE(controller.lastOk("upload"));
    EXPECT_EQ(d.file->token(), "");
    EXPECT_EQ(d.file->hash(), yul::Sha1Digest::ofText(second));
    EXPECT_EQ(endpoints(control.requests()), (std::vector<std::string>{"upload:200", "unlock:200", "stat:200"}));
    auto attachment = control.attachment(d.id);
    EXPECT_EQ(attachment.get<std::string>("lockedBy", "?"), "");
    auto versions = attachment.get_child("versions");
    ASSERT_EQ(versions.size(), 2u);
    EXPECT_EQ(versions.back().second.get<std::string>("sha1"), yul::Sha1Digest::ofText(second));
    auto notifications = controller.ui.calls("notification");
    ASSERT_EQ(notifications.size(), 1u);
    // One notification, kind 2, naming the document.
    EXPECT_EQ(notifications[0].kind, 2);
    EXPECT_EQ(notifications[0].text, "Report.docx");
    // The staging copy kept in "temp" beside the data file is removed once the upload succeeds.
    EXPECT_FALSE(fs::exists(d.file->path().parent_path() / "temp" / "Report.docx"));

    // The token is now empty, so the second upload sends no unlock and only the usage report
    // follows it.
    control.clearRequests();
    writeFile(d.file->path(), "third version");
    transport.upload(d.file);
    ASSERT_TRUE(controller.waitFor("upload", 2));
    EXPECT_TRUE(controller.lastOk("upload"));
    EXPECT_EQ(endpoints(control.requests()), (std::vector<std::string>{"upload:200", "stat:200"}));
}

// Each case uploads once through the same transport, so waitFor's count climbs with uploads, and
// stats are compared by their growth from before.
TEST_F(StandinTransfer, UsageReportBodyIsExactAndNamesAnonymousUsers)
{
    struct Case {
        const char* name;
        std::string user;
        std::string reported;
    } cases[] = {
        {"user id given", "42", "42"},
        {"no user id", "", yul::UsageEvent::anonymousUserId()},
    };
    YulFileTransport transport(controller, fastTiming());
    size_t uploads = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // An empty user id makes the store record carry no user; the reported id is then the
        // anonymous one.
        Document d = document("Report.docx", "old", c.user);
        writeFile(d.file->path(), "new");
        const size_t before = control.stats().size();
        transport.upload(d.file);
        ASSERT_TRUE(controller.waitFor("upload", ++uploads));
        EXPECT_TRUE(controller.lastOk("upload"));
        const auto stats = control.stats();
        ASSERT_EQ(stats.size(), before + 1);
        // The agent's body must equal, apart from the timestamp, the payload the test builds for
        // an "edit" event with the expected user id.
        EXPECT_EQ(withoutTimestamp(stats.back()), withoutTimestamp(yul::UsageEvent("edit").buildPayload(c.reported)));
    }
    // Shows the StatisticsUrl setting is the address used.
    EXPECT_TRUE(log.contains(std::string("Send statistics to ") + kStatsUrl));
}

// An expired token makes the upload fail with 404. When the desktop folder exists, the edit is
// copied there and alert kind 6 names the file. When it is missing, kind 8 names the data file's
// full path.
TEST_F(StandinTransfer, UploadTheServiceRefusesIsSavedOnTheDesktop)
{
    struct Case {
        const char* name;
        bool desktopExists;
        int kind;
    } cases[] = {
        {"desktop copy made", true, 6},
        {"desktop missing", false, 8},
    };
    YulFileTransport transport(controller, fastTiming());
    size_t uploads = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has its own desktop path; only the "ok" one is created.
        const fs::path desktop = store.root() / (std::string("Desktop-") + (c.desktopExists ? "ok" : "missing"));
        if (c.desktopExists)
            fs::create_directories(desktop);
        store.setDesktop(desktop);
        Document d = document("Report.docx", "old", "42", kServiceUrl, 0); // token already expired: 404
        writeFile(d.file->path(), "work worth keeping");
        transport.upload(d.file);
        ASSERT_TRUE(controller.waitFor("upload", ++uploads));
        EXPECT_FALSE(controller.lastOk("upload"));
        const auto alerts = controller.ui.calls("alert");
        // Alerts accumulate on the shared controller, so after the n-th upload there must be
        // exactly n.
        ASSERT_EQ(alerts.size(), uploads);
        EXPECT_EQ(alerts.back().kind, c.kind);
        EXPECT_EQ(alerts.back().type, yul::IYulUiNotification::ALERT_ERROR);
        EXPECT_EQ(alerts.back().text, c.desktopExists ? "Report.docx" : d.file->path().string());
        if (c.desktopExists) {
            EXPECT_EQ(readFile(desktop / "Report.docx"), "work worth keeping");
        }
        // The staging copy is removed whether or not the desktop copy could be made.
        EXPECT_FALSE(fs::exists(d.file->path().parent_path() / "temp" / "Report.docx"));
    }
}

TEST_F(StandinTransfer, UploadWhileTheServiceIsDownSucceedsWhenItReturns)
{
    TcpGate gate;
    Document d = document("Report.docx", "old", "42", "https://localhost:" + std::to_string(gate.port()) + "/");
    writeFile(d.file->path(), "written offline");
    YulFileTransport transport(controller, fastTiming(std::chrono::milliseconds(20)));
    transport.upload(d.file);
    // The kind-3 notification comes while the service is still unreachable. The test then waits
    // for at least 20 retry lines, so retries are shown to continue after that notification.
    ASSERT_TRUE(controller.ui.waitFor("notification", 1, std::chrono::seconds(60)));
    ASSERT_TRUE(eventually([&] {
        size_t n = 0;
        for (const auto& m : log.messages())
            n += m == "Try to upload the file " + d.file->docId() + " again";
        return n >= 20;
    }));
    // A retrying upload is not completed: nothing is reported until it lands or is dropped.
    EXPECT_EQ(controller.count("upload"), 0u);

    gate.open(g_env->standin->port());
    ASSERT_TRUE(controller.waitFor("upload"));
    EXPECT_TRUE(controller.lastOk("upload"));
    const auto notifications = controller.ui.calls("notification");
    ASSERT_EQ(notifications.size(), 2u);
    // Exactly two notifications: kind 3 while failing and kind 2 once the upload lands.
    EXPECT_EQ(notifications[0].kind, 3);
    EXPECT_EQ(notifications[1].kind, 2);
    auto versions = control.attachment(d.id).get_child("versions");
    ASSERT_EQ(versions.size(), 2u);
    EXPECT_EQ(versions.back().second.get<std::string>("sha1"), yul::Sha1Digest::ofText("written offline"));
}

// The low-speed time is set for the whole process, so it is restored below. The wait uses EXPECT
// rather than ASSERT, so a timeout still reaches the restore.
TEST_F(StandinTransfer, StalledUploadGivesUpAndTheRetrySucceeds)
{
    yul::YulNet::CurlContext::setLowSpeedTime(std::chrono::seconds(2));
    Document d = document("Report.docx", "old");
    writeFile(d.file->path(), "new");
    control.fault("upload", 1, "stall");
    {
        YulFileTransport transport(controller, fastTiming());
        transport.upload(d.file);
        EXPECT_TRUE(controller.waitFor("upload"));
    }
    yul::YulNet::CurlContext::setLowSpeedTime(yul::YulNet::CurlContext::kLowSpeedTime);
    EXPECT_TRUE(controller.lastOk("upload"));
    const auto requests = control.requests();
    ASSERT_GE(requests.size(), 2u);
    EXPECT_EQ(requests[0].endpoint, "upload");
    // The given-up request is recorded with status 0, since no answer was sent; the next request
    // is the successful retry.
    EXPECT_EQ(requests[0].status, 0);
    EXPECT_EQ(requests[1].endpoint + ":" + std::to_string(requests[1].status), "upload:200");
    EXPECT_TRUE(log.contains("Retry upload for '" + d.file->docId() + "'"));
}

TEST_F(StandinTransfer, UploadOfTwoGibibytesAndMoreSendsTheWholeLength)
{
    Document d = document("Huge.bin", "small");
    const long long size = (1LL << 31) + 1;
    // A resized file reads as zeros past "small", and nothing is written to fill it. The wait
    // below allows five minutes for the upload.
    fs::resize_file(d.file->path(), static_cast<uintmax_t>(size)); // sparse
    {
        YulFileTransport transport(controller, fastTiming());
        transport.upload(d.file);
        ASSERT_TRUE(controller.waitFor("upload", 1, std::chrono::minutes(5)));
    }
    EXPECT_TRUE(controller.lastOk("upload"));
    const auto requests = control.requests();
    ASSERT_GE(requests.size(), 1u);
    EXPECT_EQ(requests[0].endpoint, "upload");
    EXPECT_EQ(requests[0].status, 200);
    EXPECT_EQ(requests[0].length, size);
    auto versions = control.attachment(d.id).get_child("versions");
    EXPECT_EQ(versions.back().second.get<std::string>("size"), std::to_string(size));
    boost::system::error_code ec;
    fs::remove(versions.back().second.get<std::string>("path"), ec);
}

// Shorter low-speed time here means the stalled download is given up in seconds; it is restored
// after the transport is gone.
TEST_F(StandinTransfer, PoolsRunOpenRequestsInParallelAndStopCleanly)
{
    yul::YulNet::CurlContext::setLowSpeedTime(std::chrono::seconds(3));
    Document stalled = document("Stalled.docx", "content");
    Document locked = document("Locked.docx", "content");
    Document slow = document("Slow.docx", "slow content");
    control.fault("download", 1, "stall");
    {
        YulFileTransport transport(controller);
        transport.download(stalled.file, false);
        // Wait until the stalled download has started, so the lock is queued while that request
        // holds a thread.
        ASSERT_TRUE(eventually([&] { return log.contains("Downloading " + stalled.file->docId()); }));
        transport.lock(locked.file);
        // The lock is answered while the other open-pool thread is held by the stalled download.
        ASSERT_TRUE(controller.waitFor("lock"));
        EXPECT_TRUE(controller.lastOk("lock"));
        // The lock completes while the stalled download has not, so it did not wait behind it.
        EXPECT_EQ(controller.count("download"), 0u);
        ASSERT_TRUE(controller.waitFor("download"));
        EXPECT_FALSE(controller.lastOk("download"));

        // A download in progress when the service stops still finishes and reports.
        control.fault("download", 1, "delay", 200, 1000);
        transport.download(slow.file, false);
        ASSERT_TRUE(eventually([&] { return log.contains("Downloading " + slow.file->docId()); }));
    }
    yul::YulNet::CurlContext::setLowSpeedTime(yul::YulNet::CurlContext::kLowSpeedTime);
    // Destroying the transport waited for the slow download: it completed, succeeded and wrote the
    // full content.
    ASSERT_EQ(controller.count("download"), 2u);
    EXPECT_TRUE(controller.lastOk("download"));
    EXPECT_EQ(readFile(slow.file->path()), "slow content");
}

// The log level is raised before the first transport and lowered before the second; the second
// logs no "CURL " lines.
TEST_F(StandinTransfer, TraceLevelLogsHeaderLinesWithoutTheToken)
{
    Document d = document("Report.docx", "content");
    g_env->writeSettings(true);
    {
        YulFileTransport transport(controller);
        transport.lock(d.file);
        ASSERT_TRUE(controller.waitFor("lock"));
    }
    g_env->writeSettings(false);
    EXPECT_TRUE(controller.lastOk("lock"));
    // Expected at TRACE: the outgoing request line, the Authorization header with its value
    // masked, the response status line, and informational lines. The token itself must appear
    // nowhere.
    EXPECT_TRUE(log.containsText("CURL >: POST /ui/doceditor_lock_attachment"));
    EXPECT_TRUE(log.containsText("Authorization: token ***"));
    EXPECT_TRUE(log.containsText("CURL <: HTTP/1.1 200"));
    EXPECT_TRUE(log.containsText("CURL *: "));
    EXPECT_FALSE(log.containsText(d.token));

    log.clear();
    {
        YulFileTransport transport(controller);
        transport.unlock(d.file);
        ASSERT_TRUE(controller.waitFor("unlock"));
    }
    EXPECT_TRUE(controller.lastOk("unlock"));
    EXPECT_FALSE(log.containsText("CURL "));
}

// Each case arms one redirect on one endpoint. Afterwards, only the listed requests may have been
// recorded, and the outcome must be a failure.
TEST_F(StandinTransfer, RedirectsAreFailuresOnEveryEndpoint)
{
    // Redirects are never followed, and the answer is no success: nothing of it
    // is taken as the document, and an upload keeps the user's edit.
    enum class Op { Download, DownloadLockFirst, Lock, Unlock, Upload };
    struct Case {
        const char* name;
        Op op;
        const char* endpoint;
        int status;
        std::vector<std::string> requests;
    } cases[] = {
        {"download 302", Op::Download, "download", 302, {"download:302"}},
        {"download 308", Op::Download, "download", 308, {"download:308"}},
        {"lock before a download 307", Op::DownloadLockFirst, "lock", 307, {"lock:307", "unlock:200"}},
        {"lock 303", Op::Lock, "lock", 303, {"lock:303"}},
        {"unlock 301", Op::Unlock, "unlock", 301, {"unlock:301"}},
        {"upload 302", Op::Upload, "upload", 302, {"upload:302"}},
        {"upload 307", Op::Upload, "upload", 307, {"upload:307"}},
    };
    // Indexed by the Op enum's value, so its order must match the enum's. Both download forms
    // complete as "download".
    const char* const opNames[] = {"download", "download", "lock", "unlock", "upload"};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingIpcController recorder;
        Document d = document("Report.docx", "the service's version");
        // It differs from the edit's digest, so the upload is attempted, and it must still be the
        // stored hash after the failure.
        const std::string oldHash = "0123456789012345678901234567890123456789";
        d.file->setHash(oldHash);
        if (c.op == Op::Unlock)
            d.file->setToken(yul::kLockedToken);
        if (c.op == Op::Upload)
            writeFile(d.file->path(), "the user's edit");
        // Removes a previous case's desktop copy, so the upload case reads only its own. Removing
        // a missing file does not throw.
        fs::remove(store.desktop() / "Report.docx");
        control.clearRequests();
        ASSERT_TRUE(control.fault(c.endpoint, 1, "redirect", c.status));
        const char* op = opNames[static_cast<int>(c.op)];
        {
            YulFileTransport transport(recorder, fastTiming());
            switch (c.op) {
            case Op::Download: transport.download(d.file, false); break;
            case Op::DownloadLockFirst: transport.download(d.file, true); break;
            case Op::Lock: transport.lock(d.file); break;
            case Op::Unlock: transport.unlock(d.file); break;
            case Op::Upload: transport.upload(d.file); break;
            }
            ASSERT_TRUE(recorder.waitFor(op));
        }
        EXPECT_EQ(recorder.count(op), 1u);
        EXPECT_FALSE(recorder.lastOk(op));
        EXPECT_EQ(endpoints(control.requests()), c.requests) << "nothing followed the redirect or retried";
        EXPECT_TRUE(log.contains("The service answered " + std::to_string(c.status) +
                                 "; redirections are not followed"));
        const auto alerts = recorder.ui.calls("alert");
        switch (c.op) {
        case Op::Download:
        case Op::DownloadLockFirst:
        case Op::Lock:
            ASSERT_EQ(alerts.size(), 1u);
            // Download, lock-then-download and lock all end with alert kind 14 of error type,
            // close progress once and clear the token.
            EXPECT_EQ(alerts[0].kind, 14);
            EXPECT_EQ(alerts[0].type, yul::IYulUiNotification::ALERT_ERROR);
            EXPECT_EQ(alerts[0].text, "Report.docx");
            EXPECT_EQ(recorder.ui.calls("closeProgress").size(), 1u);
            EXPECT_EQ(d.file->token(), "");
            if (c.op != Op::Lock) {
                // The data file is left empty: no part of the redirect's answer is written as the
                // document.
                EXPECT_EQ(readFile(d.file->path()), "") << "the redirect's page is not the document";
            }
            break;
        case Op::Unlock:
            // A failed unlock raises no alert and keeps the lock marker.
            EXPECT_TRUE(alerts.empty());
            EXPECT_EQ(d.file->token(), yul::kLockedToken) << "the lock is still held as far as the agent knows";
            break;
        case Op::Upload:
            ASSERT_EQ(alerts.size(), 1u);
            EXPECT_EQ(alerts[0].kind, 6);
            EXPECT_EQ(alerts[0].type, yul::IYulUiNotification::ALERT_ERROR);
            EXPECT_EQ(alerts[0].text, "Report.docx");
            EXPECT_EQ(readFile(store.desktop() / "Report.docx"), "the user's edit");
            EXPECT_EQ(readFile(d.file->path()), "the user's edit");
            EXPECT_EQ(d.file->hash(), oldHash) << "the edit is not taken as saved";
            EXPECT_TRUE(recorder.ui.calls("notification").empty());
            EXPECT_EQ(control.attachment(d.id).get_child("versions").size(), 1u);
            break;
        }
    }
}

// The low-speed time is shortened for the whole process and restored after the transport is gone.
TEST_F(StandinTransfer, DripsAreGivenUpAndHoldNoOpenForLongerThanTheWindow)
{
    yul::YulNet::CurlContext::setLowSpeedTime(std::chrono::seconds(3));
    // Ten bytes a second: the whole attachment would take days.
    const std::string content(1 << 20, 'd');
    Document drips[] = {document("First.docx", content), document("Second.docx", content)};
    Document plain = document("Plain.docx", "plain content");
    // The drip fault applies to the next two download requests, so the third document is served
    // normally.
    ASSERT_TRUE(control.fault("download", 2, "drip", 200, 100));
    {
        YulFileTransport transport(controller);
        for (const auto& d : drips)
            transport.download(d.file, false);
        // Both are being served before the third asks; with two threads in the
        // open pool, the third waits for one of them to be given up.
        ASSERT_TRUE(eventually([&] {
            const auto requests = control.requests();
            return requests.size() == 2;
        }));
        transport.download(plain.file, false);
        // All three completions are awaited, so the plain download finishes and both drips are
        // given up before the transport goes.
        ASSERT_TRUE(controller.waitFor("download", 3));
    }
    yul::YulNet::CurlContext::setLowSpeedTime(yul::YulNet::CurlContext::kLowSpeedTime);
    // Completions may arrive in any order, so they are looked up by docId, which differs for each
    // document.
    std::map<std::string, bool> outcome;
    for (const auto& c : controller.completions())
        outcome[c.file->docId()] = c.ok;
    EXPECT_TRUE(outcome[plain.file->docId()]);
    EXPECT_EQ(readFile(plain.file->path()), "plain content");
    for (const auto& d : drips) {
        EXPECT_FALSE(outcome[d.file->docId()]);
        // A given-up download leaves an empty data file.
        EXPECT_EQ(readFile(d.file->path()), "") << "a part of the document is not left behind";
    }
    size_t givenUp = 0;
    for (const auto& m : log.messages())
        givenUp += m.find("Transfer given up: ") == 0 ? 1 : 0;
    EXPECT_EQ(givenUp, 2u);
    const auto alerts = controller.ui.calls("alert");
    ASSERT_EQ(alerts.size(), 2u);
    for (const auto& alert : alerts)
        EXPECT_EQ(alert.kind, 14);
}

// Each case arms one download fault with its own limits. A declared length over the bound is
// refused before any body is written; with no length given, the download is stopped once the bound
// is reached. Either way there is one request and the data file is left empty.
TEST_F(StandinTransfer, OversizedAndEndlessDownloadsStopAtTheirBounds)
{
    const uint64_t MiB = 1024 * 1024;
    LogCapture guardLog("DownloadGuard");
    // A small disk of its own for the data file: 24 MiB free at first, less what
    // the download has written, and 8 MiB kept in reserve.
    fs::path target;
    // Reports 64 MiB capacity and 24 MiB free, less the data file's current size. That leaves 16
    // MiB, or 16777216 bytes, above the 8 MiB reserve, which is the figure the second case
    // expects.
    const auto smallDisk = [&](const fs::path&, yul::DiskSpace& space) {
        boost::system::error_code ec;
        const uintmax_t written = fs::file_size(target, ec);
        space.capacity = 64 * MiB;
        // The min keeps the subtraction from wrapping once more than 24 MiB is written; an
        // unreadable size counts as 0.
        space.available = 24 * MiB - std::min<uint64_t>(ec ? 0 : written, 24 * MiB);
        return true;
    };
    yul::DownloadGuard::Limits smallDiskLimits;
    smallDiskLimits.minDiskReserve = 8 * MiB;
    smallDiskLimits.diskSpace = smallDisk;
    yul::DownloadGuard::Limits smallDocumentLimits;
    smallDocumentLimits.maxDownloadBytes = 4 * MiB;

    struct Case {
        const char* name;
        const char* action;
        long long length;
        yul::DownloadGuard::Limits limits;
        int kind;
        yul::IYulUiNotification::ALERT_TYPE type;
        const char* logged;
    } cases[] = {
        {"declares more than the disk has", "oversize", 1LL << 50, yul::DownloadGuard::Limits(), 21,
         yul::IYulUiNotification::ALERT_WARNING, "Refused a download of 1125899906842624 bytes: "},
        {"declares more than the small disk has above its reserve", "oversize", 16 * MiB + 1, smallDiskLimits, 21,
         yul::IYulUiNotification::ALERT_WARNING, "Refused a download of 16777217 bytes: 16777216 bytes free"},
        {"declares more than a document may have", "oversize", 5 * MiB, smallDocumentLimits, 14,
         yul::IYulUiNotification::ALERT_ERROR, "Refused a download of 5242880 bytes: a document may have 4194304"},
        {"no end, until the free space is down to the reserve", "endless", 0, smallDiskLimits, 21,
         yul::IYulUiNotification::ALERT_WARNING, "the free space is down to the reserve of 8388608"},
        {"no end, until a document's size", "endless", 0, smallDocumentLimits, 14,
         yul::IYulUiNotification::ALERT_ERROR, "Stopped a download at "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingIpcController recorder;
        Document d = document("Plan.xlsx", "content");
        // The disk lambda captures target by reference, so it must point at this case's data file
        // before the download starts.
        target = d.file->path();
        control.clearRequests();
        guardLog.clear();
        ASSERT_TRUE(control.fault("download", 1, c.action, 200, 0, c.length));
        {
            // The transport is built with this case's limits, so the guard applies only them.
            YulFileTransport transport(recorder, fastTiming(), c.limits);
            transport.download(d.file, false);
            ASSERT_TRUE(recorder.waitFor("download"));
        }
        EXPECT_FALSE(recorder.lastOk("download"));
        const auto alerts = recorder.ui.calls("alert");
        ASSERT_EQ(alerts.size(), 1u);
        EXPECT_EQ(alerts[0].kind, c.kind);
        EXPECT_EQ(alerts[0].type, c.type);
        EXPECT_EQ(alerts[0].text, "Plan.xlsx");
        EXPECT_EQ(recorder.ui.calls("closeProgress").size(), 1u);
        EXPECT_EQ(fs::file_size(d.file->path()), 0u) << "the partial file is emptied at once";
        EXPECT_TRUE(guardLog.containsText(c.logged));
        EXPECT_EQ(endpoints(control.requests()), (std::vector<std::string>{"download:200"}));
    }
}

// nowide turns the arguments into UTF-8 and makes boost filesystem paths use UTF-8, before Google
// Test reads the arguments.
int main(int argc, char** argv)
{
    boost::nowide::args utf8Arguments(argc, argv);
    boost::nowide::nowide_filesystem();
    ::testing::InitGoogleTest(&argc, argv);
    // The environment is created and registered before RUN_ALL_TESTS, so its SetUp runs before any
    // fixture is constructed.
    g_env = new StandinEnvironment;
    ::testing::AddGlobalTestEnvironment(g_env);
    return RUN_ALL_TESTS();
}
