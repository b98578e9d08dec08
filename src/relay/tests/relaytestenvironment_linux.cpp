#include "relaytestenvironment.h"

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sys/stat.h>

namespace relaytest {

namespace {

// A TLS identity made by scripts/make-identity.sh, with its registry.ini;
// TANDREL_SYSCONF_DIR points at it.
std::string g_identityDir;
boost::filesystem::path g_settingsDir;

} // namespace

namespace detail {

void setUpIdentity() {
    auto dir = boost::filesystem::temp_directory_path() / boost::filesystem::unique_path("relay-test-%%%%%%%%");
    g_identityDir = dir.string();
    std::string command = std::string(MAKE_IDENTITY_SCRIPT) + " '" + g_identityDir + "' >/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    ::setenv("TANDREL_SYSCONF_DIR", g_identityDir.c_str(), 1);
}

void tearDownIdentity() {
    boost::filesystem::remove_all(g_identityDir);
    if (!g_settingsDir.empty())
        boost::filesystem::remove_all(g_settingsDir);
}

} // namespace detail

const std::string& identityDir() { return g_identityDir; }

void useSettings(const std::map<std::string, std::string>& values) {
    if (values.empty()) {
        ::setenv("TANDREL_SYSCONF_DIR", g_identityDir.c_str(), 1);
        return;
    }
    if (g_settingsDir.empty()) {
        g_settingsDir = boost::filesystem::temp_directory_path() / boost::filesystem::unique_path("relay-settings-%%%%%%%%");
        boost::filesystem::create_directories(g_settingsDir);
    }
    std::ofstream file((g_settingsDir / "registry.ini").string(), std::ios::trunc);
    file << "[SOFTWARE\\Tandrel\\TandrelDocumentEditor\\Deployment]\n";
    for (const auto& value : values)
        file << value.first << "=" << value.second << "\n";
    ::setenv("TANDREL_SYSCONF_DIR", g_settingsDir.c_str(), 1);
}

void openToOthers(const std::string& path) { ::chmod(path.c_str(), 0644); }

} // namespace relaytest
