// The tandrel-standin program as a child process, driven over real HTTPS and its
// control port.
#include "common/wirejson.h"
#include "standin/standinlimits.h"
#include "standinprocess.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <boost/filesystem/operations.hpp>
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <poll.h>
#include <sys/socket.h>
#include <sstream>
#include <thread>

namespace fs = boost::filesystem;
namespace net = boost::asio;
using yul::WireJson;
using yul::standin::test::StandinProcess;

namespace {

// Holds one request's outcome. head gathers every header line curl reports, the status line
// included.
struct HttpResult {
    CURLcode code = CURLE_OK;
    long status = 0;
    std::string body;
    std::string head; // the header lines of the answer
    size_t maxBody = std::string::npos; // the body is not read past this
};

size_t collect(char* data, size_t size, size_t count, void* out)
{
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

// Returning anything other than size*count makes curl end the transfer with CURLE_WRITE_ERROR.
// With maxBody at 1 MiB and 1 MiB already held, the next call returns 0, which is what the filler
// cases expect.
size_t collectBody(char* data, size_t size, size_t count, void* out)
{
    HttpResult* result = static_cast<HttpResult*>(out);
    if (result->body.size() >= result->maxBody) {
        return 0;
    }
    // Appends only the part that fits, but reports the whole chunk as taken. A body that ends
    // exactly at the cap, or below it, therefore still finishes with CURLE_OK.
    result->body.append(data, std::min(size * count, result->maxBody - result->body.size()));
    return size * count;
}

class StandinProgramTest : public ::testing::Test {
protected:
    // The identity, with the ca.pem clients trust, is made once for the suite. Each test gets a
    // fresh data folder and a fresh child process.
    static void SetUpTestSuite()
    {
        curl_global_init(CURL_GLOBAL_ALL);
        s_identity = new fs::path(fs::temp_directory_path() / fs::unique_path("standin-identity-%%%%-%%%%"));
        ASSERT_TRUE(yul::standin::test::makeIdentity(MAKE_IDENTITY_SCRIPT, *s_identity));
    }
    static void TearDownTestSuite()
    {
        boost::system::error_code ec;
        fs::remove_all(*s_identity, ec);
        delete s_identity;
    }

    void SetUp() override
    {
        m_data = fs::temp_directory_path() / fs::unique_path("standin-data-%%%%-%%%%");
        m_standin.reset(new StandinProcess(STANDIN_PROGRAM, *s_identity, m_data));
        ASSERT_TRUE(m_standin->started()) << "printed: " << m_standin->line();
    }
    void TearDown() override
    {
        // The process object is destroyed before its data folder is removed.
        m_standin.reset();
        boost::system::error_code ec;
        fs::remove_all(m_data, ec);
    }

    std::string serviceUrl(const std::string& path, const std::string& host = "localhost") const
    {
        return "https://" + host + ":" + std::to_string(m_standin->port()) + path;
    }

    HttpResult https(const std::string& path, const std::vector<std::string>& headers, const std::string* body,
                     long timeoutMs = 20000, const std::string& host = "localhost",
                     size_t maxBody = std::string::npos)
    {
        HttpResult result;
        result.maxBody = maxBody;
        CURL* curl = curl_easy_init();
        curl_slist* list = nullptr;
        for (const auto& h : headers) {
            list = curl_slist_append(list, h.c_str());
        }
        std::string url = serviceUrl(path, host);
        // CURLOPT_RESOLVE sends the given host name to 127.0.0.1. The URL keeps that name, so the
        // page test can pose as another host.
        std::string resolve = host + ":" + std::to_string(m_standin->port()) + ":127.0.0.1";
        curl_slist* resolves = curl_slist_append(nullptr, resolve.c_str());
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_RESOLVE, resolves);
        curl_easy_setopt(curl, CURLOPT_CAINFO, (*s_identity / "ca.pem").c_str());
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
        curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, timeoutMs);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collectBody);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &result);
        curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, collect);
        curl_easy_setopt(curl, CURLOPT_HEADERDATA, &result.head);
        // A null body makes a GET. A given body, even an empty one, makes a POST with an explicit
        // size, so bytes after a NUL are sent too.
        if (body) {
            curl_easy_setopt(curl, CURLOPT_POST, 1L);
            curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body->data());
            curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
        }
        result.code = curl_easy_perform(curl);
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &result.status);
        curl_slist_free_all(list);
        curl_slist_free_all(resolves);
        curl_easy_cleanup(curl);
        return result;
    }

    // One of the four attachment requests with the agent's headers.
    HttpResult api(const std::string& kind, const std::string& token, const std::string& body = std::string(),
                   long timeoutMs = 20000)
    {
        // An empty "Expect:" header stops curl from adding Expect: 100-continue, so the body goes
        // out without waiting for an interim answer.
        return https("/ui/doceditor_" + kind + "_attachment",
                     {"Authorization: token " + token, "Content-Type: application/octet-stream", "Expect:"}, &body,
                     timeoutMs);
    }

    HttpResult control(const std::string& method, const std::string& path, const std::string& body = "")
    {
        HttpResult result;
        CURL* curl = curl_easy_init();
        std::string url = "http://127.0.0.1:" + std::to_string(m_standin->controlPort()) + path;
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
        curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 20000L);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &result.body);
        // Only POST sends a body, and as a C string, so it ends at the first NUL.
        if (method == "POST") {
            curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
        }
        result.code = curl_easy_perform(curl);
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &result.status);
        curl_easy_cleanup(curl);
        return result;
    }

    // Both checks use EXPECT, so a failure still returns a tree, possibly empty, and the test goes
    // on.
    WireJson::Tree controlJson(const std::string& method, const std::string& path, const std::string& body = "")
    {
        HttpResult result = control(method, path, body);
        EXPECT_EQ(200, result.status) << method << " " << path << ": " << result.body;
        WireJson::Tree tree;
        EXPECT_TRUE(WireJson::read(result.body, tree)) << result.body;
        return tree;
    }

    std::string createAttachment(const std::string& name, const std::string& content)
    {
        WireJson::Tree tree;
        tree.put("name", name);
        tree.put("content", content);
        return controlJson("POST", "/control/attachments", WireJson::write(tree)).get("id", "");
    }

    std::string token(const std::string& attachment, const std::string& user, const std::string& ttl = "600")
    {
        // The values are pasted into the JSON unescaped. A ttl of "0" gives a token that has
        // already expired, which the first test relies on.
        return controlJson("POST", "/control/tokens",
                           "{\"attachment\":\"" + attachment + "\",\"user\":\"" + user + "\",\"ttlSeconds\":\"" +
                               ttl + "\"}")
            .get("token", "");
    }

    WireJson::Tree lastRequest()
    {
        // The last element of the requests array is taken as the newest request. If the array is
        // missing, an empty tree is returned and every get falls back to its default.
        WireJson::Tree all = controlJson("GET", "/control/requests");
        WireJson::Tree last;
        if (auto requests = all.get_child_optional("requests")) {
            for (const auto& item : *requests) {
                last = item.second;
            }
        }
        return last;
    }

    // Sends raw bytes over TLS and returns the answer's status line and header
    // fields; `closeAfterSending` ends the connection right after sending instead.
    std::string rawTls(const std::string& bytes, bool closeAfterSending = false)
    {
        net::io_context io;
        // The client context loads no CA and keeps the default verify_none, so the handshake
        // succeeds without checking the certificate.
        net::ssl::context tls(net::ssl::context::tls_client);
        net::ssl::stream<net::ip::tcp::socket> stream(io, tls);
        stream.next_layer().connect({net::ip::make_address("127.0.0.1"), m_standin->port()});
        stream.handshake(net::ssl::stream_base::client);
        net::write(stream, net::buffer(bytes));
        // Closing the TCP socket without a TLS shutdown ends the connection abruptly, for example
        // in the middle of a promised body.
        if (closeAfterSending) {
            stream.next_layer().close();
            return std::string();
        }
        std::string answer;
        boost::system::error_code ec;
        char buffer[4096];
        // Reads until the blank line after the header fields, or until an error such as the server
        // closing. No body bytes are awaited.
        while (answer.find("\r\n\r\n") == std::string::npos) {
            std::size_t n = stream.read_some(net::buffer(buffer), ec);
            if (ec) {
                break;
            }
            answer.append(buffer, n);
        }
        return answer;
    }

    static fs::path* s_identity;
    fs::path m_data;
    std::unique_ptr<StandinProcess> m_standin;
};

