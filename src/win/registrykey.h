#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace win {

// The two registry roots the product reads.
enum class RegistryRoot { LocalMachine, CurrentUser };

constexpr RegistryRoot HKEY_LOCAL_MACHINE_ROOT = RegistryRoot::LocalMachine;
constexpr RegistryRoot HKEY_CURRENT_USER_ROOT = RegistryRoot::CurrentUser;

// Access rights accepted by open(); reading is all the product does.
constexpr unsigned KEY_READ_ACCESS = 0x20019;

// Result codes kept in lastResult() (the Windows error codes of the same meaning).
constexpr long REGISTRY_SUCCESS = 0;
constexpr long REGISTRY_FILE_NOT_FOUND = 2;

// A key of the settings store that reads string values.
//
// On Windows this is the registry itself: HKEY_LOCAL_MACHINE or HKEY_CURRENT_USER
// and the key path below it, in the process's own registry view; lastResult()
// holds the registry call's error code.
//
// On Linux each root is an INI file: the section named exactly like the key path
// (backslashes included) holds the key's values as Name=text lines.
//   machine: $TANDREL_SYSCONF_DIR/registry.ini (default /etc/tandrel/registry.ini)
//   user:    $XDG_CONFIG_HOME/tandrel/registry.ini (default ~/.config/tandrel/registry.ini)
class RegistryKey {
public:
    RegistryKey(RegistryRoot root, std::string keyPath);
    ~RegistryKey();
    RegistryKey(const RegistryKey&) = delete;
    RegistryKey& operator=(const RegistryKey&) = delete;

    // Opens the key if not open yet; returns whether it is open.
    bool open(unsigned access = KEY_READ_ACCESS);
    // Reads a value as text, up to its first NUL; on failure the output is left
    // untouched. The value's type is not checked.
    bool readString(const std::string& name, std::string& value);
    // Returns true when the key is no longer open.
    bool close();

    bool isOpen() const { return m_open; }
    long lastResult() const { return m_lastResult; }

    // Where a root is kept on this machine: its INI file on Linux, the name of
    // the registry hive on Windows.
    static std::string storePath(RegistryRoot root);

private:
    RegistryRoot m_root;
    std::string m_keyPath;
    std::map<std::string, std::string> m_values;  // Linux: the key's values, read at open()
    [[maybe_unused]] std::intptr_t m_handle = 0;   // Windows: the open key
    bool m_open = false;
    long m_lastResult = REGISTRY_SUCCESS;
};

// Reads one value: the text, or an empty string when the key or value is missing.
std::string readRegistryString(RegistryRoot root, const std::string& keyPath, const std::string& name);

} // namespace win
