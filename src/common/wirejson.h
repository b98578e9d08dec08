#pragma once

#include <boost/property_tree/ptree.hpp>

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

    static std::string write(const Tree& tree);
    // False when the text is not JSON; the tree is then left empty.
    static bool read(const std::string& text, Tree& tree);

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
