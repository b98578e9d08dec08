#include "relaytestenvironment.h"

#include "testidentity.h"

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sys/stat.h>

namespace relaytest {

namespace {

// Other settings than the identity's own registry.ini, while in use.
boost::filesystem::path g_settingsDir;

} // namespace

namespace detail {

// TANDREL_SYSCONF_DIR points at the identity's folder and its registry.ini.
void setUpIdentity() {
    ASSERT_NO_THROW(identityDir());
    ::setenv("TANDREL_SYSCONF_DIR", identityDir().c_str(), 1);
}

void tearDownIdentity() {
    if (!g_settingsDir.empty())
        boost::filesystem::remove_all(g_settingsDir);
}

} // namespace detail

const std::string& identityDir() { return testIdentity(Installation::Own); }

void useSettings(const std::map<std::string, std::string>& values) {
    if (values.empty()) {
        ::setenv("TANDREL_SYSCONF_DIR", identityDir().c_str(), 1);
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
