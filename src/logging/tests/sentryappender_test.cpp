#include "logging/sentryappender.h"

#include "common/deployment.h"
#include "common/version.h"
#include "common/wirejson.h"
#include "common/yulutils.h"
#include "common/tests/scopeddatafolder.h"
#include "common/tests/systemtraits.h"
#include "logging/yullogger.h"
#include "transfer/tests/hostconditions.h"
#include "transfer/tests/standinprocess.h"
#include "win/tests/registryscratch.h"

#include <boost/filesystem.hpp>
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>
#include <log4cplus/spi/loggingevent.h>

#include <chrono>
#include <regex>

namespace fs = boost::filesystem;
using log4cplus::SentryAppender;

namespace {

const std::string kPublic = "0123456789abcdef0123456789abcdef";
const std::string kSecret = "fedcba9876543210fedcba9876543210";

struct Sent {
    std::string url;
    std::vector<std::string> headers;
    std::string body;
};

log4cplus::spi::InternalLoggingEvent eventAt(log4cplus::LogLevel level, const std::string& message,
                                             std::time_t seconds, int milliseconds) {
    return log4cplus::spi::InternalLoggingEvent("YulIpcController", level, "", {}, message, "", "",
                                               log4cplus::helpers::from_time_t(seconds) +
                                                   std::chrono::milliseconds(milliseconds),
                                               "yulipccontroller.cpp", 42, "void yul::YulIpcController::init()");
}

} // namespace

