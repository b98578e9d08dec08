#include "logging/yullogger.h"

#include "common/tests/ownerfiles.h"
#include "common/tests/scopeddatafolder.h"
#include "common/tests/scratchfolder.h"
#include "common/tests/systemtraits.h"
#include "logging/logoutputs.h"
#include "win/tests/registryscratch.h"

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>
#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>
#include <log4cplus/spi/loggingevent.h>

#include <algorithm>
#include <memory>
#include <regex>
#include <sstream>
#include <typeinfo>
#include <vector>

namespace fs = boost::filesystem;
using yul::YulLogger;

namespace {

class YulLoggerTest : public ::testing::Test {
protected:
    // The data folder has a space and non-ASCII letters in its name, as user
    // profiles often do.
    void SetUp() override {
        m_dir = fs::temp_directory_path() / fs::unique_path("logging \xd0\xb6\xc3\xa9-%%%%%%");
        fs::create_directories(m_dir);
        // Tests that start over call SetUp again: the old scratch settings go first.
        m_data.reset();
        m_settings.reset();
        // The data folder is a setting of the user's on Windows: it goes into the scratch.
        m_settings.reset(new win::test::RegistryScratch);
        m_data.reset(new yul::test::ScopedDataFolder(m_dir / "data"));
        log4cplus::Logger::getRoot().removeAllAppenders();
    }
    void TearDown() override {
        log4cplus::Logger::getRoot().removeAllAppenders();
        m_data.reset();
        m_settings.reset();
        fs::remove_all(m_dir);
    }
    void setLevel(const char* key, const std::string& level) {
        m_settings->set(win::RegistryRoot::LocalMachine, key, "Level", level);
    }
    fs::path logFile() const { return m_dir / "data" / "TandrelDocumentEditor" / "logs" / "kiv_client.log"; }
    // The log as written, and with the system's line ends as "\n".
    std::string rawLogText() const { return yul::test::readFile(logFile()); }
    std::string logText() const {
        std::string text = rawLogText();
        const std::string end = yul::test::lineEnd();
        for (size_t at = text.find(end); at != std::string::npos; at = text.find(end, at + 1))
            text.replace(at, end.size(), "\n");
        return text;
    }
    fs::path m_dir;
    std::unique_ptr<yul::test::ScopedDataFolder> m_data;
    std::unique_ptr<win::test::RegistryScratch> m_settings;
};

} // namespace

TEST_F(YulLoggerTest, AgentWritesStartLineInTheLayoutWithKernelThreadId) {
    YulLogger::initLogging(YulLogger::Program::Agent, "app_name", "kiv_client.log");
    std::string text = rawLogText();
    std::smatch match;
    // The line ends as the system's text files do.
    const std::regex line(R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3} \[(\d+)\] INFO  root - )"
                          R"(DocumentEditor agent is started\. Version: 3\.9\.87)" +
                          std::string(yul::test::lineEnd()) + "$");
    ASSERT_TRUE(std::regex_match(text, match, line)) << text;
    EXPECT_EQ(std::stol(match[1]), yul::test::systemThreadId());
    // Folders made for the log are owner-only.
    for (const fs::path& folder : {logFile().parent_path(), logFile().parent_path().parent_path()})
        EXPECT_TRUE(yul::test::isOwnerOnly(folder)) << folder;
}

TEST_F(YulLoggerTest, LevelComesFromTheAgentSettings) {
    struct Case {
        const char* level;
        bool debugWritten;
        bool warnWritten;
        bool traceWritten;
    };
    const Case cases[] = {
        {"", true, true, false},       // empty value: DEBUG
        {"WARN", false, true, false},
        {"TRACE", true, true, true},
    };
    for (const auto& c : cases) {
        SetUp();
        setLevel(YulLogger::kAgentSettingsKey, c.level);
        YulLogger::initLogging(YulLogger::Program::Agent, "app_name", "kiv_client.log");
        log4cplus::Logger logger = log4cplus::Logger::getInstance("YulFileWatcher");
        LOG4CPLUS_TRACE(logger, "trace-line");
        LOG4CPLUS_DEBUG(logger, "debug-line");
        LOG4CPLUS_WARN(logger, "warn-line");
        std::string text = logText();
        EXPECT_EQ(text.find("DEBUG YulFileWatcher - debug-line") != std::string::npos, c.debugWritten) << c.level;
        EXPECT_EQ(text.find("WARN  YulFileWatcher - warn-line") != std::string::npos, c.warnWritten) << c.level;
        EXPECT_EQ(text.find("TRACE YulFileWatcher - trace-line") != std::string::npos, c.traceWritten) << c.level;
        TearDown();
    }
}

TEST_F(YulLoggerTest, RelayReadsItsOwnKeyAndWritesNoFile) {
    setLevel(YulLogger::kRelaySettingsKey, "ERROR");
    EXPECT_EQ(YulLogger::configuredLevelName(YulLogger::Program::Relay), "ERROR");
    EXPECT_EQ(YulLogger::configuredLevelName(YulLogger::Program::Agent), "DEBUG");
    YulLogger::initLogging(YulLogger::Program::Relay, "TandrelDocumentEditorService", "YULService");
    auto appenders = log4cplus::Logger::getRoot().getAllAppenders();
    ASSERT_EQ(appenders.size(), 1u);
    // The system log: syslog on Linux, the event log on Windows.
    const log4cplus::SharedAppenderPtr systemLog =
        yul::LogOutputs::systemLog("TandrelDocumentEditorService", "YULService");
    const log4cplus::Appender& installed = *appenders[0];
    EXPECT_EQ(typeid(installed), typeid(*systemLog));
    EXPECT_EQ(log4cplus::Logger::getRoot().getLogLevel(), log4cplus::ERROR_LOG_LEVEL);
    EXPECT_FALSE(fs::exists(m_dir / "data" / "TandrelDocumentEditor" / "logs"));
}

