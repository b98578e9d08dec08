#include "relaytestenvironment.h"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>
#include <log4cplus/appender.h>
#include <log4cplus/logger.h>
#include <log4cplus/spi/loggingevent.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>

namespace relaytest {

namespace {

std::mutex g_mutex;
std::condition_variable g_logged;
std::vector<std::string> g_lines;
std::string g_identityDir;

class CaptureAppender : public log4cplus::Appender {
public:
    ~CaptureAppender() override { destructorImpl(); }
    void close() override {}

protected:
    void append(const log4cplus::spi::InternalLoggingEvent& event) override {
        std::string line = event.getLoggerName() + " " +
                           log4cplus::getLogLevelManager().toString(event.getLogLevel()) + " " + event.getMessage();
        std::lock_guard<std::mutex> lock(g_mutex);
        g_lines.push_back(std::move(line));
        g_logged.notify_all();
    }
};

class RelayEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        auto dir = boost::filesystem::temp_directory_path() / boost::filesystem::unique_path("relay-test-%%%%%%%%");
        g_identityDir = dir.string();
        std::string command = std::string(MAKE_IDENTITY_SCRIPT) + " '" + g_identityDir + "' >/dev/null";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        ::setenv("TANDREL_SYSCONF_DIR", g_identityDir.c_str(), 1);

        log4cplus::Logger root = log4cplus::Logger::getRoot();
        root.setLogLevel(log4cplus::TRACE_LOG_LEVEL);
        root.addAppender(log4cplus::SharedAppenderPtr(new CaptureAppender()));
    }
    void TearDown() override { boost::filesystem::remove_all(g_identityDir); }
};

const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new RelayEnvironment());

} // namespace

const std::string& identityDir() { return g_identityDir; }

void clearLog() {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_lines.clear();
}

std::vector<std::string> logLines() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_lines;
}

namespace {
size_t countLocked(const std::string& text) {
    size_t n = 0;
    for (const auto& line : g_lines)
        if (line.find(text) != std::string::npos)
            ++n;
    return n;
}
} // namespace

bool logContains(const std::string& text) { return countLog(text) > 0; }

size_t countLog(const std::string& text) {
    std::lock_guard<std::mutex> lock(g_mutex);
    return countLocked(text);
}

bool waitForLog(const std::string& text, std::chrono::milliseconds timeout, size_t count) {
    std::unique_lock<std::mutex> lock(g_mutex);
    return g_logged.wait_for(lock, timeout, [&] { return countLocked(text) >= count; });
}

} // namespace relaytest
