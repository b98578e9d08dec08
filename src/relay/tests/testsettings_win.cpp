/*
 * Windows MachineSettings: each use writes its values straight into the settings key under
 * HKEY_LOCAL_MACHINE, deleting values the previous use wrote but this one omits. The first write
 * of a name records what the machine held, and destruction puts those records back.
 */
#include "testsettings.h"

#include "common/deployment.h"

#include <boost/nowide/convert.hpp>
#include <windows.h>

#include <set>
#include <stdexcept>

namespace relaytest {

namespace {

// The settings key, open for reading and writing; created when missing.
HKEY openSettings() {
    HKEY key = nullptr;
    const LONG result = ::RegCreateKeyExW(HKEY_LOCAL_MACHINE, boost::nowide::widen(yul::Deployment::kSettingsKey).c_str(),
                                          0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr, &key, nullptr);
    if (result != ERROR_SUCCESS)
        throw std::runtime_error("cannot open the settings key: " + std::to_string(result));
    return key;
}

// Sizes the data in bytes including the terminating null, so "ab" stores 6 bytes; the call's
// result is ignored.
void writeValue(HKEY key, const std::string& name, const std::wstring& text) {
    ::RegSetValueExW(key, boost::nowide::widen(name).c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                     static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
}

} // namespace

struct MachineSettings::State {
    // The machine's values as they were before: name -> (existed, text).
    std::map<std::string, std::pair<bool, std::wstring>> saved;
    // Names written by the last use, so the next use can delete those it drops.
    std::set<std::string> written;

    void remember(HKEY key, const std::string& name) {
        if (saved.count(name))
            return;
        const std::wstring wideName = boost::nowide::widen(name);
        DWORD type = 0, size = 0;
        // A first query with no buffer only fetches the size; a missing value is recorded as
        // absent, so restoration deletes it.
        if (::RegQueryValueExW(key, wideName.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS) {
            saved[name] = {false, std::wstring()};
            return;
        }
        // One extra character guarantees a terminator when the stored data has none, and the
        // resize then cuts at the first null. For example, the 6 bytes of "ab" plus null give a
        // 4-character buffer trimmed to 2.
        std::wstring text(size / sizeof(wchar_t) + 1, L'\0');
        ::RegQueryValueExW(key, wideName.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(&text[0]), &size);
        text.resize(wcsnlen(text.c_str(), text.size()));
        saved[name] = {true, text};
    }
};

MachineSettings::MachineSettings() : m_state(new State) {}

MachineSettings::~MachineSettings() {
    if (m_state->saved.empty())
        return;
    try {
        HKEY key = openSettings();
        for (const auto& saved : m_state->saved) {
            if (saved.second.first)
                writeValue(key, saved.first, saved.second.second);
            else
                ::RegDeleteValueW(key, boost::nowide::widen(saved.first).c_str());
        }
        ::RegCloseKey(key);
    } catch (const std::exception&) {
        // Nothing was written, or nothing can be put back.
    }
}

void MachineSettings::use(const std::map<std::string, std::string>& values) {
    HKEY key = openSettings();
    // Example: after a use of A and B, a use of only A deletes B and rewrites A; B's value from
    // before the tests stays saved for destruction.
    for (const std::string& name : m_state->written) {
        if (!values.count(name))
            ::RegDeleteValueW(key, boost::nowide::widen(name).c_str());
    }
    m_state->written.clear();
    for (const auto& value : values) {
        m_state->remember(key, value.first);
        writeValue(key, value.first, boost::nowide::widen(value.second));
        m_state->written.insert(value.first);
    }
    ::RegCloseKey(key);
}

} // namespace relaytest
