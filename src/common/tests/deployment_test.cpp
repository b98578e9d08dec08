/*
 * Tests Deployment::load. With no settings it gives the build defaults under the reserved
 * tandrel.example domain. Values written under its settings key replace only the fields they name,
 * and the RegistryScratch fixture holds those values.
 */
#include "common/deployment.h"
#include "win/tests/registryscratch.h"

#include <gtest/gtest.h>

using yul::Deployment;

namespace {

// Settings of the test's own: the machine's are never read or changed.
class DeploymentTest : public ::testing::Test {
protected:
    void setDeployment(const std::string& name, const std::string& value) {
        // Writes one named value under Deployment::kSettingsKey in the local-machine root of the
        // scratch.
        m_settings.set(win::RegistryRoot::LocalMachine, Deployment::kSettingsKey, name, value);
    }
    win::test::RegistryScratch m_settings;
};

} // namespace

TEST_F(DeploymentTest, BuildDefaultsUseTheReservedDomain) {
    Deployment d = Deployment::load();
    EXPECT_EQ(d.hostUs, "https://www.tandrel.example/");
    EXPECT_EQ(d.hostUs2, "https://us2.tandrel.example/");
    EXPECT_EQ(d.hostEu, "https://eu.tandrel.example/");
    EXPECT_EQ(d.originSuffix, ".tandrel.example");
    EXPECT_EQ(d.relayHostName, "local-editor.tandrel.example");
    // No key file is built in, so it is set only through a setting.
    EXPECT_TRUE(d.relayPrivateKeyFile.empty());
}

TEST_F(DeploymentTest, MachineSettingsOverrideOnlyWhatTheyName) {
    setDeployment("HostEu", "https://eu.example.org/");
    setDeployment("OriginSuffix", ".example.org");
    setDeployment("RelayPrivateKeyFile", "C:\\secure files\\relay.key");
    setDeployment("ConnectTo", "www.example.org:443:127.0.0.1:8443;eu.example.org:443:127.0.0.1:8444");
    Deployment d = Deployment::load();
    EXPECT_EQ(d.hostEu, "https://eu.example.org/");
    EXPECT_EQ(d.originSuffix, ".example.org");
    EXPECT_EQ(d.relayPrivateKeyFile, "C:\\secure files\\relay.key");
    // ConnectTo comes back whole, semicolon-separated entries and all.
    EXPECT_EQ(d.connectTo, "www.example.org:443:127.0.0.1:8443;eu.example.org:443:127.0.0.1:8444");
    // HostUs is not set, so its build default survives beside the overridden fields.
    EXPECT_EQ(d.hostUs, "https://www.tandrel.example/");
}
