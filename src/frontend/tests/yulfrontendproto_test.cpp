/*
 * Tests YulFrontEndProto without a network. Each table Case feeds its requests, in order, to one
 * protocol object and checks every step's reply text and close flag, then the controller's calls
 * and the exact log lines. The host the controller receives comes from the command's domain,
 * mapped through the Deployment's hosts. The standalone tests cover process() with re-handshakes
 * turned off, invalid UTF-8, how the front-end version is kept across handshakes, and the domain
 * table built from a Deployment.
 */
#include "frontend/yulfrontendproto.h"

#include "common/deployment.h"
#include "frontend/tests/recordingcontroller.h"
#include "logging/tests/logcapture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// For version 1 front ends the domain parameter is ignored; kHandshakeV2 announces frontEndVersion
// 2, for which a domain picks the host, as the Domain cases show.
const std::string kHandshakeV1 = R"({"agentApiVersion":{"min":1,"max":1},"frontEndVersion":1})";
const std::string kHandshakeV2 = R"({"agentApiVersion":{"min":1,"max":2},"frontEndVersion":2})";
// Every reply ends in a newline and gives agentApiVersion as a string; only the code differs
// between kOk, kDenied and kRefresh.
const std::string kOk = "{\"code\":\"ok\",\"agentApiVersion\":\"1\",\"agentVersion\":\"3.9.87\"}\n";
const std::string kDenied = "{\"code\":\"denied\",\"agentApiVersion\":\"1\",\"agentVersion\":\"3.9.87\"}\n";
const std::string kRefresh = "{\"code\":\"refreshPage\",\"agentApiVersion\":\"1\",\"agentVersion\":\"3.9.87\"}\n";

// extraParams is spliced after authToken inside params, so it must start with a comma:
// `,"domain":"eu"` makes the text end in "authToken":"tok","domain":"eu"}}.
std::string openCommand(const std::string& extraParams = "")
{
    return R"({"commandId":"c1","userId":"u7","event":"openDocument","params":{"docId":"12/a.docx",)"
           R"("mimeType":"application/msword","authToken":"tok")" +
           extraParams + "}}";
}

// The success reply escapes the slash in docId as \/ and carries no userId; the failure reply
// echoes userId and reports UNKNOWN_ERROR.
const std::string kOpened = "{\"commandId\":\"c1\",\"result\":{\"docId\":\"12\\/a.docx\"},\"success\":\"true\"}\n";
const std::string kOpenFailed =
    "{\"commandId\":\"c1\",\"userId\":\"u7\",\"result\":{\"errorCode\":\"UNKNOWN_ERROR\"},\"success\":\"false\"}\n";

// One request, and what process() must leave in reply and close afterwards.
struct Step {
    std::string request;
    std::string reply; // empty: nothing to send
    bool close;
};

// None marks cases where the controller must not be called at all.
enum Host { None, Us, Us2, Eu };

struct Case {
    const char* name;
    std::vector<Step> steps;
    Host host;              // host the controller is asked to open on; None: not called
    bool controllerResult;
    const char* logLine;    // expected log line, or nullptr for no log output
};

// Reads the hosts from the live Deployment instance, so the expectations follow whatever it is
// configured with; None maps to an empty string.
std::string hostOf(Host h)
{
    const yul::Deployment& d = yul::Deployment::instance();
    switch (h) {
    case Us: return d.hostUs;
    case Us2: return d.hostUs2;
    case Eu: return d.hostEu;
    default: return "";
    }
}

// Lets gtest print a failing parameter by its name instead of its raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class FrontEndProtoCases : public ::testing::TestWithParam<Case> {};

TEST_P(FrontEndProtoCases, RepliesAndCalls)
{
    const Case& c = GetParam();
    LogCapture log("YulFrontEndProto");
    RecordingController controller;
    controller.result = c.controllerResult;
    yul::YulFrontEndProto proto;

    // The same proto object serves every step, so a handshake in one step governs how the next
    // step is parsed.
    for (size_t i = 0; i < c.steps.size(); ++i) {
        std::string reply;
        bool close = !c.steps[i].close; // make sure the flag is really written
        // The final true allows re-handshakes; with false, a later handshake is parsed as a
        // command.
        proto.process(controller, c.steps[i].request, reply, close, true);
        EXPECT_EQ(reply, c.steps[i].reply) << "step " << i;
        EXPECT_EQ(close, c.steps[i].close) << "step " << i;
    }

    auto calls = controller.recorded();
    if (c.host == None) {
        EXPECT_TRUE(calls.empty());
    } else {
        ASSERT_EQ(calls.size(), 1u);
        RecordingController::Call expected{hostOf(c.host), "12/a.docx", "application/msword", "u7", "tok"};
        // Checked on its own first, so a wrong host shows up as a readable string difference.
        EXPECT_EQ(calls[0].url, expected.url);
        EXPECT_TRUE(calls[0] == expected);
    }
    // Equality with a one-element vector means this line must be the only one logged.
    if (c.logLine)
        EXPECT_EQ(log.lines(), std::vector<std::string>{c.logLine});
    else
        EXPECT_TRUE(log.lines().empty());
}

