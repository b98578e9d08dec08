/*
 * Reads string values from one open registry key on Windows. open keeps the HKEY from
 * RegOpenKeyExW in m_handle, and every registry call stores its result in m_lastResult. readString
 * queries the value into a buffer that grows as needed and converts its UTF-16 text to UTF-8.
 * close releases the handle, and the destructor calls close. readRegistryString wraps the
 * open-and-read sequence for a single value.
 */
#include "registrykey.h"

#include <boost/nowide/convert.hpp>

#include <windows.h>

#include <vector>

namespace win {

namespace {

HKEY predefinedKey(RegistryRoot root) {
    return root == RegistryRoot::LocalMachine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
}

HKEY toHandle(std::intptr_t handle) { return reinterpret_cast<HKEY>(handle); }

} // namespace

std::string RegistryKey::storePath(RegistryRoot root) {
    return root == RegistryRoot::LocalMachine ? "HKEY_LOCAL_MACHINE" : "HKEY_CURRENT_USER";
}

RegistryKey::RegistryKey(RegistryRoot root, std::string keyPath) : m_root(root), m_keyPath(std::move(keyPath)) {}

RegistryKey::~RegistryKey() { close(); }

bool RegistryKey::open(unsigned access) {
    if (m_open)
        return true;
    HKEY key = nullptr;
    // The key path is converted from UTF-8 to UTF-16 for the wide API; a failed open leaves m_open
    // false and the error in m_lastResult.
    m_lastResult = RegOpenKeyExW(predefinedKey(m_root), boost::nowide::widen(m_keyPath).c_str(), 0, access, &key);
    if (m_lastResult == ERROR_SUCCESS) {
        m_handle = reinterpret_cast<std::intptr_t>(key);
        m_open = true;
    }
    return m_open;
}

bool RegistryKey::readString(const std::string& name, std::string& value) {
    if (!m_open) {
        m_lastResult = ERROR_INVALID_HANDLE;
        return false;
    }
    const std::wstring wideName = boost::nowide::widen(name);
    // The value may grow between the size query and the read: ask again with
    // the size the system reports, plus room, until it fits.
    std::vector<BYTE> buffer(4096);
    DWORD size = 2048;
    LONG result = RegQueryValueExW(toHandle(m_handle), wideName.c_str(), nullptr, nullptr, buffer.data(), &size);
    // On ERROR_MORE_DATA, size holds the bytes the value needs. A value of 6000 bytes makes size
    // 7024 and the buffer 14048 bytes before the query repeats.
    while (result == ERROR_MORE_DATA) {
        size += 1024;
        buffer.assign(static_cast<size_t>(size) * 2, 0);
        result = RegQueryValueExW(toHandle(m_handle), wideName.c_str(), nullptr, nullptr, buffer.data(), &size);
    }
    m_lastResult = result;
    if (result != ERROR_SUCCESS)
        return false;
    // The data is UTF-16 text, not always NUL-terminated; it ends at its first NUL.
    const wchar_t* text = reinterpret_cast<const wchar_t*>(buffer.data());
    size_t length = 0;
    // size is the number of bytes written, so 10 bytes give at most 5 UTF-16 units, and the scan
    // stops at the first NUL within them.
    const size_t maxLength = size / sizeof(wchar_t);
    while (length < maxLength && text[length] != L'\0')
        ++length;
    value = boost::nowide::narrow(std::wstring(text, length));
    return true;
}

bool RegistryKey::close() {
    if (m_open) {
        m_lastResult = RegCloseKey(toHandle(m_handle));
        // If RegCloseKey fails, the key stays marked open and close returns false.
        if (m_lastResult == ERROR_SUCCESS) {
            m_open = false;
            m_handle = 0;
        }
    }
    return !m_open;
}

std::string readRegistryString(RegistryRoot root, const std::string& keyPath, const std::string& name) {
    RegistryKey key(root, keyPath);
    std::string value;
    // A missing key or value leaves value empty, so a caller cannot tell an absent value from an
    // empty one.
    if (key.open())
        key.readString(name, value);
    return value;
}

} // namespace win
