#pragma once

#include <boost/filesystem/path.hpp>

#include <map>
#include <string>

namespace yul {

// Orders UTF-8 text as its UTF-16 form would sort by code unit. That differs
// from byte order only where a character above U+FFFF (a surrogate pair in
// UTF-16) meets one in U+E000..U+FFFF: the former sorts first.
struct Utf16CodeUnitLess {
    bool operator()(const std::string& a, const std::string& b) const {
        std::size_t i = 0;
        while (i < a.size() && i < b.size() && a[i] == b[i])
            ++i;
        if (i < a.size() && i < b.size()) {
            // Step back to the lead byte of the characters that differ.
            while (i > 0 && (static_cast<unsigned char>(a[i]) & 0xC0) == 0x80)
                --i;
            const unsigned char la = static_cast<unsigned char>(a[i]);
            const unsigned char lb = static_cast<unsigned char>(b[i]);
            const bool aAbove = la >= 0xF0 && la <= 0xF4;
            const bool bAbove = lb >= 0xF0 && lb <= 0xF4;
            const bool aHigh = la == 0xEE || la == 0xEF;
            const bool bHigh = lb == 0xEE || lb == 0xEF;
            if (aAbove && bHigh)
                return true;
            if (aHigh && bAbove)
                return false;
        }
        return a < b;
    }
};

// Named text values of one document, kept apart from its data file. Keys are
// fixed lower-case names ("filename", "url", "mime", "authtoken", "userid",
// "state", "hash", "token", "apppath").
class IYulMetaBackend {
public:
    typedef std::map<std::string, std::string, Utf16CodeUnitLess> ValueMap;

    virtual ~IYulMetaBackend() = default;

    // Every operation takes the document's folder name, a single path component
    // such as "12345", and returns true on success.

    // Reads every entry of `values` in key order; entries without a stored value
    // keep what they held. Always true.
    virtual bool readAll(const boost::filesystem::path& folder, ValueMap& values) = 0;
    // Reads one value; `value` is left untouched on failure.
    virtual bool read(const boost::filesystem::path& folder, const std::string& key, std::string& value) = 0;
    // Writes every entry in key order, stopping at the first failure.
    virtual bool writeAll(const boost::filesystem::path& folder, const ValueMap& values) = 0;
    // Replaces one value.
    virtual bool write(const boost::filesystem::path& folder, const std::string& key, const std::string& value) = 0;
    // Deletes the document's folder with everything in it; a missing folder counts as removed.
    virtual bool remove(const boost::filesystem::path& folder) = 0;
    // True when anything exists at the document's folder path.
    virtual bool exists(const boost::filesystem::path& folder) = 0;
};

} // namespace yul
