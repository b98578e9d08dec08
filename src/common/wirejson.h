#pragma once

#include <boost/property_tree/ptree.hpp>

#include <cstddef>
#include <cstdint>
#include <string>

namespace yul {

// The JSON form every message on the wire uses.
//
// Writing: compact, every scalar a JSON string, one line feed at the end; quotation
// mark, backslash and slash are backslash-escaped, \b \f \n \r \t use their short
// escapes, other bytes below 0x20 become \u00XX (upper-case hex), every other byte
// (0x7F and all bytes of multi-byte UTF-8 included) is copied unchanged.
//
// Reading is lenient: an integer field is a JSON number or a string holding a
// decimal integer; a text field is any scalar's text (true, false and null as
// those words). Bytes that are not valid UTF-8 read as U+FFFD. Paths use '.'
// between the names of nested members.
class WireJson {
public:
    using Tree = boost::property_tree::ptree;

    // The deepest nesting of arrays and objects a message may have. The protocol
    // needs three levels; the parser recurses once per level, so text from
    // outside is measured before it reaches the parser.
    static constexpr size_t kMaxDepth = 32;
    // The largest message text read.
    static constexpr size_t kMaxSize = 32u * 1024u * 1024u;
    // The largest message the agent takes from the relay: the protocol's
    // messages are a few hundred bytes, and a page may send up to 1 MB. The relay
    // refuses a browser message whose envelope would be longer, so that no page
    // can make the agent drop its relay connection.
    static constexpr size_t kMaxAgentInbound = 2u * 1024u * 1024u;

    static std::string write(const Tree& tree);
    // False when the text is not JSON, is longer than `maxSize` bytes or nests
    // deeper than kMaxDepth; the tree is then left empty.
    static bool read(const std::string& text, Tree& tree, size_t maxSize = kMaxSize);

    // The length of a text once written as a JSON string value, quotes excluded,
    // so that a caller can refuse an over-long message before building it.
    static size_t writtenSize(const std::string& text);

    // The deepest nesting of arrays and objects in the text, brackets inside
    // strings not counted. Stops counting once `limit` is passed.
    static size_t nestingDepth(const std::string& text, size_t limit = kMaxDepth);

    // False when the member is missing or is not an integer in range.
    static bool getInt(const Tree& tree, const std::string& path, int64_t& value);
    static bool getInt(const Tree& tree, const std::string& path, int32_t& value);
    static bool getUInt(const Tree& tree, const std::string& path, uint32_t& value);
    // False when the member is missing.
    static bool getText(const Tree& tree, const std::string& path, std::string& value);
    static bool has(const Tree& tree, const std::string& path);

    // Whether the text is a decimal integer: an optional minus and one or more digits.
    static bool parseInteger(const std::string& text, int64_t& value);
};

} // namespace yul
