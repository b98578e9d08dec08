#include "relaytestenvironment.h"

#include "testidentity.h"

#include <aclapi.h>
#include <boost/nowide/convert.hpp>
#include <gtest/gtest.h>
#include <windows.h>

#include <set>

namespace relaytest {

namespace {

const wchar_t* const kSettingsKey = L"SOFTWARE\\Tandrel\\TandrelDocumentEditor\\Deployment";

// The machine's settings as they were before the tests.
std::map<std::string, std::pair<bool, std::wstring>> g_savedValues; // name -> (existed, text)
std::set<std::string> g_written;

HKEY openSettings() {
    HKEY key = nullptr;
    const LONG result = ::RegCreateKeyExW(HKEY_LOCAL_MACHINE, kSettingsKey, 0, nullptr, 0, KEY_READ | KEY_WRITE,
                                          nullptr, &key, nullptr);
    EXPECT_EQ(result, ERROR_SUCCESS) << "cannot open the settings key";
    return result == ERROR_SUCCESS ? key : nullptr;
}

void remember(HKEY key, const std::string& name) {
    if (g_savedValues.count(name))
        return;
    const std::wstring wideName = boost::nowide::widen(name);
    DWORD type = 0, size = 0;
    if (::RegQueryValueExW(key, wideName.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS) {
        g_savedValues[name] = {false, std::wstring()};
        return;
    }
    std::wstring text(size / sizeof(wchar_t) + 1, L'\0');
    ::RegQueryValueExW(key, wideName.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(&text[0]), &size);
    text.resize(wcsnlen(text.c_str(), text.size()));
    g_savedValues[name] = {true, text};
}

void writeValue(HKEY key, const std::string& name, const std::wstring& text) {
    ::RegSetValueExW(key, boost::nowide::widen(name).c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                     static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
}

void writeSettings(const std::map<std::string, std::string>& values) {
    HKEY key = openSettings();
    if (!key)
        return;
    for (const std::string& name : g_written) {
        if (!values.count(name))
            ::RegDeleteValueW(key, boost::nowide::widen(name).c_str());
    }
    g_written.clear();
    for (const auto& value : values) {
        remember(key, value.first);
        writeValue(key, value.first, boost::nowide::widen(value.second));
        g_written.insert(value.first);
    }
    ::RegCloseKey(key);
}

} // namespace

namespace detail {

void setUpIdentity() { writeSettings(identitySettings(identityDir())); }

void tearDownIdentity() {
    HKEY key = openSettings();
    if (!key)
        return;
    for (const auto& saved : g_savedValues) {
        if (saved.second.first)
            writeValue(key, saved.first, saved.second.second);
        else
            ::RegDeleteValueW(key, boost::nowide::widen(saved.first).c_str());
    }
    ::RegCloseKey(key);
}

} // namespace detail

const std::string& identityDir() { return testIdentity(Installation::Own); }

void useSettings(const std::map<std::string, std::string>& values) {
    writeSettings(values.empty() ? identitySettings(identityDir()) : values);
}

void openToOthers(const std::string& path) {
    const std::wstring widePath = boost::nowide::widen(path);
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_EQ(::GetNamedSecurityInfoW(widePath.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                      &dacl, nullptr, &descriptor),
              static_cast<DWORD>(ERROR_SUCCESS));
    EXPLICIT_ACCESSW everyone{};
    everyone.grfAccessPermissions = GENERIC_READ;
    everyone.grfAccessMode = GRANT_ACCESS;
    everyone.Trustee.TrusteeForm = TRUSTEE_IS_NAME;
    everyone.Trustee.ptstrName = const_cast<LPWSTR>(L"EVERYONE");
    PACL opened = nullptr;
    EXPECT_EQ(::SetEntriesInAclW(1, &everyone, dacl, &opened), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(::SetNamedSecurityInfoW(const_cast<LPWSTR>(widePath.c_str()), SE_FILE_OBJECT,
                                      DACL_SECURITY_INFORMATION, nullptr, nullptr, opened, nullptr),
              static_cast<DWORD>(ERROR_SUCCESS));
    ::LocalFree(opened);
    ::LocalFree(descriptor);
}

} // namespace relaytest
