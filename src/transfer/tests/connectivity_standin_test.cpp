// What the user is told about an upload that keeps failing, with the service
// reached the way a pinned deployment reaches it: through ConnectTo entries.
#include "transfer/yulfiletransport.h"
#include "transfer/yulfiletransportimpl.h"

#include "logging/tests/logcapture.h"
#include "recordingipccontroller.h"
#include "hostconditions.h"
#include "standinprocess.h"
#include "transfertestsupport.h"

#include "common/deployment.h"
#include "win/tests/registryscratch.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/nowide/args.hpp>
#include <boost/nowide/filesystem.hpp>
#include <gtest/gtest.h>

using namespace transfertest;
using yul::YulFileTransport;
using Impl = yul::YulFileTransportImpl;

namespace {

const char kServiceUrl[] = "https://www.tandrel.example/";
// Mapped onto a loopback port where nothing listens: a service that is down.
const char kDownUrl[] = "https://down.tandrel.example/";
// Mapped onto a name no resolver knows: what a lost network looks like to the
// name look-up.
const char kLostUrl[] = "https://lost.tandrel.example/";

// The stand-in and the machine-wide settings, once for the run: the
// deployment values are read once per process.
class StandinEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        root.reset(new TempFolder("connectivity-standin"));
        const fs::path identity = root->path() / "identity";
        ASSERT_EQ(runProgram({TANDREL_MAKE_IDENTITY, hostPath(identity), "www.tandrel.example"}), 0);
        standin.reset(new StandinProcess(TANDREL_STANDIN_PROGRAM, identity, root->path() / "standin-data"));
        ASSERT_TRUE(standin->started()) << "the stand-in did not start; see " << root->path() << "/standin-data";

        // Bound but not listening: connections to it are refused for the whole run.
        closed.open(boost::asio::ip::tcp::v4());
        closed.bind({boost::asio::ip::address_v4::loopback(), 0});

        keepCertificateStoresOpen();
        settings.reset(new win::test::RegistryScratch);
        useDirectConnections();
        const auto deployment = [this](const char* name, const std::string& value) {
            settings->set(win::RegistryRoot::LocalMachine, yul::Deployment::kSettingsKey, name, value);
        };
        deployment("ServiceCaFile", (identity / "ca.pem").string());
        deployment("ConnectTo", "www.tandrel.example:443:127.0.0.1:" + std::to_string(standin->port()) +
                                    ";down.tandrel.example:443:127.0.0.1:" +
                                    std::to_string(closed.local_endpoint().port()) +
                                    ";lost.tandrel.example:443:no-such-host.invalid:443");
        deployment("StatisticsUrl", "https://www.tandrel.example/stat/documenteditor_win");
    }
    void TearDown() override
    {
        standin.reset();
        settings.reset();
        root.reset();
    }

    std::unique_ptr<TempFolder> root;
    std::unique_ptr<win::test::RegistryScratch> settings;
    std::unique_ptr<StandinProcess> standin;
    boost::asio::io_context io;
    boost::asio::ip::tcp::socket closed{io};
};

StandinEnvironment* g_env = nullptr;

std::vector<std::string> uploadStatuses(const std::vector<StandinControl::Request>& requests)
{
    std::vector<std::string> out;
    for (const auto& r : requests)
        if (r.endpoint == "upload")
            out.push_back(std::to_string(r.status));
    return out;
}

} // namespace

TEST(ConnectivityAfterFailedUploads, ServerErrorsAreSaveErrorsAndOnlyALostWayIsNoNetwork)
{
    const int failures = Impl::kNotifyAfterFailures;
    struct Case {
        const char* name;
        std::string url;
        const char* proxy; // https_proxy while the upload runs, or none
        int serverErrors;  // 500 answers queued for the upload
        int kind;          // the notification after the fifteenth failure
        bool checkFailed;  // the connectivity check found no way to the service
    } cases[] = {
        // The service answers, badly: the check must reach it through ConnectTo.
        {"HTTP 500 behind ConnectTo", kServiceUrl, nullptr, failures, 15, false},
        // Refused by the mapped port: the upload itself cannot connect.
        {"service down", kDownUrl, nullptr, 0, 3, false},
        // The mapped host has no address.
        {"name look-up fails", kLostUrl, nullptr, 0, 3, true},
        // Transfers go through the proxy, whose name cannot be looked up.
        {"proxy not found", kServiceUrl, "proxy.invalid:3128", 0, 3, true},
    };
    StandinControl control(g_env->standin->controlPort());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        control.clearFaults();
        control.clearRequests();
        if (c.serverErrors > 0)
            control.fault("upload", c.serverErrors, "status", 500);
        std::unique_ptr<ScopedHttpsProxy> proxy(c.proxy ? new ScopedHttpsProxy(c.proxy) : nullptr);
        TestStore store;
        LogCapture log{"YulFileTransport"};
        RecordingIpcController controller;
        const std::string id = control.addAttachment("Report.docx", "old");
        auto file = store.add(c.url, "doc/Report.docx", control.token(id, "42"));
        ASSERT_TRUE(file);
        writeFile(file->path(), "work worth keeping");
        {
            YulFileTransport transport(controller, fastTiming(std::chrono::milliseconds(20)));
            transport.upload(file);
            ASSERT_TRUE(controller.ui.waitFor("notification", 1, std::chrono::seconds(60)));
            if (c.serverErrors > 0) {
                // Once the service recovers, the next attempt saves the version.
                ASSERT_TRUE(controller.waitFor("upload"));
                EXPECT_TRUE(controller.lastOk("upload"));
            }
        }
        const auto notifications = controller.ui.calls("notification");
        ASSERT_GE(notifications.size(), 1u);
        EXPECT_EQ(notifications[0].kind, c.kind);
        EXPECT_EQ(notifications[0].text, "Report.docx");
        EXPECT_EQ(log.contains("Network is unreachable for upload"), c.checkFailed);
        if (c.serverErrors > 0) {
            ASSERT_EQ(notifications.size(), 2u);
            EXPECT_EQ(notifications[1].kind, 2);
            std::vector<std::string> expected(c.serverErrors, "500");
            expected.push_back("200");
            EXPECT_EQ(uploadStatuses(control.requests()), expected);
        } else {
            EXPECT_EQ(notifications.size(), 1u);
            EXPECT_EQ(controller.count("upload"), 0u);
            EXPECT_TRUE(uploadStatuses(control.requests()).empty());
        }
    }
}

int main(int argc, char** argv)
{
    boost::nowide::args utf8Arguments(argc, argv);
    boost::nowide::nowide_filesystem();
    ::testing::InitGoogleTest(&argc, argv);
    g_env = new StandinEnvironment;
    ::testing::AddGlobalTestEnvironment(g_env);
    return RUN_ALL_TESTS();
}