fs::path* StandinProgramTest::s_identity = nullptr;

std::string fileText(const fs::path& path)
{
    std::ifstream in(path.string(), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace

TEST_F(StandinProgramTest, TokensDecideWhatARequestMayReach)
{
    std::string id = createAttachment("Report.docx", "version one");
    std::string valid = token(id, "42");
    std::string expired = token(id, "42", "0");
    // Tokens are 64 characters long. The unknown-token case has the same length and differs only
    // in content.
    ASSERT_EQ(64u, valid.size());

    struct Case {
        const char* what;
        std::string token;
        long status;
    };
    // Expired, unknown and empty tokens all give 404 for every endpoint, so these failures cannot
    // be told apart from the outside.
    const Case cases[] = {
        {"valid token", valid, 200},
        {"expired token", expired, 404},
        {"unknown token", std::string(64, 'a'), 404},
        {"empty token", "", 404},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const char* kind : {"download", "lock", "unlock"}) {
            SCOPED_TRACE(kind);
            EXPECT_EQ(c.status, api(kind, c.token).status);
        }
    }
    HttpResult download = api("download", valid);
    EXPECT_EQ("version one", download.body);

    // The journal names endpoints and attachments, never a token.
    HttpResult journal = control("GET", "/control/requests");
    EXPECT_EQ(std::string::npos, journal.body.find(valid));
    // Length counts request body bytes, not the answer's, so a download is journalled with length
    // 0.
    EXPECT_NE(std::string::npos, journal.body.find("{\"endpoint\":\"download\",\"attachment\":\"" + id +
                                                   "\",\"status\":\"200\",\"length\":\"0\"}"));
    // A refused request is journalled with an empty attachment, because no token resolved to one.
    EXPECT_NE(std::string::npos,
              journal.body.find("{\"endpoint\":\"lock\",\"attachment\":\"\",\"status\":\"404\",\"length\":\"0\"}"));
}

TEST_F(StandinProgramTest, LocksDecideWhoMayUploadAndEveryUploadIsANewVersion)
{
    std::string id = createAttachment("Report.docx", "v1");
    std::string alice = token(id, "alice");
    std::string bob = token(id, "bob");

    EXPECT_EQ(200, api("lock", alice).status);
    EXPECT_EQ("alice", controlJson("GET", "/control/attachments/" + id).get("lockedBy", ""));
    // While alice holds the lock, bob gets 409 whether he locks, uploads or unlocks.
    EXPECT_EQ(409, api("lock", bob).status);
    EXPECT_EQ(409, api("upload", bob, "bob's bytes").status);
    EXPECT_EQ(409, api("unlock", bob).status);
    EXPECT_EQ(200, api("upload", alice, "alice's second version").status);
    EXPECT_EQ("alice's second version", api("download", bob).body) << "anybody with a token may read";
    EXPECT_EQ(200, api("unlock", alice).status);
    // Once alice unlocks, any token holder may take the lock.
    EXPECT_EQ(200, api("lock", bob).status);
    EXPECT_EQ(200, api("upload", bob, "bob's third").status);

    WireJson::Tree info = controlJson("GET", "/control/attachments/" + id);
    EXPECT_EQ("bob", info.get("lockedBy", ""));
    std::vector<WireJson::Tree> versions;
    for (const auto& v : info.get_child("versions")) {
        versions.push_back(v.second);
    }
    // The created content is version 1 and each accepted upload adds one more. Bob's refused
    // upload added none, so there are exactly three.
    ASSERT_EQ(3u, versions.size());
    EXPECT_EQ("3", versions[2].get("number", ""));
    // "bob's third" is 11 bytes.
    EXPECT_EQ("11", versions[2].get("size", ""));
    EXPECT_EQ("9cefa99e0127475993fcf90c71a28b0e05cc3e7a", versions[2].get("sha1", "")) << "SHA-1 of \"bob's third\"";
    // Each version keeps its own file, so earlier contents stay readable after later uploads.
    EXPECT_EQ("v1", fileText(versions[0].get("path", "")));
    EXPECT_EQ("alice's second version", fileText(versions[1].get("path", "")));
    EXPECT_EQ("bob's third", fileText(versions[2].get("path", "")));
    EXPECT_EQ(404, control("GET", "/control/attachments/999999").status);
}

TEST_F(StandinProgramTest, AnUploadCutShortIsDiscardedAndThePreviousVersionStays)
{
    std::string id = createAttachment("Report.docx", "whole");
    std::string alice = token(id, "alice");
    // Content-Length promises 100000 bytes, but only 10 arrive before the connection is closed.
    rawTls("POST /ui/doceditor_upload_attachment HTTP/1.1\r\nHost: localhost\r\nAuthorization: token " + alice +
               "\r\nContent-Type: application/octet-stream\r\nContent-Length: 100000\r\n\r\nonly ten b",
           true);
    // The server notices the closed connection on its own time.
    WireJson::Tree last;
    // Polls up to 100 times at 50 ms intervals (about 5 s) until the journal shows the 10 bytes
    // that did arrive.
    for (int i = 0; i < 100 && last.get("length", "") != "10"; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        last = lastRequest();
    }
    EXPECT_EQ("upload", last.get("endpoint", ""));
    EXPECT_EQ("0", last.get("status", "")) << "nothing was answered";
    EXPECT_EQ("10", last.get("length", ""));
    WireJson::Tree info = controlJson("GET", "/control/attachments/" + id);
    EXPECT_EQ(1u, info.get_child("versions").size());
    EXPECT_EQ("whole", api("download", alice).body);
    // incoming holds the bytes of uploads in progress. The cut-short upload must leave no file
    // behind.
    EXPECT_TRUE(fs::is_empty(m_data / "incoming")) << "the partial bytes are gone";
}

TEST_F(StandinProgramTest, FaultsApplyToTheNextRequestsOfAnEndpoint)
{
    std::string id = createAttachment("Report.docx", "content");
    std::string t = token(id, "42");
    struct Case {
        const char* order;
        long status;       // the status the client sees, 0 when none
        CURLcode code;     // the client's outcome
        const char* recorded;
    };
    // close leaves the client with nothing (CURLE_GOT_NOTHING), and stall outlasts the client's
    // 1500 ms time-out. Both are journalled with status 0, meaning no answer.
    const Case cases[] = {
        {R"({"endpoint":"download","count":"1","action":"status","status":"500"})", 500, CURLE_OK, "500"},
        {R"({"endpoint":"any","count":"1","action":"status","status":"404"})", 404, CURLE_OK, "404"},
        {R"({"endpoint":"download","count":"1","action":"close"})", 0, CURLE_GOT_NOTHING, "0"},
        {R"({"endpoint":"download","count":"1","action":"delay","delayMs":"300"})", 200, CURLE_OK, "200"},
        {R"({"endpoint":"download","count":"1","action":"stall"})", 0, CURLE_OPERATION_TIMEDOUT, "0"},
        {R"({"endpoint":"download","count":"1","action":"redirect"})", 302, CURLE_OK, "302"},
        {R"({"endpoint":"download","count":"1","action":"drip","delayMs":"60"})", 200, CURLE_OK, "200"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.order);
        ASSERT_EQ(200, control("POST", "/control/faults", c.order).status);
        auto started = std::chrono::steady_clock::now();
        // The 1500 ms time-out leaves room for the 300 ms delay and for dripping the 7 bytes of
        // "content" at 60 ms each (about 420 ms). It still ends the stall case quickly.
        HttpResult faulted = api("download", t, "", 1500);
        auto elapsed = std::chrono::steady_clock::now() - started;
        EXPECT_EQ(c.code, faulted.code);
        EXPECT_EQ(c.status, faulted.status);
        EXPECT_EQ(c.recorded, lastRequest().get("status", ""));
        // Only delay and drip answer 200. Both must deliver the whole body and take at least 300
        // ms.
        if (c.status == 200) {
            EXPECT_EQ("content", faulted.body);
            EXPECT_GE(elapsed, std::chrono::milliseconds(300)) << "answered only after the delay";
        }
        HttpResult next = api("download", t);
        EXPECT_EQ(200, next.status) << "the fault applied to one request only";
    }

    // Several requests, and only of the endpoint named.
    ASSERT_EQ(200, control("POST", "/control/faults", R"({"endpoint":"lock","count":"2","action":"status","status":"503"})").status);
    // A lock fault leaves downloads alone, and it is used up by exactly two lock requests.
    EXPECT_EQ(200, api("download", t).status);
    EXPECT_EQ(503, api("lock", t).status);
    EXPECT_EQ(503, api("lock", t).status);
    EXPECT_EQ(200, api("lock", t).status);
    ASSERT_EQ(200, control("POST", "/control/faults", R"({"endpoint":"unlock","count":"5","action":"status","status":"500"})").status);
    // DELETE removes the pending unlock faults before any of their five uses was spent.
    ASSERT_EQ(200, control("DELETE", "/control/faults").status);
    EXPECT_EQ(200, api("unlock", t).status);
}

TEST_F(StandinProgramTest, RedirectAndFillerFaultsAnswerAsOrdered)
{
    std::string id = createAttachment("Report.docx", "content");
    std::string t = token(id, "42");
    const size_t MiB = 1024 * 1024;
    struct Case {
        const char* order;
        long status;
        CURLcode code;      // CURLE_WRITE_ERROR: the client stopped reading at the cap
        const char* field;  // a header line the answer carries
        const char* absent; // one it does not
        size_t bodySize;
    } cases[] = {
        {R"({"endpoint":"lock","count":"1","action":"redirect","status":"307"})", 307, CURLE_OK,
         "Location: /login\r\n", "Transfer-Encoding", 0},
        {R"({"endpoint":"lock","count":"1","action":"endless"})", 200, CURLE_WRITE_ERROR,
         "Transfer-Encoding: chunked\r\n", "Content-Length", MiB},
        {R"({"endpoint":"lock","count":"1","action":"oversize","length":"1000000000000"})", 200, CURLE_WRITE_ERROR,
         "Content-Length: 1000000000000\r\n", "Transfer-Encoding", MiB},
        {R"({"endpoint":"lock","count":"1","action":"oversize","length":"1000"})", 200, CURLE_OK,
         "Content-Length: 1000\r\n", "Transfer-Encoding", 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.order);
        ASSERT_EQ(200, control("POST", "/control/faults", c.order).status);
        const std::string empty;
        // MiB is passed as maxBody, so the endless and huge bodies stop at 1 MiB on the client
        // side.
        HttpResult answer = https("/ui/doceditor_lock_attachment", {"Authorization: token " + t}, &empty, 20000,
                                  "localhost", MiB);
        EXPECT_EQ(c.code, answer.code);
        EXPECT_EQ(c.status, answer.status);
        EXPECT_NE(std::string::npos, answer.head.find(c.field)) << answer.head;
        EXPECT_EQ(std::string::npos, answer.head.find(c.absent)) << answer.head;
        if (c.status == 307) {
            EXPECT_NE(std::string::npos, answer.body.find("Sign in again")) << "a redirect carries a page";
        } else {
            EXPECT_EQ(c.bodySize, answer.body.size());
            // find_first_not_of('f') returns npos only when every byte is 'f'.
            EXPECT_EQ(std::string::npos, answer.body.find_first_not_of('f')) << "filler only";
        }
        EXPECT_EQ(std::to_string(c.status), lastRequest().get("status", ""));
        EXPECT_EQ(200, api("lock", t).status) << "the fault applied to one request only";
    }
    // Details that make no sense for their action are refused.
    for (const char* order : {R"({"endpoint":"lock","count":"1","action":"redirect","status":"200"})",
                              R"({"endpoint":"lock","count":"1","action":"drip","delayMs":"0"})",
                              R"({"endpoint":"lock","count":"1","action":"oversize","length":"0"})"}) {
        SCOPED_TRACE(order);
        EXPECT_EQ(400, control("POST", "/control/faults", order).status);
    }
}

TEST_F(StandinProgramTest, StatisticsAndErrorEventsAreRecordedVerbatim)
{
    // The profile holds an unbalanced quote, so the body is not valid JSON. It must be stored as
    // received, not parsed.
    const std::string stat = R"(events=[{"timestamp":"2025-07-29T12:34:56","group":"group","path":"/DocumentEditor","event":"edit","value":"value"}]&profile={"device":"Linux_12_","version":"3.9.87","userId":"4"2"})";
    // The body carries non-ASCII UTF-8 bytes and ends with its own newline.
    const std::string error = "{\"event_id\":\"0a\",\"message\":\"\xC3\xBC\"}\n";
    EXPECT_EQ(200, https("/stat/documenteditor_win",
                         {"X-T-CLIENT: app:windocumenteditor", "Content-Type: application/x-www-form-urlencoded"},
                         &stat).status);
    EXPECT_EQ(200, https("/api/42/store/", {"Content-Type: application/json"}, &error).status);

    WireJson::Tree stats = controlJson("GET", "/control/stats");
    ASSERT_EQ(1u, stats.get_child("events").size());
    EXPECT_EQ(stat, stats.get_child("events").begin()->second.data());
    WireJson::Tree errors = controlJson("GET", "/control/errors");
    ASSERT_EQ(1u, errors.get_child("events").size());
    EXPECT_EQ(error, errors.get_child("events").begin()->second.data());
    // statistics.log gets each event as one line: the body followed by a newline.
    EXPECT_EQ(stat + "\n", fileText(m_data / "statistics.log"));
    // In errors.log, the body's own newline is written as the two characters \n, so each event
    // still fills exactly one line.
    EXPECT_EQ("{\"event_id\":\"0a\",\"message\":\"\xC3\xBC\"}\\n\n", fileText(m_data / "errors.log"));
    EXPECT_EQ("stat", controlJson("GET", "/control/requests").get_child("requests").begin()->second.get("endpoint", ""));
    ASSERT_EQ(200, control("DELETE", "/control/requests").status);
    // After DELETE, the journal answers with an empty requests array.
    EXPECT_EQ("{\"requests\":[]}\n", control("GET", "/control/requests").body);
}

