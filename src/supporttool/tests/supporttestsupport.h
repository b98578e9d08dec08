#pragma once

#include "common/tests/scratchfiles.h"
#include "supporttool/idumpedinfo.h"

#include <boost/filesystem.hpp>

#include <array>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

namespace yul {
namespace test {

// A private scratch folder, removed with the fixture.
using ScratchFolder = TempFolder;

// Runs a command and returns what it printed.
inline std::string commandOutput(const std::string& command) {
    std::string output;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return "popen failed";
    std::array<char, 4096> buffer;
    size_t n;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
        output.append(buffer.data(), n);
    ::pclose(pipe);
    return output;
}

// A collector with fixed texts whose dump runs the given function.
class FakeCollector : public IDumpedInfo {
public:
    FakeCollector(std::string name, std::string text,
                  std::function<bool(const boost::filesystem::path&)> dumper = nullptr)
        : m_name(std::move(name)), m_text(std::move(text)), m_dumper(std::move(dumper)) {}
    std::string name() const override { return m_name; }
    bool collect() override {
        ++collected;
        return true;
    }
    std::string text() const override { return m_text; }
    bool dump(const boost::filesystem::path& folder) override { return m_dumper ? m_dumper(folder) : true; }
    int collected = 0;

private:
    std::string m_name;
    std::string m_text;
    std::function<bool(const boost::filesystem::path&)> m_dumper;
};

} // namespace test
} // namespace yul
