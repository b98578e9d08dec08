/*
 * Creates two keys under a unique path in the real HKEY_CURRENT_USER and uses RegOverridePredefKey
 * so that this process's HKEY_LOCAL_MACHINE and HKEY_CURRENT_USER handles resolve to them. set
 * writes through the stored handles rather than the predefined ones. The destructor lifts both
 * overrides before closing the keys and deleting the tree.
 */
#include "win/tests/registryscratch.h"

#include <boost/nowide/convert.hpp>

#include <windows.h>

#include <atomic>
#include <stdexcept>

namespace win {
namespace test {

namespace {

// Creates or opens the key with full access and throws with the Win32 code on failure; the caller
// must close the returned handle.
HKEY createKey(HKEY parent, const std::wstring& path) {
    HKEY key = nullptr;
    LONG result = RegCreateKeyExW(parent, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
    if (result != ERROR_SUCCESS)
        throw std::runtime_error("RegCreateKeyExW failed: " + std::to_string(result));
    return key;
}

} // namespace

struct RegistryScratch::State {
    std::wstring base;
    HKEY machine = nullptr;
    HKEY user = nullptr;
};

RegistryScratch::RegistryScratch() : m_state(new State) {
    // The process id, tick count and a per-process counter together keep scratches in one process
    // or in several on different paths.
    static std::atomic<unsigned> counter{0};
    m_state->base = L"Software\\TandrelTests\\" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                    std::to_wstring(GetTickCount()) + L"-" + std::to_wstring(++counter);
    // Both keys are created before any override, so both lie under the real HKEY_CURRENT_USER.
    m_state->machine = createKey(HKEY_CURRENT_USER, m_state->base + L"\\machine");
    m_state->user = createKey(HKEY_CURRENT_USER, m_state->base + L"\\user");
    if (RegOverridePredefKey(HKEY_LOCAL_MACHINE, m_state->machine) != ERROR_SUCCESS ||
        RegOverridePredefKey(HKEY_CURRENT_USER, m_state->user) != ERROR_SUCCESS)
        throw std::runtime_error("RegOverridePredefKey failed");
}

RegistryScratch::~RegistryScratch() {
    // Passing null restores the real hives for this process before the handles they pointed at are
    // closed.
    RegOverridePredefKey(HKEY_LOCAL_MACHINE, nullptr);
    RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
    RegCloseKey(m_state->machine);
    RegCloseKey(m_state->user);
    // Deleted under the real HKEY_CURRENT_USER, which is in effect again now that the overrides
    // are lifted.
    RegDeleteTreeW(HKEY_CURRENT_USER, m_state->base.c_str());
}

void RegistryScratch::set(RegistryRoot root, const std::string& keyPath, const std::string& name,
                          const std::string& value) {
    // Uses the scratch handles directly, so the value lands in the scratch whatever the predefined
    // keys currently mean.
    HKEY key = createKey(root == RegistryRoot::LocalMachine ? m_state->machine : m_state->user,
                         boost::nowide::widen(keyPath));
    const std::wstring text = boost::nowide::widen(value);
    // The size is in bytes and counts the terminating NUL: "abc" stores 4 wide characters, 8
    // bytes.
    LONG result = RegSetValueExW(key, boost::nowide::widen(name).c_str(), 0, REG_SZ,
                                 reinterpret_cast<const BYTE*>(text.c_str()),
                                 static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
    // Closed before the result is checked, so a failed write still releases the handle.
    RegCloseKey(key);
    if (result != ERROR_SUCCESS)
        throw std::runtime_error("RegSetValueExW failed: " + std::to_string(result));
}

} // namespace test
} // namespace win