TEST_F(StandinProgramTest, MalformedRequestsGetA4xxAndTheServerKeepsServing)
{
    std::string id = createAttachment("Report.docx", "still here");
    std::string t = token(id, "42");
    const std::string auth = "Authorization: token " + t + "\r\n";
    struct Case {
        const char* what;
        std::string request;
        const char* status;
    };
    // Limits are checked from the header alone, before any body byte arrives. 20000 header bytes
    // exceed kMaxHeaderBytes (16 KiB) and give 431. A 2000000-byte statistics body exceeds
    // kMaxEventBytes (1 MiB) and gives 413. The upload length exceeds kMaxUploadBytes (8 GiB),
    // also 413. A chunked upload has no declared length and gets 411.
    const Case cases[] = {
        {"bad method", "BREW /ui/doceditor_download_attachment HTTP/1.1\r\nHost: x\r\n" + auth + "\r\n", "405"},
        {"not HTTP", "\x16\x03garbage\r\n\r\n", "400"},
        {"missing Authorization", "POST /ui/doceditor_lock_attachment HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n", "401"},
        {"huge header", "POST /ui/doceditor_lock_attachment HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(20000, 'a') +
             "\r\n" + auth + "\r\n", "431"},
        {"statistics body too long", "POST /stat/documenteditor_win HTTP/1.1\r\nHost: x\r\nContent-Length: 2000000\r\n\r\n",
         "413"},
        {"upload body too long", "POST /ui/doceditor_upload_attachment HTTP/1.1\r\nHost: x\r\n" + auth +
             "Content-Length: 99999999999999\r\n\r\n", "413"},
        {"upload without a length", "POST /ui/doceditor_upload_attachment HTTP/1.1\r\nHost: x\r\n" + auth +
             "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n", "411"},
        {"unknown path", "GET /etc/passwd HTTP/1.1\r\nHost: x\r\n\r\n", "404"},
        {"GET of an API endpoint", "GET /ui/doceditor_download_attachment HTTP/1.1\r\nHost: x\r\n" + auth + "\r\n", "405"},
        {"bad chunk", "POST /stat/documenteditor_win HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", "400"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string answer = rawTls(c.request);
        // The first 12 characters are "HTTP/1.1 " plus the three status digits.
        EXPECT_EQ(std::string("HTTP/1.1 ") + c.status, answer.substr(0, 12)) << answer.substr(0, 200);
        EXPECT_EQ("still here", api("download", t).body) << "the server still serves";
    }
    // None of the refused uploads added a version.
    EXPECT_EQ(1u, controlJson("GET", "/control/attachments/" + id).get_child("versions").size());
}

TEST_F(StandinProgramTest, ConnectionsOverTheCapAreClosedAtOnceAndTheServerServesAgainWhenTheyGo)
{
    std::string t = token(createAttachment("Report.docx", "served"), "42");
    net::io_context io;
    const net::ip::tcp::endpoint service(net::ip::make_address("127.0.0.1"), m_standin->port());
    std::vector<std::unique_ptr<net::ip::tcp::socket>> held;
    // Fills the per-user cap of kMaxConnectionsPerUser (64) with plain TCP sockets that never
    // start TLS. All of them belong to the test's own user.
    for (std::size_t i = 0; i < yul::standin::kMaxConnectionsPerUser; ++i) {
        held.emplace_back(new net::ip::tcp::socket(io));
        held.back()->connect(service);
    }
    // One more of the same user: closed without a word, long before any time-out.
    net::ip::tcp::socket extra(io);
    extra.connect(service);
    pollfd p{extra.native_handle(), POLLIN, 0};
    // poll returning 1 within 3 s means the socket became readable. recv returning 0 then shows an
    // orderly close, well before kHandshakeTimeout (10 s) could have ended it.
    ASSERT_EQ(1, ::poll(&p, 1, 3000)) << "the connection over the cap is still open";
    char c;
    EXPECT_EQ(0, ::recv(extra.native_handle(), &c, 1, 0));

    // Closing the held sockets frees their slots. The server notices on its own time, so the
    // download is retried up to 100 times at 20 ms intervals.
    held.clear();
    HttpResult served;
    for (int i = 0; i < 100 && served.status != 200; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        served = api("download", t);
    }
    EXPECT_EQ("served", served.body);
}

TEST_F(StandinProgramTest, ControlPortAnswersProxyRequestsWith407AndRefusesBadOrders)
{
    std::string id = createAttachment("Report.docx", "x");
    // A client that uses the control port as its proxy.
    CURL* curl = curl_easy_init();
    std::string proxy = "http://127.0.0.1:" + std::to_string(m_standin->controlPort());
    std::string headers;
    // This URL is never reached: curl asks the control port for a CONNECT tunnel, and the 407
    // answer ends the attempt.
    curl_easy_setopt(curl, CURLOPT_URL, "https://www.tandrel.example/ui/doceditor_download_attachment");
    curl_easy_setopt(curl, CURLOPT_PROXY, proxy.c_str());
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &headers);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 10000L);
    EXPECT_NE(CURLE_OK, curl_easy_perform(curl));
    long connectCode = 0;
    // CURLINFO_HTTP_CONNECTCODE holds the proxy's answer to CONNECT, kept apart from the response
    // code.
    curl_easy_getinfo(curl, CURLINFO_HTTP_CONNECTCODE, &connectCode);
    curl_easy_cleanup(curl);
    EXPECT_EQ(407, connectCode);
    EXPECT_NE(std::string::npos, headers.find("Proxy-Authenticate: Basic realm=\"tandrel-standin\""));

    struct Case {
        const char* method;
        const char* path;
        const char* body;
        long status;
    };
    // Refused cases: a missing name, a name with "../", a file that is relative or does not exist,
    // an unknown attachment (404), a negative ttl, an unknown endpoint or action, a count of 0,
    // and deeply nested brackets.
    const Case cases[] = {
        {"POST", "/control/attachments", R"({"content":"no name"})", 400},
        {"POST", "/control/attachments", R"({"name":"../escape.docx","content":"x"})", 400},
        {"POST", "/control/attachments", R"({"name":"a.docx","file":"relative/path"})", 400},
        {"POST", "/control/attachments", R"({"name":"a.docx","file":"/nonexistent/file"})", 400},
        {"POST", "/control/tokens", R"({"attachment":"424242","user":"1","ttlSeconds":"60"})", 404},
        {"POST", "/control/tokens", R"({"attachment":"1001","user":"1","ttlSeconds":"-1"})", 400},
        {"POST", "/control/faults", R"({"endpoint":"everything","count":"1","action":"close"})", 400},
        {"POST", "/control/faults", R"({"endpoint":"upload","count":"1","action":"explode"})", 400},
        {"POST", "/control/faults", R"({"endpoint":"upload","count":"0","action":"close"})", 400},
        {"POST", "/control/faults", "[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[", 400},
        {"GET", "/control/unknown", "", 404},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.path + " " + c.body);
        EXPECT_EQ(c.status, control(c.method, c.path, c.body).status);
    }
    // A fresh data folder gives its first attachment id 1001. The negative-ttl case above
    // therefore names an attachment that exists, so only the ttl can be the reason for the 400.
    EXPECT_EQ(id, "1001");
}

