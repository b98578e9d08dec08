/*
 * Checks that SecretMask::forLog replaces every authToken value in a JSON message with "***",
 * wherever it sits and whatever its type. Apart from that, the message is rewritten compactly,
 * with scalars written as strings. A payload member that holds JSON text is masked inside and
 * written back escaped, without its trailing line feed. Text that cannot be parsed, as a whole or
 * as a payload, becomes a placeholder that gives only its length in bytes.
 */
#include "common/secretmask.h"

#include <gtest/gtest.h>

using yul::SecretMask;

// For an unreadable payload, the count is of the unescaped payload text, not of the outer message.
// {"params":{"authToken":"s3cr3t" is 31 bytes, and authToken=s3cr3t is 16.
TEST(SecretMask, HidesEveryAuthTokenMember) {
    struct Case {
        const char* name;
        std::string message;
        std::string logged;
    } cases[] = {
        {"front-end command",
         R"({"commandId":"7","event":"openDocument","params":{"docId":"42","authToken":"s3cr3t"}})",
         R"({"commandId":"7","event":"openDocument","params":{"docId":"42","authToken":"***"}})"},
        {"second member of the same name", R"({"params":{"authToken":"s3cr3t","authToken":"s3cr3t"}})",
         R"({"params":{"authToken":"***","authToken":"***"}})"},
        {"top level and deeply nested", R"({"authToken":"s3cr3t","a":{"b":{"c":{"authToken":"s3cr3t"}}}})",
         R"({"authToken":"***","a":{"b":{"c":{"authToken":"***"}}}})"},
        {"inside array elements", R"({"list":[{"authToken":"s3cr3t"},{"x":"1"}]})",
         R"({"list":[{"authToken":"***"},{"x":"1"}]})"},
        {"a token that is an object", R"({"authToken":{"value":"s3cr3t"}})", R"({"authToken":"***"})"},
        {"escaped token text", R"({"params":{"authToken":"s3\"cr\u0033t"}})", R"({"params":{"authToken":"***"}})"},
        {"no token: kept, written compact", R"({ "agentApiVersion": {"min":1, "max":2} })",
         R"({"agentApiVersion":{"min":"1","max":"2"}})"},
        {"envelope whose payload holds tokens",
         R"({"tag":"65536","payload":"{\"params\":{\"authToken\":\"s3cr3t\",\"n\":{\"authToken\":\"s3cr3t\"}}}\n"})",
         R"({"tag":"65536","payload":"{\"params\":{\"authToken\":\"***\",\"n\":{\"authToken\":\"***\"}}}"})"},
        {"payload naming a token that cannot be read",
         R"({"tag":"1","payload":"{\"params\":{\"authToken\":\"s3cr3t\""})",
         R"({"tag":"1","payload":"<unparsable message, 31 bytes>"})"},
        {"payload text that is not JSON but names a token", R"({"payload":"authToken=s3cr3t"})",
         R"({"payload":"<unparsable message, 16 bytes>"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SecretMask::forLog(c.message), c.logged);
    }
}

// Here the whole message is unreadable, so the placeholder counts all of it, the 33 MiB of padding
// included, and none of the token text may appear.
TEST(SecretMask, UnreadableTextBecomesAPlaceholderWithoutItsContent) {
    struct Case {
        const char* name;
        std::string text;
    } cases[] = {
        {"truncated", R"({"params":{"authToken":"s3cr3t")"},
        {"not JSON", "authToken s3cr3t"},
        {"too deep", std::string(40, '[') + R"({"authToken":"s3cr3t"})" + std::string(40, ']')},
        {"too long", R"({"authToken":"s3cr3t","pad":")" + std::string(33u * 1024u * 1024u, 'x') + "\"}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string logged = SecretMask::forLog(c.text);
        EXPECT_EQ(logged, "<unparsable message, " + std::to_string(c.text.size()) + " bytes>");
    }
}