TEST(SentryAppenderTest, DsnGivesStoreUrlAndKeys) {
    struct Case {
        const char* dsn;
        bool valid;
        const char* storeUrl;
        const char* publicKey;
        const char* secretKey;
    };
    const std::string documented = "https://" + kPublic + ":" + kSecret + "@errors.tandrel.example/42";
    const Case cases[] = {
        {documented.c_str(), true, "https://errors.tandrel.example/api/42/store/", kPublic.c_str(), kSecret.c_str()},
        {"https://pub:sec@LOCALHOST:8443/7", true, "https://localhost:8443/api/7/store/", "pub", "sec"},
        {"https://pub:sec@[::1]/7", true, "https://[::1]/api/7/store/", "pub", "sec"},
        {"https://key@errors.example/sub%2Fpath/9?x=1", true, "https://errors.example/api/sub/path/9/store/", "key",
         "key"},
        {"", false, "", "", ""},
        {"http://pub:sec@errors.example/42", false, "", "", ""},
        {"https://errors.example/42", false, "", "", ""},
        {"https://:sec@errors.example/42", false, "", "", ""},
        {"https://pub:sec@errors.example", false, "", "", ""},
        {"https://pub:sec@errors.example/4%G2", false, "", "", ""},
        {"https://pub:sec@errors.example/4 2", false, "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dsn);
        int calls = 0;
        SentryAppender appender(c.dsn, [&](const std::string&, const std::vector<std::string>&, const std::string&) {
            ++calls;
        });
        EXPECT_EQ(appender.active(), c.valid);
        EXPECT_EQ(appender.storeUrl(), c.storeUrl);
        EXPECT_EQ(appender.publicKey(), c.publicKey);
        EXPECT_EQ(appender.secretKey(), c.secretKey);
        appender.doAppend(eventAt(log4cplus::FATAL_LOG_LEVEL, "boom", 1767275107, 0));
        EXPECT_EQ(calls, c.valid ? 1 : 0) << "an unusable DSN sends nothing";
    }
}

TEST(SentryAppenderTest, LevelNames) {
    const std::pair<log4cplus::LogLevel, const char*> cases[] = {
        {log4cplus::TRACE_LOG_LEVEL, "debug"}, {log4cplus::DEBUG_LOG_LEVEL, "debug"}, {19999, "debug"},
        {log4cplus::INFO_LOG_LEVEL, "info"},   {29999, "info"},                      {log4cplus::WARN_LOG_LEVEL, "warning"},
        {39999, "warning"},                    {log4cplus::ERROR_LOG_LEVEL, "error"}, {49999, "error"},
        {log4cplus::FATAL_LOG_LEVEL, "fatal"}, {log4cplus::OFF_LOG_LEVEL, "fatal"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SentryAppender::levelName(c.first), c.second) << c.first;
}

TEST(SentryAppenderTest, ReportAndHeadersCarryTheEventInUtc) {
    std::string osName, osVersion;
    yul::osInfo(osName, osVersion);
    // 13:45:07.891 UTC: the report drops the milliseconds, the header counts whole seconds.
    auto event = eventAt(log4cplus::FATAL_LOG_LEVEL, "Не удалось: \"a/b\"\n", 1767275107, 891);
    EXPECT_EQ(SentryAppender::reportJson(event, "00112233445566778899aabbccddeeff"),
              "{\"event_id\":\"00112233445566778899aabbccddeeff\",\"timestamp\":\"2026-01-01T13:45:07\","
              "\"message\":\"Не удалось: \\\"a\\/b\\\"\\n\",\"level\":\"fatal\",\"logger\":\"YulIpcController\","
              "\"platform\":\"c++\",\"culprit\":\"void yul::YulIpcController::init()\",\"release\":\"3.9.87\","
              "\"tags\":{\"dev_name\":\"" + osName + "\",\"os_version\":\"" + osVersion +
                  "\",\"os_build_version\":\"\"}}\n");
    EXPECT_EQ(SentryAppender::requestHeaders(1767275107, kPublic, kSecret),
              (std::vector<std::string>{"Accept: application/json", "Content-Type: application/json",
                                        "X-Sentry-Auth: Sentry sentry_version=5, sentry_client=DE, "
                                        "sentry_timestamp=1767275107, sentry_key=" + kPublic +
                                            ", sentry_secret=" + kSecret}));
    // Bytes that are not UTF-8 do not break the report.
    std::string repaired = SentryAppender::reportJson(eventAt(log4cplus::FATAL_LOG_LEVEL, "bad \xff byte", 0, 0), "x");
    EXPECT_NE(repaired.find("bad \xEF\xBF\xBD byte"), std::string::npos);
}

TEST(SentryAppenderTest, OnlyEventsAtTheThresholdAreSentEachWithItsOwnId) {
    std::vector<Sent> sent;
    log4cplus::SharedAppenderPtr appender(new SentryAppender(
        "https://" + kPublic + ":" + kSecret + "@errors.tandrel.example/42",
        [&](const std::string& url, const std::vector<std::string>& headers, const std::string& body) {
            sent.push_back({url, headers, body});
        }));
    appender->setThreshold(log4cplus::FATAL_LOG_LEVEL);
    log4cplus::Logger logger = log4cplus::Logger::getInstance("SentryAppenderTest");
    logger.setAdditivity(false);
    logger.addAppender(appender);
    LOG4CPLUS_ERROR(logger, "an error");
    LOG4CPLUS_FATAL(logger, "first fatal");
    LOG4CPLUS_FATAL(logger, "second fatal");
    appender->close();
    LOG4CPLUS_FATAL(logger, "after close");
    logger.removeAllAppenders();

    ASSERT_EQ(sent.size(), 2u);
    const std::regex id("\\{\"event_id\":\"([0-9a-f]{32})\",");
    std::smatch first, second;
    ASSERT_TRUE(std::regex_search(sent[0].body, first, id));
    ASSERT_TRUE(std::regex_search(sent[1].body, second, id));
    EXPECT_NE(first[1].str(), second[1].str());
    EXPECT_NE(sent[0].body.find("\"message\":\"first fatal\",\"level\":\"fatal\""), std::string::npos);
    EXPECT_EQ(sent[0].url, "https://errors.tandrel.example/api/42/store/");
}

namespace {

std::string httpGet(const std::string& url) {
    std::string body;
    CURL* curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 10L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, +[](char* data, size_t size, size_t count, void* out) {
        static_cast<std::string*>(out)->append(data, size * count);
        return size * count;
    });
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    curl_easy_perform(curl);
    curl_easy_cleanup(curl);
    return body;
}

// The stand-in service with a machine settings file that trusts it and names it
// as the error collector (or not), and an agent data folder for the log.
class ErrorReportServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_dir = fs::temp_directory_path() / fs::unique_path("errorreport-%%%%%%");
        fs::create_directories(m_dir / "data");
        ASSERT_EQ(transfertest::runProgram({MAKE_IDENTITY_SCRIPT, transfertest::hostPath(m_dir / "identity"),
                                            "www.tandrel.example", "us2.tandrel.example", "eu.tandrel.example"}),
                  0);
        m_standin.reset(new transfertest::StandinProcess(STANDIN_PROGRAM, m_dir / "identity", m_dir / "standin"));
        ASSERT_TRUE(m_standin->started());
        transfertest::keepCertificateStoresOpen();
        m_settings.reset(new win::test::RegistryScratch);
        m_settings->set(win::RegistryRoot::LocalMachine, yul::Deployment::kSettingsKey, "ServiceCaFile",
                        (m_dir / "identity" / "ca.pem").string());
        m_data.reset(new yul::test::ScopedDataFolder(m_dir / "data"));
    }
    void TearDown() override {
        log4cplus::Logger::getRoot().removeAllAppenders();
        m_standin.reset();
        m_data.reset();
        m_settings.reset();
        boost::system::error_code ec;
        fs::remove_all(m_dir, ec);
    }
    void setDsn(const std::string& dsn) {
        m_settings->set(win::RegistryRoot::LocalMachine, yul::Deployment::kSettingsKey, "ErrorReportDsn", dsn);
    }
    std::vector<std::string> recordedErrors() {
        yul::WireJson::Tree tree;
        std::vector<std::string> events;
        std::string reply = httpGet("http://127.0.0.1:" + std::to_string(m_standin->controlPort()) + "/control/errors");
        EXPECT_TRUE(yul::WireJson::read(reply, tree)) << reply;
        if (auto list = tree.get_child_optional("events"))
            for (const auto& item : *list)
                events.push_back(item.second.data());
        return events;
    }

    fs::path m_dir;
    std::unique_ptr<transfertest::StandinProcess> m_standin;
    std::unique_ptr<win::test::RegistryScratch> m_settings;
    std::unique_ptr<yul::test::ScopedDataFolder> m_data;
};

} // namespace