TEST_F(StandinProgramTest, ThePageListsAttachmentsAddsFilesAndGetsTokensForEditing)
{
    HttpResult page = https("/", {}, nullptr);
    EXPECT_EQ(200, page.status);
    EXPECT_NE(std::string::npos, page.body.find("<html"));
    EXPECT_EQ(200, https("/editor-demo.js", {}, nullptr).status);

    // The body contains a NUL byte, and the download at the end must return it byte for byte.
    const std::string bytes = std::string("PK\x03\x04", 4) + "binary\0bytes";
    // X-File-Name is percent-encoded, and the list below shows the decoded name.
    HttpResult added = https("/page/attachments",
                             {"Content-Type: application/octet-stream", "X-File-Name: Bericht%20%C3%BCber%20Q3.docx"},
                             &bytes);
    ASSERT_EQ(200, added.status) << added.body;
    WireJson::Tree addedTree;
    ASSERT_TRUE(WireJson::read(added.body, addedTree));
    std::string id = addedTree.get("id", "");

    HttpResult list = https("/page/attachments", {}, nullptr);
    // docId joins the id and the decoded file name with a slash, which the JSON writer escapes as
    // \/.
    EXPECT_NE(std::string::npos, list.body.find("\"docId\":\"" + id + "\\/Bericht \xC3\xBC" "ber Q3.docx\"")) << list.body;
    EXPECT_EQ(std::string::npos, list.body.find("\"path\"")) << "the page is not told where files lie";

    const std::string user = R"({"user":"42"})";
    struct Case {
        const char* what;
        std::vector<std::string> headers;
        long status;
    };
    // A foreign Origin gets 403, and a form content type gets 415, so only JSON requests from the
    // page itself are granted.
    const Case refused[] = {
        {"another site's page", {"Content-Type: application/json", "Origin: https://evil.example"}, 403},
        {"a form post", {"Content-Type: application/x-www-form-urlencoded"}, 415},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.status, https("/page/attachments/" + id + "/edit", c.headers, &user).status);
    }
    // https() resolves this host to 127.0.0.1. The Origin names the same host and port, and the
    // host's first label becomes the domain code.
    std::string host = "eu.tandrel.example";
    HttpResult edit = https("/page/attachments/" + id + "/edit",
                            {"Content-Type: application/json",
                             "Origin: https://" + host + ":" + std::to_string(m_standin->port())},
                            &user, 20000, host);
    ASSERT_EQ(200, edit.status) << edit.body;
    WireJson::Tree grant;
    ASSERT_TRUE(WireJson::read(edit.body, grant));
    EXPECT_EQ("eu", grant.get("domain", "")) << "the page's host names the domain code";
    EXPECT_EQ("42", grant.get("userId", ""));
    // The MIME type follows the .docx extension of the added file's name.
    EXPECT_EQ("application/vnd.openxmlformats-officedocument.wordprocessingml.document", grant.get("mimeType", ""));
    EXPECT_EQ(bytes, api("download", grant.get("token", "")).body);
}

