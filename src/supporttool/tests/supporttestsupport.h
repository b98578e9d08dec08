#pragma once

#include "common/tests/scratchfolder.h"
#include "supporttool/idumpedinfo.h"
#include "supporttool/tests/supporttestplatform.h"

#include <boost/filesystem.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

namespace yul {
namespace test {

// A private scratch folder, removed with the fixture.
using ScratchFolder = TempFolder;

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

// Reads "<pid> <port>" that a test agent wrote, waiting up to five seconds for it.
inline bool readPortFile(const boost::filesystem::path& file, int& pid, int& port) {
    for (int i = 0; i < 500; ++i) {
        std::istringstream in(readFile(file));
        if (in >> pid >> port)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

} // namespace test
} // namespace yul
