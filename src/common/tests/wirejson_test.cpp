/*
 * Tests how WireJson writes a Tree as one compact line and reads text back into a Tree. Writing
 * escapes quote, backslash, slash and control bytes, copies all other bytes, and writes numbers
 * and booleans as strings. Reading is lenient about scalars, refuses text that is too deep or too
 * long, and repairs invalid UTF-8.
 */
#include "common/wirejson.h"

#include <gtest/gtest.h>

using yul::WireJson;

namespace {

// Builds a tree with a single member and writes it, so each case sees only the escaping of one
// value.
std::string writeOne(const std::string& key, const std::string& value) {
    WireJson::Tree tree;
    tree.put(key, value);
    return WireJson::write(tree);
}

} // namespace

TEST(WireJsonWrite, EscapesEachByteClassExactly) {
    struct Case {
        const char* name;
        std::string value;
        std::string expected;
    };
    const Case cases[] = {
        {"plain", "abc", R"({"v":"abc"})"},
        {"quote", "a\"b", R"({"v":"a\"b"})"},
        {"backslash", "a\\b", R"({"v":"a\\b"})"},
        {"slash", "a/b", R"({"v":"a\/b"})"},
        {"backspace", "\b", R"({"v":"\b"})"},
        {"formfeed", "\f", R"({"v":"\f"})"},
        {"linefeed", "\n", R"({"v":"\n"})"},
        {"return", "\r", R"({"v":"\r"})"},
        {"tab", "\t", R"({"v":"\t"})"},
        {"control 0x01", std::string("\x01", 1), R"({"v":"\u0001"})"},
        {"control 0x1F", "\x1f", R"({"v":"\u001F"})"},
        {"nul", std::string("a\0b", 3), R"({"v":"a\u0000b"})"},
        {"delete 0x7F copied", "\x7f", "{\"v\":\"\x7f\"}"},
        {"two-byte UTF-8 copied", "\xd0\x96", "{\"v\":\"\xd0\x96\"}"},
        {"four-byte UTF-8 copied", "\xf0\x9f\x98\x80", "{\"v\":\"\xf0\x9f\x98\x80\"}"},
        {"empty", "", R"({"v":""})"},
    };
    // writtenSize predicts the escaped length of the value alone. {"v":""} plus the line feed adds
    // nine, so a/b, written as a\/b, gives 4 + 9 = 13.
    for (const auto& c : cases) {
        EXPECT_EQ(writeOne("v", c.value), c.expected + "\n") << c.name;
        // {"v":"...."} plus the line feed
        EXPECT_EQ(WireJson::writtenSize(c.value) + 9, writeOne("v", c.value).size()) << c.name;
    }
}

// A dotted key creates nested objects, and members keep the order in which they were put. The
// values 42 and true come out as the strings "42" and "true".
TEST(WireJsonWrite, NestedMembersInInsertionOrderAndScalarsAsStrings) {
    WireJson::Tree tree;
    tree.put("commandId", "c1");
    tree.put("result.docId", "a/1");
    tree.put("count", 42);
    tree.put("success", true);
    EXPECT_EQ(WireJson::write(tree), "{\"commandId\":\"c1\",\"result\":{\"docId\":\"a\\/1\"},\"count\":\"42\","
                                     "\"success\":\"true\"}\n");
}

// getInt accepts a JSON integer, or a string that holds only a signed decimal integer in range. It
// refuses fractions, exponents, booleans, null, empty text, a leading space, and 99999999999,
// which is beyond int32_t.
TEST(WireJsonRead, LenientScalarsAndIntegers) {
    WireJson::Tree tree;
    ASSERT_TRUE(WireJson::read(R"({"n":7,"s":"8","neg":"-3","f":"1.5","fn":1.5,"t":true,"z":null,)"
                               R"("big":"99999999999","e":"","x":"1e2","sp":" 1","o":{"m":{"k":"v"}}})",
                               tree));
    struct IntCase {
        const char* path;
        bool ok;
        int32_t value;
    };
    const IntCase ints[] = {
        {"n", true, 7},      {"s", true, 8},   {"neg", true, -3}, {"f", false, 0},  {"fn", false, 0},
        {"t", false, 0},     {"z", false, 0},  {"big", false, 0}, {"e", false, 0},  {"x", false, 0},
        {"sp", false, 0},    {"missing", false, 0},
    };
    for (const auto& c : ints) {
        int32_t value = -999;
        EXPECT_EQ(WireJson::getInt(tree, c.path, value), c.ok) << c.path;
        if (c.ok) {
            EXPECT_EQ(value, c.value) << c.path;
        }
    }
    // The int64_t overload accepts the same text, so the range check follows the type of the
    // output.
    int64_t wide = 0;
    EXPECT_TRUE(WireJson::getInt(tree, "big", wide));
    EXPECT_EQ(wide, 99999999999LL);

    struct TextCase {
        const char* path;
        const char* text;
    };
    // getText gives the literal text of any scalar, including 1.5, true and null, and it follows
    // dotted paths into nested objects.
    const TextCase texts[] = {{"n", "7"}, {"fn", "1.5"}, {"t", "true"}, {"z", "null"}, {"o.m.k", "v"}};
    for (const auto& c : texts) {
        std::string text;
        EXPECT_TRUE(WireJson::getText(tree, c.path, text)) << c.path;
        EXPECT_EQ(text, c.text) << c.path;
    }
    std::string untouched = "keep";
    EXPECT_FALSE(WireJson::getText(tree, "o.m.nothere", untouched));
    EXPECT_EQ(untouched, "keep");
}

