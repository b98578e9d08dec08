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

struct ScopedDataFolder::Saved {
    bool had = false;
    DWORD type = REG_EXPAND_SZ;
    std::vector<BYTE> value;
};

ScopedDataFolder::ScopedDataFolder(const boost::filesystem::path& base) : m_saved(new Saved) {
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, kShellFolders, 0, nullptr, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr,
                        &key, nullptr) != ERROR_SUCCESS)
        throw std::runtime_error("cannot open the user's shell folders");
    DWORD size = 0;
    if (RegQueryValueExW(key, L"AppData", nullptr, &m_saved->type, nullptr, &size) == ERROR_SUCCESS) {
        m_saved->value.resize(size);
        m_saved->had = RegQueryValueExW(key, L"AppData", nullptr, &m_saved->type, m_saved->value.data(), &size) ==
                       ERROR_SUCCESS;
    }
    const std::wstring path = base.wstring();
    const LONG rc = RegSetValueExW(key, L"AppData", 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(path.c_str()),
                                   static_cast<DWORD>((path.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS)
        throw std::runtime_error("cannot move the application-data folder");
}

ScopedDataFolder::~ScopedDataFolder() {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kShellFolders, 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS)
        return;
    if (m_saved->had)
        RegSetValueExW(key, L"AppData", 0, m_saved->type, m_saved->value.data(),
                       static_cast<DWORD>(m_saved->value.size()));
    else
        RegDeleteValueW(key, L"AppData");
    RegCloseKey(key);
}

} // namespace test
} // namespace yul
