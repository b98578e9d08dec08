#include "common/deployment.h"

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace fs = boost::filesystem;
using yul::Deployment;

namespace {

class DeploymentTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_dir = fs::temp_directory_path() / fs::unique_path("deploy-%%%%%%");
        fs::create_directories(m_dir);
        setenv("TANDREL_SYSCONF_DIR", m_dir.c_str(), 1);
    }
    void TearDown() override {
        unsetenv("TANDREL_SYSCONF_DIR");
        fs::remove_all(m_dir);
    }
    void writeSettings(const std::string& text) { std::ofstream(m_dir / "registry.ini") << text; }
    fs::path m_dir;
};

} // namespace

TEST_F(DeploymentTest, BuildDefaultsUseTheReservedDomain) {
    Deployment d = Deployment::load();
    EXPECT_EQ(d.hostUs, "https://www.tandrel.example/");
    EXPECT_EQ(d.hostUs2, "https://us2.tandrel.example/");
    EXPECT_EQ(d.hostEu, "https://eu.tandrel.example/");
    EXPECT_EQ(d.originSuffix, ".tandrel.example");
    EXPECT_EQ(d.relayHostName, "local-editor.tandrel.example");
    EXPECT_TRUE(d.relayPrivateKeyFile.empty());
}

TEST_F(DeploymentTest, MachineSettingsOverrideOnlyWhatTheyName) {
    writeSettings("[SOFTWARE\\Tandrel\\TandrelDocumentEditor\\Deployment]\n"
                  "HostEu=https://eu.example.org/\n"
                  "OriginSuffix=.example.org\n"
                  "RelayPrivateKeyFile=/secure/relay.key\n"
                  "ConnectTo=www.example.org:443:127.0.0.1:8443;eu.example.org:443:127.0.0.1:8444\n");
    Deployment d = Deployment::load();
    EXPECT_EQ(d.hostEu, "https://eu.example.org/");
    EXPECT_EQ(d.originSuffix, ".example.org");
    EXPECT_EQ(d.relayPrivateKeyFile, "/secure/relay.key");
    EXPECT_EQ(d.connectTo, "www.example.org:443:127.0.0.1:8443;eu.example.org:443:127.0.0.1:8444");
    EXPECT_EQ(d.hostUs, "https://www.tandrel.example/");
}
