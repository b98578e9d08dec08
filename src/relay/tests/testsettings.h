#pragma once

#include <map>
#include <memory>
#include <string>

namespace relaytest {

// Points this process's machine-wide settings (the Deployment values, which the
// relay reads each time it starts) at values of the test's own, while it lives.
// Linux: a registry.ini in a scratch folder that TANDREL_SYSCONF_DIR points at
// (restored afterwards).
// Windows: the values of the settings key under HKEY_LOCAL_MACHINE itself,
// restored afterwards. A scratch key standing in for HKEY_LOCAL_MACHINE would
// hide the machine's cryptographic providers too, from which OpenSSL takes its
// entropy: TLS contexts could no longer be made.
class MachineSettings {
public:
    MachineSettings();
    ~MachineSettings();
    MachineSettings(const MachineSettings&) = delete;
    MachineSettings& operator=(const MachineSettings&) = delete;

    // Replaces the values in use with these.
    void use(const std::map<std::string, std::string>& values);

private:
    struct State;
    std::unique_ptr<State> m_state;
};

} // namespace relaytest
