/*
 * Linux MachineSettings: construction saves TANDREL_SYSCONF_DIR, creates a scratch folder and
 * points the variable at it. Each use rewrites that folder's registry.ini, and destruction
 * restores or unsets the variable and deletes the folder.
 */
#include "testsettings.h"

#include "common/deployment.h"

#include <boost/filesystem.hpp>
#include <boost/optional.hpp>

#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace relaytest {

namespace fs = boost::filesystem;

struct MachineSettings::State {
    boost::optional<std::string> savedFolder; // TANDREL_SYSCONF_DIR before
    fs::path folder = fs::temp_directory_path() / fs::unique_path("relay-settings-%%%%%%%%");
};

MachineSettings::MachineSettings() : m_state(new State) {
    if (const char* saved = std::getenv("TANDREL_SYSCONF_DIR"))
        m_state->savedFolder = std::string(saved);
    fs::create_directories(m_state->folder);
    ::setenv("TANDREL_SYSCONF_DIR", m_state->folder.c_str(), 1);
}

MachineSettings::~MachineSettings() {
    if (m_state->savedFolder)
        ::setenv("TANDREL_SYSCONF_DIR", m_state->savedFolder->c_str(), 1);
    else
        ::unsetenv("TANDREL_SYSCONF_DIR");
    boost::system::error_code ec;
    fs::remove_all(m_state->folder, ec);
}

void MachineSettings::use(const std::map<std::string, std::string>& values) {
    // Truncating drops the previous use's values. With std::map the lines come out sorted by name,
    // so {"RelayCaFile", "/x/ca.pem"} writes one section header and then RelayCaFile=/x/ca.pem.
    std::ofstream file((m_state->folder / "registry.ini").string(), std::ios::trunc);
    file << "[" << yul::Deployment::kSettingsKey << "]\n";
    for (const auto& value : values)
        file << value.first << "=" << value.second << "\n";
    if (!file.flush())
        throw std::runtime_error("cannot write the test settings in " + m_state->folder.string());
}

} // namespace relaytest
