#include "relaytestenvironment.h"

#include "logging/tests/logcapture.h"

#include <gtest/gtest.h>

namespace relaytest {

namespace {

// Everything every logger writes, for the whole test program.
LogCapture* g_capture = nullptr;

class RelayEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        detail::setUpIdentity();
        g_capture = new LogCapture("");
    }
    void TearDown() override { detail::tearDownIdentity(); }
};

const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new RelayEnvironment());

} // namespace

void clearLog() { g_capture->clear(); }

std::vector<std::string> logLines() { return g_capture->namedLines(); }

bool logContains(const std::string& text) { return countLog(text) > 0; }

size_t countLog(const std::string& text) { return g_capture->count(text); }

bool waitForLog(const std::string& text, std::chrono::milliseconds timeout, size_t count) {
    return g_capture->waitFor(text, timeout, count);
}

} // namespace relaytest
