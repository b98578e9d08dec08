#pragma once

#include "win/registrykey.h"

#include <memory>
#include <string>

namespace win {
namespace test {

// Settings of both registry roots private to one test. While it lives,
// RegistryKey and readRegistryString in this process see only the values set()
// wrote, and the machine's own settings stay untouched.
//
// Linux: two INI files in a scratch folder that TANDREL_SYSCONF_DIR and
// XDG_CONFIG_HOME point at (both restored afterwards).
// Windows: two scratch keys below HKEY_CURRENT_USER\Software\TandrelTests stand in
// for HKEY_LOCAL_MACHINE and HKEY_CURRENT_USER in this process
// (RegOverridePredefKey); they are deleted afterwards.
class RegistryScratch {
public:
    RegistryScratch();
    ~RegistryScratch();
    RegistryScratch(const RegistryScratch&) = delete;
    RegistryScratch& operator=(const RegistryScratch&) = delete;

    // Writes a string value, creating the key when it is missing.
    void set(RegistryRoot root, const std::string& keyPath, const std::string& name, const std::string& value);

private:
    struct State;
    std::unique_ptr<State> m_state;
};

} // namespace test
} // namespace win