// getUInt takes 4294967295, the largest uint32_t, and refuses the value one above it as well as
// any negative value. read refuses empty text, truncated input, trailing text and single-quoted
// strings.
TEST(WireJsonRead, UnsignedRangeAndInvalidDocuments) {
    WireJson::Tree tree;
    ASSERT_TRUE(WireJson::read(R"({"a":"4294967295","b":"4294967296","c":"-1"})", tree));
    uint32_t u = 0;
    EXPECT_TRUE(WireJson::getUInt(tree, "a", u));
    EXPECT_EQ(u, 4294967295u);
    EXPECT_FALSE(WireJson::getUInt(tree, "b", u));
    EXPECT_FALSE(WireJson::getUInt(tree, "c", u));

    for (const char* bad : {"", "not json", "{\"a\":", "{\"a\":\"1\"} trailing", "{'a':'1'}"})
        EXPECT_FALSE(WireJson::read(bad, tree)) << bad;
}

TEST(WireJsonRoundTrip, EscapedTextReadsBackUnchanged) {
    const std::string value = "\x01/\\\"\n\x7f\xd0\x96\xf0\x9f\x98\x80";
    WireJson::Tree tree;
    ASSERT_TRUE(WireJson::read(writeOne("payload", value), tree));
    std::string back;
    ASSERT_TRUE(WireJson::getText(tree, "payload", back));
    EXPECT_EQ(back, value);
}

TEST(WireJsonRead, InvalidUtf8IsRepairedNotRefused) {
    WireJson::Tree tree;
    ASSERT_TRUE(WireJson::read("{\"userId\":\"u\xff\",\"name\":\"a\xe2\x82\"}", tree));
    std::string text;
    ASSERT_TRUE(WireJson::getText(tree, "userId", text));
    EXPECT_EQ(text, "u\xef\xbf\xbd");
    ASSERT_TRUE(WireJson::getText(tree, "name", text));
    EXPECT_EQ(text, "a\xef\xbf\xbd\xef\xbf\xbd");
}

// Nesting counts only outside strings, and an escaped quote does not close a string. So kMaxDepth
// levels pass, one more fails, and text holding NUL bytes is refused.
TEST(WireJsonRead, RefusesTooDeepOrTooLongTextBeforeParsing) {
    struct Case {
        const char* name;
        std::string text;
        bool ok;
    } cases[] = {
        {"100 000 open brackets", std::string(100000, '['), false},
        {"deep objects", [] {
             std::string s;
             for (int i = 0; i < 5000; ++i)
                 s += "{\"a\":";
             return s + "1" + std::string(5000, '}');
         }(), false},
        {"just over the limit", std::string(WireJson::kMaxDepth + 1, '[') + std::string(WireJson::kMaxDepth + 1, ']'),
         false},
        {"at the limit", std::string(WireJson::kMaxDepth, '[') + std::string(WireJson::kMaxDepth, ']'), true},
        {"brackets inside strings do not count",
         R"({"a":"[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{","b":"\"[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[["})",
         true},
        {"escaped quote does not end the string", "{\"a\":\"\\\"" + std::string(40, '[') + "\"}", true},
        {"NUL bytes", std::string("{\"a\":\"x\0y\"}", 11), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WireJson::Tree tree;
        EXPECT_EQ(WireJson::read(c.text, tree), c.ok);
    }
}

// read takes an optional size limit. The 1 MiB message passes by default but fails at 4096, and
// the refused read leaves the tree empty even though the earlier read had filled it. With no limit
// given, a payload of kMaxSize bytes is still refused.
TEST(WireJsonRead, SizeLimitIsTheCallersOrTheAgents) {
    const std::string message = R"({"payload":")" + std::string(1024 * 1024, 'x') + "\"}";
    WireJson::Tree tree;
    EXPECT_TRUE(WireJson::read(message, tree));
    EXPECT_FALSE(WireJson::read(message, tree, 4096));
    EXPECT_TRUE(tree.empty());
    EXPECT_FALSE(WireJson::read(R"({"p":")" + std::string(WireJson::kMaxSize, 'x') + "\"}", tree));
}
