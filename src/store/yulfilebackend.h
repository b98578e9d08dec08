#pragma once

#include "store/iyulmetabackend.h"

#include <log4cplus/logger.h>

#include <cstdint>

namespace yul {

// Metadata kept as one file per value: <root>/<folder>/<key>, holding the value
// as UTF-8 with nothing after it. The root is "db/metadata" under the agent data
// folder. Directories are owner-only, value files owner read/write only.
class YulFileBackend : public IYulMetaBackend {
public:
    // Value files larger than this are refused on reading, and values that
    // large on writing.
    static constexpr std::uintmax_t kMaxValueSize = 8192;

    // One plain path component: not empty, not "." or "..", no "/", "\\" or
    // NUL. Folder names, keys and document names must be plain so that nothing
    // reaches outside its root.
    static bool isPlainName(const std::string& name);

    // Whether `read` would give `value` back unchanged: at most kMaxValueSize
    // bytes and no line feed (only the text before the first one is read).
    static bool isStorableValue(const std::string& value);

    YulFileBackend();
    ~YulFileBackend() override;

    YulFileBackend(const YulFileBackend&) = delete;
    YulFileBackend& operator=(const YulFileBackend&) = delete;

    bool readAll(const boost::filesystem::path& folder, ValueMap& values) override;
    bool read(const boost::filesystem::path& folder, const std::string& key, std::string& value) override;
    bool writeAll(const boost::filesystem::path& folder, const ValueMap& values) override;
    bool write(const boost::filesystem::path& folder, const std::string& key, const std::string& value) override;
    bool remove(const boost::filesystem::path& folder) override;
    bool exists(const boost::filesystem::path& folder) override;

    // Makes sure <root>/<folder> exists.
    bool initMetadata(const boost::filesystem::path& folder);

    const boost::filesystem::path& root() const { return root_; }

private:
    // <root>/<folder>, or false when `folder` is not a single plain name.
    bool folderPath(const boost::filesystem::path& folder, boost::filesystem::path& out);
    // `read` in a folder already made sure of.
    bool readValue(const boost::filesystem::path& folder, const std::string& key, std::string& value);

    log4cplus::Logger logger_;
    boost::filesystem::path root_;
};

} // namespace yul