TEST_F(StandinProgramTest, StopsCleanlyOnSigtermAndKeepsItsAttachments)
{
    std::string id = createAttachment("Report.docx", "kept across restarts");
    // terminate must return 0, that is, the program ends without error after SIGTERM.
    EXPECT_EQ(0, m_standin->terminate());
    // A new process on the same data folder finds the attachment again. A new token is made
    // through it.
    m_standin.reset(new StandinProcess(STANDIN_PROGRAM, *s_identity, m_data));
    ASSERT_TRUE(m_standin->started());
    EXPECT_EQ("kept across restarts", api("download", token(id, "42")).body);
}

TEST(StandinProgramOptionsTest, RefusesToStartWithoutAnIdentityOrWithBadOptions)
{
    struct Case {
        std::vector<std::string> args;
    };
    const Case cases[] = {
        {{"--identity", "/nonexistent/identity", "--data", "/tmp"}},
        {{"--port", "70000"}},
        {{"--bogus", "1"}},
    };
    for (const Case& c : cases) {
        std::string command = std::string(STANDIN_PROGRAM);
        for (const auto& a : c.args) {
            // Each argument is single-quoted for the shell.
            command += " '" + a + "'";
        }
        SCOPED_TRACE(command);
        // Every case must end in exit status 2, and the output is discarded. Port 70000 lies
        // beyond the 16-bit port range.
        int status = std::system((command + " >/dev/null 2>&1").c_str());
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << status;
    }
}
