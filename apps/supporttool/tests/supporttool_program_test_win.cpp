// The support tool program as a user runs it: a per-user installation in the
// user's registry with the agent's log in the user's data folder; the tool's
// dialog is found by its title, the report read from it, the archive saved
// through the save dialog and read back, and Exit ends the program with 0.
#include "common/tests/scopeddatafolder.h"
#include "supporttool/documenteditorinfo.h"
#include "supporttool/tests/supporttestsupport.h"
#include "win/tests/startedprogram_win.h"

#include <gtest/gtest.h>

#include <boost/nowide/convert.hpp>

#include <windows.h>
#include <dlgs.h>

#include <algorithm>
#include <chrono>
#include <sstream>
#include <vector>

namespace fs = boost::filesystem;
using namespace yul;
using namespace yul::test;
using namespace std::chrono_literals;
using win::test::StartedProgram;
using win::test::windowText;

namespace {

// The installation's values in the user's own registry for the test's time;
// what was there before comes back afterwards.
class UserInstallation {
public:
    // If the key cannot be created, m_key stays null and ready() reports false; the test then
    // stops at its ASSERT.
    UserInstallation(const std::string& version, const std::string& path) {
        const std::wstring key = boost::nowide::widen(DocumentEditorInfo::kClientKey);
        // The keys above the installation's that this test makes go again too.
        for (const wchar_t* parent : {L"SOFTWARE\\Tandrel\\TandrelDocumentEditor", L"SOFTWARE\\Tandrel"}) {
            HKEY existing = nullptr;
            if (RegOpenKeyExW(HKEY_CURRENT_USER, parent, 0, KEY_READ, &existing) == ERROR_SUCCESS)
                RegCloseKey(existing);
            else
                m_madeParents.push_back(parent);
        }
        DWORD disposition = 0;
        if (RegCreateKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &m_key,
                            &disposition) != ERROR_SUCCESS)
            return;
        // A key made here is deleted as a whole tree in the destructor; a key that already existed
        // only has its two values put back.
        m_created = disposition == REG_CREATED_NEW_KEY;
        for (const wchar_t* name : {L"Version", L"Path"})
            m_saved.push_back(read(name));
        write(L"Version", version);
        write(L"Path", path);
    }
    ~UserInstallation() {
        if (!m_key)
            return;
        if (m_created) {
            // Closed before its tree is deleted.
            RegCloseKey(m_key);
            RegDeleteTreeW(HKEY_CURRENT_USER, boost::nowide::widen(DocumentEditorInfo::kClientKey).c_str());
            for (const wchar_t* parent : m_madeParents)
                RegDeleteKeyW(HKEY_CURRENT_USER, parent);
            return;
        }
        const wchar_t* names[] = {L"Version", L"Path"};
        // m_saved holds Version then Path, matching names; a value that was there is written back,
        // and one that was not is deleted.
        for (size_t i = 0; i < m_saved.size(); ++i) {
            if (m_saved[i].first)
                RegSetValueExW(m_key, names[i], 0, REG_SZ, reinterpret_cast<const BYTE*>(m_saved[i].second.c_str()),
                               static_cast<DWORD>((m_saved[i].second.size() + 1) * sizeof(wchar_t)));
            else
                RegDeleteValueW(m_key, names[i]);
        }
        RegCloseKey(m_key);
    }
    bool ready() const { return m_key != nullptr; }

private:
    std::pair<bool, std::wstring> read(const wchar_t* name) {
        wchar_t text[1024] = {};
        // The buffer starts zeroed and the size leaves one character unused, so any string read
        // stays terminated. A value of 1024 or more characters reads as absent.
        DWORD size = sizeof text - sizeof(wchar_t);
        if (RegQueryValueExW(m_key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(text), &size) != ERROR_SUCCESS)
            return {false, std::wstring()};
        return {true, text};
    }
    void write(const wchar_t* name, const std::string& value) {
        const std::wstring text = boost::nowide::widen(value);
        // The REG_SZ size is in bytes and includes the terminating null character.
        RegSetValueExW(m_key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                       static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
    }

    HKEY m_key = nullptr;
    bool m_created = false;
    std::vector<const wchar_t*> m_madeParents;
    std::vector<std::pair<bool, std::wstring>> m_saved;
};

// Gathers the text of each child window in a vector passed through LPARAM; returning TRUE keeps
// the enumeration going.
BOOL CALLBACK collectText(HWND child, LPARAM data) {
    reinterpret_cast<std::vector<std::string>*>(data)->push_back(windowText(child));
    return TRUE;
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        result.push_back(line);
    return result;
}

bool has(const std::vector<std::string>& values, const std::string& value) {
    return std::find(values.begin(), values.end(), value) != values.end();
}

} // namespace

