#include "registrykey.h"

#include <boost/filesystem.hpp>
#include <boost/property_tree/ini_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <cstdlib>
#include <fstream>
#include <pwd.h>
#include <unistd.h>

namespace win {

namespace {

std::string homeFolder() {
    if (const char* home = std::getenv("HOME"); home && *home)
        return home;
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir)
        return pw->pw_dir;
    return {};
}

} // namespace

std::string RegistryKey::storePath(RegistryRoot root) {
    if (root == RegistryRoot::LocalMachine) {
        const char* dir = std::getenv("TANDREL_SYSCONF_DIR");
        return (boost::filesystem::path(dir && *dir ? dir : TANDREL_DEFAULT_SYSCONF_DIR) / "registry.ini").string();
    }
    const char* config = std::getenv("XDG_CONFIG_HOME");
    boost::filesystem::path base = config && *config ? boost::filesystem::path(config)
                                                     : boost::filesystem::path(homeFolder()) / ".config";
    return (base / "tandrel" / "registry.ini").string();
}

RegistryKey::RegistryKey(RegistryRoot root, std::string keyPath) : m_root(root), m_keyPath(std::move(keyPath)) {}

RegistryKey::~RegistryKey() { close(); }

bool RegistryKey::open(unsigned /*access*/) {
    if (m_open)
        return true;
    boost::property_tree::ptree tree;
    try {
        std::ifstream in(storePath(m_root));
        if (!in) {
            m_lastResult = REGISTRY_FILE_NOT_FOUND;
            return false;
        }
        boost::property_tree::ini_parser::read_ini(in, tree);
    } catch (const std::exception&) {
        m_lastResult = REGISTRY_FILE_NOT_FOUND;
        return false;
    }
    // Section names are key paths and may hold dots, so look them up by name, not by path.
    auto section = tree.find(m_keyPath);
    if (section == tree.not_found()) {
        m_lastResult = REGISTRY_FILE_NOT_FOUND;
        return false;
    }
    m_values.clear();
    for (const auto& value : section->second)
        m_values[value.first] = value.second.data();
    m_open = true;
    m_lastResult = REGISTRY_SUCCESS;
    return true;
}

bool RegistryKey::readString(const std::string& name, std::string& value) {
    if (!m_open) {
        m_lastResult = REGISTRY_FILE_NOT_FOUND;
        return false;
    }
    auto it = m_values.find(name);
    if (it == m_values.end()) {
        m_lastResult = REGISTRY_FILE_NOT_FOUND;
        return false;
    }
    m_lastResult = REGISTRY_SUCCESS;
    // Text ends at its first NUL, as the stored data would.
    value = it->second.substr(0, it->second.find('\0'));
    return true;
}

bool RegistryKey::close() {
    if (m_open) {
        m_values.clear();
        m_open = false;
        m_lastResult = REGISTRY_SUCCESS;
    }
    return !m_open;
}

std::string readRegistryString(RegistryRoot root, const std::string& keyPath, const std::string& name) {
    RegistryKey key(root, keyPath);
    std::string value;
    if (key.open())
        key.readString(name, value);
    return value;
}

} // namespace win