// Across the table, a readable handshake is answered and closes only when denied or told to
// refreshPage. An unreadable handshake gets no reply and closes. After a handshake, a malformed
// command is logged but keeps the connection. An unknown event is answered with UNKNOWN_COMMAND,
// and a numeric commandId such as 9 is echoed as the string "9".
const Case kCases[] = {
    {"HandshakeOk", {{kHandshakeV1, kOk, false}}, None, true, nullptr},
    {"HandshakeNumbersAsStrings",
     {{R"({"agentApiVersion":{"min":"1","max":"1"},"frontEndVersion":"3"})", kOk, false}}, None, true, nullptr},
    {"MinAboveOurVersionDenied", {{R"({"agentApiVersion":{"min":2,"max":3},"frontEndVersion":1})", kDenied, true}},
     None, true, nullptr},
    {"MaxBelowOurVersionDenied", {{R"({"agentApiVersion":{"min":0,"max":0},"frontEndVersion":1})", kDenied, true}},
     None, true, nullptr},
    {"OldFrontEndMustRefresh", {{R"({"agentApiVersion":{"min":1,"max":1},"frontEndVersion":0})", kRefresh, true}},
     None, true, nullptr},
    {"FractionalVersionInvalid",
     {{R"({"agentApiVersion":{"min":1,"max":1},"frontEndVersion":"1.5"})", "", true}}, None, true,
     "ERROR Handshake failed: invalid format"},
    {"NotJsonInvalid", {{"hello", "", true}}, None, true, "ERROR Handshake failed: invalid format"},
    {"CommandBeforeHandshake", {{openCommand(), "", true}}, None, true, "ERROR Handshake failed: invalid format"},
    {"DeniedRehandshakeClosesAfterOk",
     {{kHandshakeV1, kOk, false}, {R"({"agentApiVersion":{"min":5,"max":6},"frontEndVersion":1})", kDenied, true}},
     None, true, nullptr},
    {"RehandshakeFromAnotherTabThenOpen",
     {{kHandshakeV1, kOk, false}, {kHandshakeV1, kOk, false}, {openCommand(), kOpened, false}}, Us, true, nullptr},
    {"OpenOnMainHost", {{kHandshakeV1, kOk, false}, {openCommand(), kOpened, false}}, Us, true, nullptr},
    {"DomainIgnoredForVersion1",
     {{kHandshakeV1, kOk, false}, {openCommand(R"(,"domain":"eu")"), kOpened, false}}, Us, true, nullptr},
    {"DomainEuForVersion2",
     {{kHandshakeV2, kOk, false}, {openCommand(R"(,"domain":"eu")"), kOpened, false}}, Eu, true, nullptr},
    {"DomainUs2ForVersion2",
     {{kHandshakeV2, kOk, false}, {openCommand(R"(,"domain":"us2")"), kOpened, false}}, Us2, true, nullptr},
    {"NoDomainForVersion2MeansUs", {{kHandshakeV2, kOk, false}, {openCommand(), kOpened, false}}, Us, true, nullptr},
    {"NullDomainUnknown",
     {{kHandshakeV2, kOk, false}, {openCommand(R"(,"domain":null)"), kOpenFailed, false}}, None, true,
     "ERROR Unknown domain code: null"},
    {"DomainCaseSensitive",
     {{kHandshakeV2, kOk, false}, {openCommand(R"(,"domain":"EU")"), kOpenFailed, false}}, None, true,
     "ERROR Unknown domain code: EU"},
    {"ControllerRefuses", {{kHandshakeV1, kOk, false}, {openCommand(), kOpenFailed, false}}, Us, false, nullptr},
    {"UnknownEvent",
     {{kHandshakeV1, kOk, false},
      {R"({"commandId":9,"userId":"u7","event":"closeDocument"})",
       "{\"commandId\":\"9\",\"userId\":\"u7\",\"result\":{\"errorCode\":\"UNKNOWN_COMMAND\"},\"success\":\"false\"}\n",
       false}},
     None, true, nullptr},
    {"MissingUserIdEvenForUnknownEvent",
     {{kHandshakeV1, kOk, false}, {R"({"commandId":"c1","event":"closeDocument"})", "", false}}, None, true,
     "ERROR Command failed: invalid format"},
    {"MissingTokenInvalid",
     {{kHandshakeV1, kOk, false},
      {R"({"commandId":"c1","userId":"u7","event":"openDocument","params":{"docId":"1","mimeType":"m"}})", "",
       false}},
     None, true, "ERROR Command failed: invalid format"},
    {"GarbageAfterHandshakeKeepsConnection", {{kHandshakeV1, kOk, false}, {"{", "", false}}, None, true,
     "ERROR Command failed: invalid format"},
};

