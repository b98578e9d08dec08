/*
 * Windows versions of the scoped folder moves. Each Saved holds a ShellFolderEntry that rewrites
 * one value under the user's User Shell Folders key when it is made, and restores that value when
 * it is destroyed. The old value is kept as raw bytes with its registry type, so it goes back as
 * it was, or is deleted if there was none. A failure to open or set the key throws from the
 * constructor, and then nothing has been changed that needs restoring.
 */
#include "common/tests/scopeddatafolder.h"

#include <windows.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace yul {
namespace test {

namespace {

const wchar_t kShellFolders[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";

} // namespace

// One entry of the user's shell folders, set for a while and restored after.
class ShellFolderEntry {
public:
    ShellFolderEntry(const wchar_t* name, const boost::filesystem::path& folder) : m_name(name) {
        HKEY key = nullptr;
        if (RegCreateKeyExW(HKEY_CURRENT_USER, kShellFolders, 0, nullptr, 0, KEY_QUERY_VALUE | KEY_SET_VALUE,
                            nullptr, &key, nullptr) != ERROR_SUCCESS)
            throw std::runtime_error("cannot open the user's shell folders");
        DWORD size = 0;
        // The first query, with no buffer, learns the size. The second reads the bytes, and only
        // its success marks the value as present.
        if (RegQueryValueExW(key, m_name, nullptr, &m_type, nullptr, &size) == ERROR_SUCCESS) {
            m_value.resize(size);
            m_had = RegQueryValueExW(key, m_name, nullptr, &m_type, m_value.data(), &size) == ERROR_SUCCESS;
        }
        const std::wstring path = folder.wstring();
        // The size counts the terminating null, so a four-character path is stored as (4 + 1) * 2
        // = 10 bytes.
        const LONG rc = RegSetValueExW(key, m_name, 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(path.c_str()),
                                       static_cast<DWORD>((path.size() + 1) * sizeof(wchar_t)));
        RegCloseKey(key);
        if (rc != ERROR_SUCCESS)
            throw std::runtime_error("cannot move a shell folder");
    }
    ~ShellFolderEntry() {
        HKEY key = nullptr;
        if (RegOpenKeyExW(HKEY_CURRENT_USER, kShellFolders, 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS)
            return;
        if (m_had)
            RegSetValueExW(key, m_name, 0, m_type, m_value.data(), static_cast<DWORD>(m_value.size()));
        else
            RegDeleteValueW(key, m_name);
        RegCloseKey(key);
    }

private:
    const wchar_t* m_name;
    bool m_had = false;
    // The queries overwrite this when a value exists, so the old type is written back on restore.
    DWORD m_type = REG_EXPAND_SZ;
    std::vector<BYTE> m_value;
};

struct ScopedDataFolder::Saved {
    explicit Saved(const boost::filesystem::path& base) : entry(L"AppData", base) {}
    ShellFolderEntry entry;
};

ScopedDataFolder::ScopedDataFolder(const boost::filesystem::path& base) : m_saved(new Saved(base)) {}

ScopedDataFolder::~ScopedDataFolder() = default;

struct ScopedDesktopFolder::Saved {
    explicit Saved(const boost::filesystem::path& desktop) : entry(L"Desktop", desktop) {}
    ShellFolderEntry entry;
};

ScopedDesktopFolder::ScopedDesktopFolder(const boost::filesystem::path& desktop, const boost::filesystem::path&)
    : m_saved(new Saved(desktop)) {}

ScopedDesktopFolder::~ScopedDesktopFolder() = default;

} // namespace test
} // namespace yul
