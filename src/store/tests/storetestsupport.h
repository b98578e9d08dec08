#pragma once

#include "common/tests/ownerfiles.h"
#include "common/tests/scopeddatafolder.h"
#include "logging/tests/logcapture.h"

#include <boost/filesystem.hpp>
#include <boost/nowide/fstream.hpp>

#include <gtest/gtest.h>

#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace storetest {

namespace fs = boost::filesystem;

using yul::test::isOwnerOnly;
using yul::test::openToOthers;

// Moves the agent data folder into a fresh temporary folder for one test. Its
// name has a space and non-ASCII letters, as user profile folders often do.
class TempDataHome {
public:
    TempDataHome() {
        base_ = fs::temp_directory_path() / fs::unique_path("store test \xc3\xa9t\xc3\xa9 \xd0\xb4-%%%%-%%%%-%%%%");
        fs::create_directories(base_);
        moved_.reset(new yul::test::ScopedDataFolder(base_));
    }
    ~TempDataHome() {
        moved_.reset();
        boost::system::error_code ec;
        fs::remove_all(base_, ec);
    }
    // Moves the data folder on to `base` (the old place is still removed at the end).
    void moveTo(const fs::path& base) {
        moved_.reset();
        moved_.reset(new yul::test::ScopedDataFolder(base));
    }
    const fs::path& base() const { return base_; }
    fs::path agentFolder() const { return base_ / "TandrelDocumentEditor"; }
    fs::path metadataRoot() const { return agentFolder() / "db" / "metadata"; }
    fs::path dataRoot() const { return agentFolder() / "db" / "data"; }

private:
    fs::path base_;
    std::unique_ptr<yul::test::ScopedDataFolder> moved_;
};

inline std::string readFile(const fs::path& file) {
    boost::nowide::ifstream in(file.string().c_str(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void writeFile(const fs::path& file, const std::string& content) {
    boost::nowide::ofstream out(file.string().c_str(), std::ios::binary | std::ios::trunc);
    out << content;
}

inline std::vector<std::string> namesIn(const fs::path& dir) {
    std::vector<std::string> names;
    boost::system::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        names.push_back(it->path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace storetest
