#pragma once

#include "logging/tests/logcapture.h"

#include <boost/filesystem.hpp>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace storetest {

namespace fs = boost::filesystem;

// Points XDG_DATA_HOME at a fresh temporary directory for one test.
class TempDataHome {
public:
    TempDataHome() {
        base_ = fs::temp_directory_path() / fs::unique_path("store-test-%%%%-%%%%-%%%%");
        fs::create_directories(base_);
        const char* old = std::getenv("XDG_DATA_HOME");
        hadOld_ = old != nullptr;
        if (old)
            old_ = old;
        ::setenv("XDG_DATA_HOME", base_.c_str(), 1);
    }
    ~TempDataHome() {
        if (hadOld_)
            ::setenv("XDG_DATA_HOME", old_.c_str(), 1);
        else
            ::unsetenv("XDG_DATA_HOME");
        boost::system::error_code ec;
        fs::remove_all(base_, ec);
    }
    const fs::path& base() const { return base_; }
    fs::path agentFolder() const { return base_ / "TandrelDocumentEditor"; }
    fs::path metadataRoot() const { return agentFolder() / "db" / "metadata"; }
    fs::path dataRoot() const { return agentFolder() / "db" / "data"; }

private:
    fs::path base_;
    bool hadOld_ = false;
    std::string old_;
};

inline std::string readFile(const fs::path& file) {
    std::ifstream in(file.string(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void writeFile(const fs::path& file, const std::string& content) {
    std::ofstream out(file.string(), std::ios::binary | std::ios::trunc);
    out << content;
}

inline unsigned modeOf(const fs::path& p) {
    struct stat st{};
    if (::stat(p.c_str(), &st) != 0)
        return 0xFFFFFFFFu;
    return st.st_mode & 07777;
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
