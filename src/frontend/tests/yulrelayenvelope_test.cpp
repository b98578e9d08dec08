/*
 * Tests the relay envelope text format and the log masking of tokens inside envelopes. Reading is
 * checked against a table of valid and invalid texts, writing against exact expected wire texts
 * and a round trip, and `SecretMask::forLog` against envelopes that carry an `authToken` in usual
 * and unusual places.
 */
#include "common/secretmask.h"
#include "frontend/yulrelayenvelope.h"

#include <gtest/gtest.h>

namespace {

// Each row gives an input text, whether `read` accepts it, and the tag and payload expected when
// it does. The accepted rows show that the tag may be a quoted or a bare number and that a numeric
// payload comes back as its text "12". The rejected rows cover a negative tag, 4294967296 (one
// past the 32-bit range), a fractional tag, a missing field, a registration text, non-JSON and
// empty input.
TEST(YulRelayEnvelope, ReadsTagAndPayload)
{
    struct Case {
        const char* text;
        bool ok;
        uint32_t tag;
        const char* payload;
    } cases[] = {
        {R"({"tag":"65536","payload":"{\"a\":1}"})", true, 65536, R"({"a":1})"},
        {R"({"payload":"x","tag":4294967295,"extra":1})", true, 4294967295u, "x"},
        {R"({"tag":"7","payload":12})", true, 7, "12"},
        {R"({"tag":"-1","payload":"x"})", false, 0, ""},
        {R"({"tag":"4294967296","payload":"x"})", false, 0, ""},
        {R"({"tag":"1.5","payload":"x"})", false, 0, ""},
        {R"({"tag":"7"})", false, 0, ""},
        {R"({"payload":"x"})", false, 0, ""},
        {R"({"desktopSessionId":"0"})", false, 0, ""},
        {"not json", false, 0, ""},
        {"", false, 0, ""},
    };
    for (const Case& c : cases) {
        // Sentinel values let the failure branch prove that `read` leaves both outputs unchanged
        // when it returns false.
        uint32_t tag = 99;
        std::string payload = "untouched";
        EXPECT_EQ(yul::YulRelayEnvelope::read(c.text, tag, payload), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(tag, c.tag) << c.text;
            EXPECT_EQ(payload, c.payload) << c.text;
        } else {
            EXPECT_EQ(tag, 99u) << c.text;
            EXPECT_EQ(payload, "untouched") << c.text;
        }
    }
}

TEST(YulRelayEnvelope, WritesWireTexts)
{
    // The expected text shows the tag written as a quoted decimal string, the payload as an
    // escaped JSON string, and a closing line feed after the object.
    EXPECT_EQ(yul::YulRelayEnvelope::write(65536, "{\"code\":\"ok\"}\n"),
              "{\"tag\":\"65536\",\"payload\":\"{\\\"code\\\":\\\"ok\\\"}\\n\"}\n");
    EXPECT_EQ(yul::YulRelayEnvelope::registration(1000), "{\"desktopSessionId\":\"1000\"}\n");

    uint32_t tag = 0;
    std::string payload;
    // The round trip uses the largest 32-bit tag and a payload with a slash, quotes, a control
    // byte, high bytes and a line feed, so escaping must be undone exactly.
    const std::string original = "a/b \"q\" \x01 \xc3\xa9\n";
    ASSERT_TRUE(yul::YulRelayEnvelope::read(yul::YulRelayEnvelope::write(4294967295u, original), tag, payload));
    EXPECT_EQ(tag, 4294967295u);
    EXPECT_EQ(payload, original);
}

// The masked text must drop the token's value, show `***` in its place inside the escaped payload,
// and still show the tag and the event name.
TEST(YulRelayEnvelope, LogFormHidesTheToken)
{
    const std::string command = R"({"commandId":"c","userId":"u","event":"openDocument",)"
                                R"("params":{"docId":"d","mimeType":"m","authToken":"s3cr3t-token"}})";
    const std::string envelope = yul::YulRelayEnvelope::write(65537, command);

    const std::string masked = yul::SecretMask::forLog(envelope);
    EXPECT_EQ(masked.find("s3cr3t"), std::string::npos) << masked;
    EXPECT_NE(masked.find("\\\"authToken\\\":\\\"***\\\""), std::string::npos) << masked;
    EXPECT_NE(masked.find("65537"), std::string::npos) << masked;
    EXPECT_NE(masked.find("openDocument"), std::string::npos) << masked;

    // Every text in this table must lose the word "secret" under masking. The cases are a token at
    // two nesting levels, a payload cut short, payloads that are an object, a duplicate key or an
    // array, and an envelope that is not valid JSON.
    const struct {
        std::string text;
        const char* secret;
    } hidden[] = {
        // The token where the front end does not usually put it.
        {yul::YulRelayEnvelope::write(1, R"({"authToken":"top-secret","params":{"authToken":"p-secret"}})"), "secret"},
        // A payload that is not JSON but carries a token.
        {yul::YulRelayEnvelope::write(1, R"({"params":{"authToken":"cut-secret")"), "secret"},
        // Payloads that are not text, and a token beside the payload.
        {R"({"tag":"1","payload":{"authToken":"obj-secret"},"payload":"{\"authToken\":\"dup-secret\"}"})", "secret"},
        {R"({"tag":"1","payload":"\"authToken\"","authToken":["arr-secret"]})", "secret"},
        // An envelope that does not parse at all.
        {R"({"tag":"1","payload":"{\"params\":{\"authToken\":\"raw-secret\"}})", "secret"},
    };
    for (const auto& h : hidden)
        EXPECT_EQ(yul::SecretMask::forLog(h.text).find(h.secret), std::string::npos) << h.text;

    // Messages without a token are logged as they came, without the closing line feed.
    const std::string handshake = yul::YulRelayEnvelope::write(3, R"({"frontEndVersion":1})");
    // A message with no token must come back byte for byte, except for the trailing line feed that
    // `write` adds.
    EXPECT_EQ(yul::SecretMask::forLog(handshake) + "\n", handshake);
}

} // namespace