TEST_F(ErrorReportServiceTest, AFatalEventReachesTheCollectorOnceAndAnErrorDoesNot) {
    setDsn("https://" + kPublic + ":" + kSecret + "@localhost:" + std::to_string(m_standin->port()) + "/42");
    yul::YulLogger::initLogging(yul::YulLogger::Program::Agent, "app_name", "kiv_client.log");
    EXPECT_EQ(log4cplus::Logger::getRoot().getAllAppenders().size(), 2u);

    log4cplus::Logger logger = log4cplus::Logger::getInstance("YulIpcController");
    LOG4CPLUS_ERROR(logger, "only an error");
    EXPECT_TRUE(recordedErrors().empty());
    LOG4CPLUS_FATAL(logger, "Монитор не запущен");
    std::vector<std::string> events = recordedErrors();
    ASSERT_EQ(events.size(), 1u);
    const std::string osName = yul::test::systemName();
    const std::regex shape(
        "\\{\"event_id\":\"[0-9a-f]{32}\",\"timestamp\":\"\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\","
        "\"message\":\"Монитор не запущен\",\"level\":\"fatal\",\"logger\":\"YulIpcController\","
        "\"platform\":\"c\\+\\+\",\"culprit\":\"[^\"]*TestBody[^\"]*\",\"release\":\"3\\.9\\.87\","
        "\"tags\":\\{\"dev_name\":\"" + osName + "\",\"os_version\":\"[^\"]*\",\"os_build_version\":\"\"\\}\\}\n");
    EXPECT_TRUE(std::regex_match(events[0], shape)) << events[0];
}

TEST_F(ErrorReportServiceTest, WithoutADsnNothingIsAttachedOrSent) {
    yul::YulLogger::initLogging(yul::YulLogger::Program::Agent, "app_name", "kiv_client.log");
    EXPECT_EQ(log4cplus::Logger::getRoot().getAllAppenders().size(), 1u);
    LOG4CPLUS_FATAL(log4cplus::Logger::getInstance("YulIpcController"), "nobody hears this");
    EXPECT_TRUE(recordedErrors().empty());
}
