/*
 * Gives each test two INI stores in a fresh temporary folder by pointing the machine-store
 * variable and XDG_CONFIG_HOME at it, while SavedEnv members hold the earlier values. set keeps
 * every value written so far in memory and rewrites the root's whole file from it, so the file
 * always matches what the test set.
 */
#include "win/tests/registryscratch.h"

#include "common/tests/environment.h"

#include <boost/filesystem.hpp>

#include <cstdlib>
#include <fstream>
#include <map>
#include <stdexcept>

namespace fs = boost::filesystem;

namespace win {
namespace test {

struct RegistryScratch::State {
    yul::test::SavedEnv sysconf{"TANDREL_SYSCONF_DIR"};
    yul::test::SavedEnv config{"XDG_CONFIG_HOME"};
    fs::path folder = fs::temp_directory_path() / fs::unique_path("registry-scratch-%%%%-%%%%");
    // Per root: key path -> value name -> text.
    std::map<RegistryRoot, std::map<std::string, std::map<std::string, std::string>>> values;
};

RegistryScratch::RegistryScratch() : m_state(new State) {
    fs::create_directories(m_state->folder / "machine");
    fs::create_directories(m_state->folder / "user" / "tandrel");
    ::setenv("TANDREL_SYSCONF_DIR", (m_state->folder / "machine").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (m_state->folder / "user").c_str(), 1);
}

RegistryScratch::~RegistryScratch() {
    boost::system::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    fs::remove_all(m_state->folder, ec);
}

void RegistryScratch::set(RegistryRoot root, const std::string& keyPath, const std::string& name,
                          const std::string& value) {
    // Map ordering writes sections and names sorted, and setting a name again replaces its text
    // instead of adding a second line.
    auto& keys = m_state->values[root];
    keys[keyPath][name] = value;
    // trunc rebuilds the file each time; storePath is read now, so it follows the environment set
    // in the constructor.
    std::ofstream out(RegistryKey::storePath(root), std::ios::trunc);
    for (const auto& key : keys) {
        out << "[" << key.first << "]\n";
        for (const auto& entry : key.second)
            out << entry.first << "=" << entry.second << "\n";
    }
    if (!out)
        throw std::runtime_error("cannot write " + RegistryKey::storePath(root));
}

} // namespace test
} // namespace win
