/*
 * Reads and writes the wire JSON through Boost's property tree. Incoming text passes three gates
 * in order: a size cap, then a bracket count that stops before the parser's recursion gets deep,
 * then UTF-8 repair; only after these does read_json build the tree. The typed getters all go
 * through getText for a member's stored text and parseInteger for the digits. The 32-bit getters
 * narrow a value that has already been range-checked as 64-bit.
 */
#include "wirejson.h"

#include "utf8text.h"

#include <boost/property_tree/json_parser.hpp>

#include <cerrno>
#include <cstdlib>
#include <limits>
#include <sstream>

namespace yul {

std::string WireJson::write(const Tree& tree) {
    // Boost's compact writer produces exactly the wire form: scalars as strings,
    // the escapes above, multi-byte UTF-8 untouched and a closing line feed.
    std::ostringstream out;
    boost::property_tree::json_parser::write_json(out, tree, false);
    return out.str();
}

size_t WireJson::writtenSize(const std::string& text) {
    size_t size = 0;
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\' || c == '/' || c == '\b' || c == '\f' || c == '\n' || c == '\r' || c == '\t')
            size += 2;
        else if (byte < 0x20)
            size += 6;
        else
            size += 1;
    }
    return size;
}

size_t WireJson::nestingDepth(const std::string& text, size_t limit) {
    size_t depth = 0;
    size_t deepest = 0;
    bool inString = false;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (inString) {
            if (c == '\\')
                ++i;  // the escaped character can be neither a quote nor a bracket
            else if (c == '"')
                inString = false;
            continue;
        }
        switch (c) {
        case '"':
            inString = true;
            break;
        case '[':
        case '{':
            // Returns as soon as the depth passes `limit`, so a long run of opening brackets is
            // not scanned to its end; the answer is then limit + 1.
            if (++depth > deepest) {
                deepest = depth;
                if (deepest > limit)
                    return deepest;
            }
            break;
        case ']':
        case '}':
            // A stray closing bracket is ignored, so the unsigned depth cannot wrap below zero.
            if (depth > 0)
                --depth;
            break;
        default:
            break;
        }
    }
    return deepest;
}

bool WireJson::read(const std::string& text, Tree& tree, size_t maxSize) {
    tree.clear();
    // These checks run on the raw text before anything is copied or parsed, and a refused text
    // leaves the tree already cleared by the line above.
    if (text.size() > maxSize || nestingDepth(text) > kMaxDepth)
        return false;
    try {
        // Text from outside that is not valid UTF-8 is repaired, not refused.
        std::istringstream in(Utf8Text::sanitize(text));
        boost::property_tree::json_parser::read_json(in, tree);
        return true;
    } catch (const std::exception&) {
        // Clearing again keeps a failed read's tree empty, whatever the parser left in it.
        tree.clear();
        return false;
    }
}

bool WireJson::parseInteger(const std::string& text, int64_t& value) {
    size_t i = 0;
    if (i < text.size() && text[i] == '-')
        ++i;
    if (i == text.size())
        return false;
    // The digit scan comes before strtoll, which on its own would accept leading spaces or a plus
    // sign; "" and "-" have already failed above.
    for (size_t j = i; j < text.size(); ++j)
        if (text[j] < '0' || text[j] > '9')
            return false;
    errno = 0;
    char* end = nullptr;
    long long parsed = std::strtoll(text.c_str(), &end, 10);
    // ERANGE marks a value beyond the range of long long, which is refused rather than clamped.
    if (errno == ERANGE || end != text.c_str() + text.size())
        return false;
    value = parsed;
    return true;
}

bool WireJson::has(const Tree& tree, const std::string& path) {
    return static_cast<bool>(tree.get_child_optional(path));
}

bool WireJson::getText(const Tree& tree, const std::string& path, std::string& value) {
    auto child = tree.get_child_optional(path);
    if (!child)
        return false;
    // A member that is an object or array still counts as found here; its stored text is what
    // comes back.
    value = child->data();
    return true;
}

bool WireJson::getInt(const Tree& tree, const std::string& path, int64_t& value) {
    std::string text;
    if (!getText(tree, path, text))
        return false;
    return parseInteger(text, value);
}

bool WireJson::getInt(const Tree& tree, const std::string& path, int32_t& value) {
    int64_t wide = 0;
    // The range is checked on the 64-bit value, so 4294967296 is refused instead of wrapping.
    if (!getInt(tree, path, wide) || wide < std::numeric_limits<int32_t>::min() ||
        wide > std::numeric_limits<int32_t>::max())
        return false;
    value = static_cast<int32_t>(wide);
    return true;
}

bool WireJson::getUInt(const Tree& tree, const std::string& path, uint32_t& value) {
    int64_t wide = 0;
    // Negative values fail here; otherwise -1 would become 4294967295.
    if (!getInt(tree, path, wide) || wide < 0 || wide > std::numeric_limits<uint32_t>::max())
        return false;
    value = static_cast<uint32_t>(wide);
    return true;
}

} // namespace yul