// Each case's name becomes the test name, so names must be unique and usable as gtest identifiers.
INSTANTIATE_TEST_SUITE_P(YulFrontEndProto, FrontEndProtoCases, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(YulFrontEndProto, WithoutRehandshakeAHandshakeIsTreatedAsACommand)
{
    RecordingController controller;
    yul::YulFrontEndProto proto;
    std::string reply;
    bool close = true;
    // With re-handshakes off, the first handshake is still answered with ok. Only the second one
    // is treated as a command, which logs an invalid-format error without replying or closing.
    proto.process(controller, kHandshakeV1, reply, close, false);
    ASSERT_EQ(reply, kOk);
    reply.clear();
    LogCapture log("YulFrontEndProto");
    proto.process(controller, kHandshakeV1, reply, close, false);
    EXPECT_EQ(reply, "");
    EXPECT_FALSE(close);
    EXPECT_TRUE(log.contains("ERROR Command failed: invalid format"));
}

TEST(YulFrontEndProto, InvalidUtf8ReachesTheControllerAsReplacementCharacters)
{
    RecordingController controller;
    yul::YulFrontEndProto proto;
    std::string reply;
    bool close = true;
    proto.process(controller, kHandshakeV1, reply, close, true);
    ASSERT_EQ(reply, kOk);
    reply.clear();
    // The 0xFF byte and the truncated 0xC3 lead byte are invalid UTF-8. Each reaches the
    // controller and the reply as U+FFFD, and the empty authToken is still accepted.
    proto.process(controller,
                  "{\"commandId\":\"c1\",\"userId\":\"u\xff\",\"event\":\"openDocument\",\"params\":"
                  "{\"docId\":\"d\xc3\",\"mimeType\":\"m\",\"authToken\":\"\"}}",
                  reply, close, true);
    ASSERT_EQ(controller.recorded().size(), 1u);
    EXPECT_EQ(controller.recorded()[0].userId, "u\xef\xbf\xbd");
    EXPECT_EQ(controller.recorded()[0].docId, "d\xef\xbf\xbd");
    EXPECT_EQ(reply, "{\"commandId\":\"c1\",\"result\":{\"docId\":\"d\xef\xbf\xbd\"},\"success\":\"true\"}\n");
    EXPECT_FALSE(close);
}

TEST(YulFrontEndProto, FrontEndVersionIsKeptFromEveryReadableHandshake)
{
    RecordingController controller;
    yul::YulFrontEndProto proto;
    std::string reply;
    bool close = false;
    proto.process(controller, kHandshakeV2, reply, close, true);
    EXPECT_EQ(proto.frontEndVersion(), 2);
    // A denied re-handshake still records the announced version: the domain is then ignored.
    proto.process(controller, R"({"agentApiVersion":{"min":4,"max":4},"frontEndVersion":1})", reply, close, true);
    // The denied re-handshake still sets the version to 1. handshakeDone() stays true from the
    // earlier ok, so commands are still accepted.
    EXPECT_EQ(proto.frontEndVersion(), 1);
    EXPECT_TRUE(proto.handshakeDone());
    reply.clear();
    // Version 1 now ignores the domain, so "eu" opens on hostUs.
    proto.process(controller, openCommand(R"(,"domain":"eu")"), reply, close, true);
    EXPECT_EQ(reply, kOpened);
    ASSERT_EQ(controller.recorded().size(), 1u);
    EXPECT_EQ(controller.recorded()[0].url, yul::Deployment::instance().hostUs);
}

TEST(YulFrontEndProto, DomainTableFollowsDeploymentValues)
{
    // Starts from defaults() and sets three distinct hosts, so a swapped mapping between us, us2
    // and eu would show.
    yul::Deployment d = yul::Deployment::defaults();
    d.hostUs = "https://a.example/";
    d.hostUs2 = "https://b.example/";
    d.hostEu = "https://c.example/";
    auto codes = yul::YulFrontEndProto::makeDomainCodes(d);
    EXPECT_EQ(codes, (yul::YulFrontEndProto::DomainCodes{
                         {"us", "https://a.example/"}, {"us2", "https://b.example/"}, {"eu", "https://c.example/"}}));
}

} // namespace