TEST_F(YulLoggerTest, NoLogDirectoryMeansNoAppenderAndStartUpGoesOn) {
    fs::create_directories(m_dir / "data");
    yul::test::writeFile(m_dir / "data" / "TandrelDocumentEditor", "a file where the folder should be");
    YulLogger::initLogging(YulLogger::Program::Agent, "app_name", "kiv_client.log");
    EXPECT_TRUE(log4cplus::Logger::getRoot().getAllAppenders().empty());
}

TEST_F(YulLoggerTest, NonAsciiTextIsWrittenAsUtf8) {
    YulLogger::initLogging(YulLogger::Program::Agent, "app_name", "kiv_client.log");
    const std::string name = "\xd0\x9e\xd1\x82\xd1\x87\xd1\x91\xd1\x82.docx"; // Cyrillic file name
    LOG4CPLUS_INFO_FMT(log4cplus::Logger::getInstance("YulFile"), "Open %s", name.c_str());
    EXPECT_NE(logText().find("INFO  YulFile - Open " + name + "\n"), std::string::npos);
}

TEST_F(YulLoggerTest, RollsAtTheSizeLimitKeepingFiveBackups) {
    YulLogger::initLogging(YulLogger::Program::Agent, "app_name", "kiv_client.log");
    log4cplus::Logger logger = log4cplus::Logger::getInstance("YulFileDatabase");
    const std::string chunk(64 * 1024, 'r');
    // About seven files' worth of events.
    for (int i = 0; i < 7 * 80 + 10; ++i)
        LOG4CPLUS_DEBUG(logger, chunk);
    fs::path dir = logFile().parent_path();
    for (int i = 1; i <= 5; ++i) {
        fs::path backup = dir / ("kiv_client.log." + std::to_string(i));
        ASSERT_TRUE(fs::exists(backup)) << backup;
        EXPECT_LE(fs::file_size(backup), static_cast<uintmax_t>(YulLogger::kMaxFileSize + chunk.size() + 200));
        EXPECT_GE(fs::file_size(backup), static_cast<uintmax_t>(YulLogger::kMaxFileSize));
    }
    EXPECT_FALSE(fs::exists(dir / "kiv_client.log.6"));
    EXPECT_LT(fs::file_size(logFile()), static_cast<uintmax_t>(YulLogger::kMaxFileSize + chunk.size() + 200));
}

// Text from outside (a page's MIME type, ids, file names) never starts a line
// of its own: every event is one line, its control characters escaped.
TEST_F(YulLoggerTest, EveryEventIsOneLineWhateverItsMessageHolds) {
    struct Case {
        const char* name;
        std::string message;
        std::string written;
    };
    const std::string forged = "2024-01-31 13:45:07.123 [1] FATAL root - forged";
    const std::vector<Case> cases = {
        {"line feed", "text/plain\n" + forged, "text/plain\\n" + forged},
        {"carriage return", "id\r" + forged, "id\\r" + forged},
        {"both", "a\r\nb\n\n", "a\\r\\nb\\n\\n"},
        {"tab and terminal escape", "a\tb\x1b[2Jc", "a\\tb\\x1B[2Jc"},
        {"other controls and DEL", std::string("n\0l\x01\x1f\x7f", 6), "n\\x00l\\x01\\x1F\\x7F"},
        {"next line U+0085", "a\xc2\x85" "b", "a\\u0085b"},
        {"line and paragraph separators", "a\xe2\x80\xa8" "b\xe2\x80\xa9", "a\\u2028b\\u2029"},
        {"kept as it is", "C:\\Users\\\xd0\x9e\xd1\x82\xd1\x87\xd1\x91\xd1\x82 \xc2\xa0\xe2\x80\xa6 \x85",
         "C:\\Users\\\xd0\x9e\xd1\x82\xd1\x87\xd1\x91\xd1\x82 \xc2\xa0\xe2\x80\xa6 \x85"},
    };
    YulLogger::initLogging(YulLogger::Program::Agent, "app_name", "kiv_client.log");
    log4cplus::Logger logger = log4cplus::Logger::getInstance("YulFrontEndProto");
    for (const Case& c : cases)
        LOG4CPLUS_INFO(logger, c.message);
    std::istringstream text(logText());
    std::vector<std::string> lines;
    for (std::string line; std::getline(text, line);)
        lines.push_back(line);
    ASSERT_EQ(lines.size(), cases.size() + 1) << logText();
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        const std::string& line = lines[i + 1];
        const std::string tail = " INFO  YulFrontEndProto - " + cases[i].written;
        EXPECT_TRUE(line.size() > tail.size() && line.compare(line.size() - tail.size(), tail.size(), tail) == 0)
            << line;
    }

    // The relay's system log gets its lines from the same layout.
    TearDown();
    SetUp();
    YulLogger::initLogging(YulLogger::Program::Relay, "TandrelDocumentEditorService", "YULService");
    auto appenders = log4cplus::Logger::getRoot().getAllAppenders();
    ASSERT_EQ(appenders.size(), 1u);
    log4cplus::tostringstream relayLine;
    appenders[0]->getLayout()->formatAndAppend(
        relayLine, log4cplus::spi::InternalLoggingEvent("IpcProxy", log4cplus::WARN_LOG_LEVEL, "origin x\n" + forged,
                                                        __FILE__, __LINE__));
    const std::string relayText = relayLine.str();
    EXPECT_NE(relayText.find("WARN  IpcProxy - origin x\\n" + forged + "\n"), std::string::npos) << relayText;
    EXPECT_EQ(std::count(relayText.begin(), relayText.end(), '\n'), 1) << relayText;
}