TEST(SupportToolProgramTest, FindsTheInstallationAndSavesItsArchive) {
    ScratchFolder scratch;
    const fs::path log = scratch.path() / "data" / "TandrelDocumentEditor" / "logs" / "kiv_client.log";
    fs::create_directories(log.parent_path());
    // CRLF line ending, because the archived copy is compared byte for byte further down.
    writeFile(log, "2026-12-14 INFO  root - DocumentEditor agent is started. Version: 3.9.87\r\n");
    ScopedDataFolder dataFolder(scratch.path() / "data");
    UserInstallation installation("3.9.87", SUPPORT_TOOL_PROGRAM);
    ASSERT_TRUE(installation.ready());

    StartedProgram program(fs::path(SUPPORT_TOOL_PROGRAM).wstring());
    ASSERT_TRUE(program.started());
    HWND dialog = program.waitForDialog(L"Tandrel Support Tool");
    ASSERT_NE(dialog, nullptr) << "the dialog did not appear";
    const std::string report = windowText(GetDlgItem(dialog, 1002));
    // Each report section is a heading with a colon, a CRLF, 64 dashes and a CRLF, for example
    // "Windows:", then the rule.
    const std::string rule = ":\r\n" + std::string(64, '-') + "\r\n";
    // Position 0: the report must begin with the product's section.
    EXPECT_EQ(report.find("Document Editor" + rule + "version:3.9.87 (PerUser) (not launched)\r\n"), 0u) << report;
    EXPECT_NE(report.find("\r\n\r\nWindows" + rule + "version: "), std::string::npos) << report;
    EXPECT_NE(report.find(" 64bit\r\nsystem proxy: "), std::string::npos) << report;
    EXPECT_NE(report.find("\r\n\r\nEvent Viewer" + rule), std::string::npos) << report;

    // Save: the save dialog of the program, a name typed in, then the tool's answer.
    const fs::path saved = scratch.path() / "support archive.zip";
    // Posted, not sent: the click opens a modal save dialog inside the tool, and a SendMessage
    // would block the test until it closed.
    PostMessageW(GetDlgItem(dialog, 1004), BM_CLICK, 0, 0);
    HWND save = program.waitForDialog(L"Save file");
    ASSERT_NE(save, nullptr) << "no save dialog";
    const std::wstring name = saved.wstring();
    // The common dialog names its file-name box cmb13 in one style and edt1 in the other, so
    // whichever exists is used.
    HWND nameBox = GetDlgItem(save, cmb13) ? GetDlgItem(save, cmb13) : GetDlgItem(save, edt1);
    SendMessageW(nameBox, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(name.c_str()));
    PostMessageW(save, WM_COMMAND, IDOK, 0);
    // The answer comes in a box that has the same title as the main dialog, which is why the main
    // dialog is passed to the wait as well.
    HWND box = program.waitForDialog(L"Tandrel Support Tool", dialog, 120);
    ASSERT_NE(box, nullptr) << "no message after the save";
    std::vector<std::string> texts;
    EnumChildWindows(box, collectText, reinterpret_cast<LPARAM>(&texts));
    EXPECT_TRUE(has(texts, "All data collected and saved successfully"));
    PostMessageW(box, WM_COMMAND, IDOK, 0);

    ASSERT_TRUE(fs::exists(saved));
    EXPECT_TRUE(archiveIntact(saved));
    // Each line of the listing is a name followed by '|'-separated fields; the top folder comes
    // first, marked utf8 with 0 as its last field.
    const std::vector<std::string> entries = lines(listArchive(saved));
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries.front(), "support_tool\\|utf8|0");
    std::vector<std::string> names;
    // Only the name, up to the first '|', is compared below.
    for (const std::string& entry : entries)
        names.push_back(entry.substr(0, entry.find('|')));
    for (const char* expected :
         {"support_tool\\Document Editor\\", "support_tool\\Document Editor\\Document Editor.txt",
          "support_tool\\Document Editor\\kiv_client.log", "support_tool\\Windows.txt", "support_tool\\Event Viewer\\"})
        EXPECT_TRUE(has(names, expected)) << expected << "\n" << listArchive(saved);
    // The agent's log must be archived unchanged.
    EXPECT_EQ(readEntry(saved, "support_tool\\Document Editor\\kiv_client.log"), readFile(log));
    const std::string product = readEntry(saved, "support_tool\\Document Editor\\Document Editor.txt");
    // Fields are tab-separated, and Status has a space after its tab.
    EXPECT_EQ(product.find(std::string("# Document Editor\r\nVersion:\t3.9.87 (PerUser)\r\nPath:\t") +
                           SUPPORT_TOOL_PROGRAM + "\r\nLogs:\t" + log.string() + "\r\nStatus:\t not launched\r\n"),
              0u)
        << product;
    const std::string windows = readEntry(saved, "support_tool\\Windows.txt");
    EXPECT_EQ(windows.find("Windows "), 0u) << windows;
    EXPECT_NE(windows.find("\r\nBitness: 64\r\nNetwork: \r\nProxy: "), std::string::npos) << windows;

    PostMessageW(GetDlgItem(dialog, 1001), BM_CLICK, 0, 0);
    // Preset to 99, so a value left unset by endsWithin cannot pass as exit code 0.
    DWORD code = 99;
    ASSERT_TRUE(program.endsWithin(30s, code)) << "Exit did not end it";
    EXPECT_EQ(code, 0u);
}
