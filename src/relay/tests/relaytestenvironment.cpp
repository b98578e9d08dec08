#include "relaytestenvironment.h"

#include "logging/tests/logcapture.h"

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include <cstdlib>

namespace relaytest {

namespace {

std::string g_identityDir;
// Everything every logger writes, for the whole test program.
LogCapture* g_capture = nullptr;

class RelayEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        auto dir = boost::filesystem::temp_directory_path() / boost::filesystem::unique_path("relay-test-%%%%%%%%");
        g_identityDir = dir.string();
        std::string command = std::string(MAKE_IDENTITY_SCRIPT) + " '" + g_identityDir + "' >/dev/null";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        ::setenv("TANDREL_SYSCONF_DIR", g_identityDir.c_str(), 1);

        g_capture = new LogCapture("");
    }
    void TearDown() override { boost::filesystem::remove_all(g_identityDir); }
};

const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new RelayEnvironment());

} // namespace

const std::string& identityDir() { return g_identityDir; }

void clearLog() { g_capture->clear(); }

std::vector<std::string> logLines() { return g_capture->namedLines(); }

bool logContains(const std::string& text) { return countLog(text) > 0; }

size_t countLog(const std::string& text) { return g_capture->count(text); }

bool waitForLog(const std::string& text, std::chrono::milliseconds timeout, size_t count) {
    return g_capture->waitFor(text, timeout, count);
}

} // namespace relaytest
