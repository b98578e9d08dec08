#pragma once

#include <boost/filesystem/path.hpp>

#include <map>
#include <string>

namespace yul {

// Named text values of one document, kept apart from its data file. Keys are
// fixed lower-case names ("filename", "url", "mime", "authtoken", "userid",
// "state", "hash", "token", "apppath").
class IYulMetaBackend {
public:
    typedef std::map<std::string, std::string> ValueMap;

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
