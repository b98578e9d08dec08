/*
 * Holds the test program's process-wide state: a gtest global environment creates the machine
 * settings, points them at the test identity and starts a log capture before any test runs. The
 * free functions then read or reset that shared capture and those settings.
 */
#include "relaytestenvironment.h"

#include "testidentity.h"
#include "testsettings.h"

#include "logging/tests/logcapture.h"

#include <gtest/gtest.h>

namespace relaytest {

namespace {

// Everything every logger writes, for the whole test program.
LogCapture* g_capture = nullptr;
// The relay's settings while the tests run.
MachineSettings* g_settings = nullptr;

class RelayEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        g_settings = new MachineSettings;
        ASSERT_NO_THROW(useSettings({}));
        g_capture = new LogCapture("");
    }
    void TearDown() override {
        delete g_settings;
        g_settings = nullptr;
    }
};

// Registers the environment during static initialization, so its SetUp runs before the first test;
// gtest owns the object, and the pointer exists only to force the call.
const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new RelayEnvironment());

} // namespace

const std::string& identityDir() { return testIdentity(Installation::Own); }

void useSettings(const std::map<std::string, std::string>& values) {
    g_settings->use(values.empty() ? identitySettings(identityDir()) : values);
}

void clearLog() { g_capture->clear(); }

std::vector<std::string> logLines() { return g_capture->namedLines(); }

bool logContains(const std::string& text) { return countLog(text) > 0; }

size_t countLog(const std::string& text) { return g_capture->count(text); }

bool waitForLog(const std::string& text, std::chrono::milliseconds timeout, size_t count) {
    return g_capture->waitFor(text, timeout, count);
}

} // namespace relaytest
