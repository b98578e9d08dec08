/*
 * Tests the Windows backing of RegistryKey against the real registry. The RealHiveKey fixture
 * creates a key named after the process id under HKEY_CURRENT_USER and lets a test write raw
 * values of any type into it. RegistryKey then opens the same path through
 * RegistryRoot::CurrentUser, and the whole tree is deleted afterwards. Other tests check that
 * storePath names the hives, that lastResult carries Win32 error codes, and that a RegistryScratch
 * redirects HKEY_LOCAL_MACHINE only while it lives.
 */
#include "win/registrykey.h"
#include "win/tests/registryscratch.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <string>

using win::RegistryKey;
using win::RegistryRoot;

namespace {

// A key of the test's own in the real HKEY_CURRENT_USER hive, deleted afterwards.
class RealHiveKey : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps parallel processes apart; a later test in the same process reuses
        // the name after TearDown has deleted the tree.
        m_path = "Software\\TandrelTests\\hive-" + std::to_string(GetCurrentProcessId());
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, wide(m_path).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                  &m_key, nullptr),
                  ERROR_SUCCESS);
    }
    void TearDown() override {
        RegCloseKey(m_key);
        RegDeleteTreeW(HKEY_CURRENT_USER, wide(m_path).c_str());
    }
    // Widens char by char, so it is only right for ASCII paths such as the one built in SetUp.
    static std::wstring wide(const std::string& ascii) { return std::wstring(ascii.begin(), ascii.end()); }
    // Stores the bytes exactly as given, with no terminator added, so a test decides whether the
    // reader meets missing or embedded NULs.
    void setRaw(const wchar_t* name, DWORD type, const void* data, size_t size) {
        ASSERT_EQ(RegSetValueExW(m_key, name, 0, type, static_cast<const BYTE*>(data), static_cast<DWORD>(size)),
                  ERROR_SUCCESS);
    }
    std::string m_path;
    HKEY m_key = nullptr;
};

} // namespace

TEST_F(RealHiveKey, TextIsReadWhateverTheTypeUpToItsFirstNul) {
    const wchar_t expand[] = L"%TEMP%\\logs";
    const wchar_t embedded[] = L"ab\0cd";
    const wchar_t unterminated[] = {L'x', L'y', L'z'};
    const wchar_t multi[] = L"one\0two\0";
    const wchar_t letters[] = L"\x0416\x6587";
    // sizeof includes each array's trailing NUL except for unterminated, which has none, so
    // embedded and multi carry NULs inside their stored data.
    setRaw(L"Expand", REG_EXPAND_SZ, expand, sizeof(expand));
    setRaw(L"Embedded", REG_SZ, embedded, sizeof(embedded));
    setRaw(L"Unterminated", REG_BINARY, unterminated, sizeof(unterminated));
    setRaw(L"Multi", REG_MULTI_SZ, multi, sizeof(multi));
    setRaw(L"Letters", REG_SZ, letters, sizeof(letters));
    // An empty name writes the key's default value.
    setRaw(L"", REG_SZ, L"default", sizeof(L"default"));

    struct Case {
        const char* name;
        const char* text;
    };
    // Text stops at the first NUL whatever the type, so only "ab" and the first multi-string entry
    // come back. Unterminated binary data still reads whole, and the UTF-16 data is returned
    // converted to UTF-8.
    const Case cases[] = {
        {"Expand", "%TEMP%\\logs"},  // not expanded
        {"Embedded", "ab"},
        {"Unterminated", "xyz"},
        {"Multi", "one"},
        {"Letters", "\xd0\x96\xe6\x96\x87"},
        {"", "default"},
    };
    RegistryKey key(RegistryRoot::CurrentUser, m_path);
    ASSERT_TRUE(key.open());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string value;
        EXPECT_TRUE(key.readString(c.name, value));
        EXPECT_EQ(value, c.text);
    }
}

TEST_F(RealHiveKey, LastResultIsTheRegistryErrorCode) {
    // The parent exists but the subkey does not, so open fails with the system's own
    // ERROR_FILE_NOT_FOUND.
    RegistryKey missing(RegistryRoot::CurrentUser, m_path + "\\missing");
    EXPECT_FALSE(missing.open());
    EXPECT_EQ(missing.lastResult(), ERROR_FILE_NOT_FOUND);

    RegistryKey key(RegistryRoot::CurrentUser, m_path);
    // This overload takes an access mask; the other tests open without one.
    ASSERT_TRUE(key.open(KEY_READ));
    std::string value;
    EXPECT_FALSE(key.readString("none", value));
    EXPECT_EQ(key.lastResult(), ERROR_FILE_NOT_FOUND);
    // Closing an open key resets lastResult to success, replacing the earlier lookup failure.
    EXPECT_TRUE(key.close());
    EXPECT_EQ(key.lastResult(), ERROR_SUCCESS);
}

TEST(RegistryKeyWindows, RootsAreTheRegistryHives) {
    // On Windows, storePath names the hive rather than a file.
    EXPECT_EQ(RegistryKey::storePath(RegistryRoot::LocalMachine), "HKEY_LOCAL_MACHINE");
    EXPECT_EQ(RegistryKey::storePath(RegistryRoot::CurrentUser), "HKEY_CURRENT_USER");
    // A key every Windows system has.
    EXPECT_NE(win::readRegistryString(RegistryRoot::LocalMachine,
                                      "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", "SystemRoot"),
              "");
}

// What the scratch settings of other tests rely on: machine values written for a
// test never reach the machine's own HKEY_LOCAL_MACHINE.
TEST(RegistryKeyWindows, ScratchSettingsStayOutOfTheRealHives) {
    const char* path = "SOFTWARE\\TandrelTests\\ScratchProbe";
    {
        win::test::RegistryScratch scratch;
        scratch.set(RegistryRoot::LocalMachine, path, "Level", "TRACE");
        EXPECT_EQ(win::readRegistryString(RegistryRoot::LocalMachine, path, "Level"), "TRACE");
        // Under the scratch, HKEY_LOCAL_MACHINE is an empty scratch key, so even this system value
        // reads empty.
        EXPECT_EQ(win::readRegistryString(RegistryRoot::LocalMachine,
                                          "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", "SystemRoot"),
                  "");
    }
    // Once the scratch is destroyed the override is gone: the probe value never reached the real
    // hive, and the system value reads again.
    EXPECT_EQ(win::readRegistryString(RegistryRoot::LocalMachine, path, "Level"), "");
    EXPECT_NE(win::readRegistryString(RegistryRoot::LocalMachine, "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion",
                                      "SystemRoot"),
              "");
}
