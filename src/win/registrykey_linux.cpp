#include "registrykey.h"

#include "win/useraccount.h"

#include <boost/filesystem.hpp>
#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <utility>
#include <unistd.h>

namespace win {

namespace {

std::string trimmed(const std::string& text) {
    const char* const space = " \t\r\n";
    size_t first = text.find_first_not_of(space);
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(space) - first + 1);
}

// Each problem of a settings file is logged once per process, not at every read
// of every value. Problems found before logging is set up are logged again later.
void reportOnce(const std::string& path, size_t line, const std::string& problem) {
    static std::mutex mutex;
    static std::set<std::pair<std::string, size_t>> reported;
    log4cplus::Logger logger = log4cplus::Logger::getInstance("RegistryKey");
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (reported.count({path, line}))
            return;
        if (!log4cplus::Logger::getRoot().getAllAppenders().empty())
            reported.insert({path, line});
    }
    LOG4CPLUS_ERROR_FMT(logger, "Settings file %s, line %zu: %s", path.c_str(), line, problem.c_str());
}

// The sections of an INI file: "[section]" lines, "Name=text" lines (name and
// text trimmed), comment lines starting with ';' or '#'. A section written twice
// is one section whose later values win; a line that is none of these is
// reported and skipped. Either way the rest of the file still counts.
using Sections = std::map<std::string, std::map<std::string, std::string>>;

Sections parseIni(std::istream& in, const std::string& path) {
    Sections sections;
    std::set<std::string> seen;
    std::map<std::string, std::string>* current = nullptr;
    std::string raw;
    size_t lineNumber = 0;
    while (std::getline(in, raw)) {
        ++lineNumber;
        std::string line = trimmed(raw);
        if (line.empty() || line[0] == ';' || line[0] == '#')
            continue;
        if (line[0] == '[') {
            if (line.back() != ']') {
                reportOnce(path, lineNumber, "section name without closing ']'");
                current = nullptr;
                continue;
            }
            std::string name = trimmed(line.substr(1, line.size() - 2));
            if (!seen.insert(name).second)
                reportOnce(path, lineNumber, "section [" + name + "] written again; its later values win");
            current = &sections[name];
            continue;
        }
        size_t equals = line.find('=');
        if (equals == std::string::npos) {
            reportOnce(path, lineNumber, "'=' character not found");
            continue;
        }
        if (!current)
            continue;  // values outside any section belong to no key
        (*current)[trimmed(line.substr(0, equals))] = trimmed(line.substr(equals + 1));
    }
    return sections;
}

} // namespace

std::string RegistryKey::storePath(RegistryRoot root) {
    if (root == RegistryRoot::LocalMachine) {
        const char* dir = std::getenv("TANDREL_SYSCONF_DIR");
        return (boost::filesystem::path(dir && *dir ? dir : TANDREL_DEFAULT_SYSCONF_DIR) / "registry.ini").string();
    }
    // A relative XDG_CONFIG_HOME is ignored, as the XDG base-directory rules ask.
    const char* config = std::getenv("XDG_CONFIG_HOME");
    boost::filesystem::path base = config && *config == '/' ? boost::filesystem::path(config)
                                                            : boost::filesystem::path(homeDirectory()) / ".config";
    return (base / "tandrel" / "registry.ini").string();
}

RegistryKey::RegistryKey(RegistryRoot root, std::string keyPath) : m_root(root), m_keyPath(std::move(keyPath)) {}

RegistryKey::~RegistryKey() { close(); }

bool RegistryKey::open(unsigned /*access*/) {
    if (m_open)
        return true;
    const std::string path = storePath(m_root);
    std::ifstream in(path);
    if (!in) {
        m_lastResult = REGISTRY_FILE_NOT_FOUND;
        return false;
    }
    Sections sections = parseIni(in, path);
    auto section = sections.find(m_keyPath);
    if (section == sections.end()) {
        m_lastResult = REGISTRY_FILE_NOT_FOUND;
        return false;
    }
    m_values = std::move(section->second);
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
