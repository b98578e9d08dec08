#include "supporttool/tests/supporttestplatform.h"

#include "common/tests/environment.h"
#include "common/tests/scratchfolder.h"
#include "win/tests/registryscratch.h"

#include <boost/filesystem.hpp>
#include <boost/nowide/convert.hpp>
#include <minizip/unzip.h>

#include <windows.h>
#include <minizip/iowin32.h>

#include <cstdlib>

namespace fs = boost::filesystem;

namespace yul {
namespace test {

namespace {

// Opens an archive for reading by its wide name.
unzFile openArchive(const fs::path& zip) {
    zlib_filefunc64_def functions;
    fill_win32_filefunc64W(&functions);
    return unzOpen2_64(zip.wstring().c_str(), &functions);
}

// Reads the current entry whole; false on a read or checksum error.
bool readCurrent(unzFile archive, std::string& data) {
    if (unzOpenCurrentFile(archive) != UNZ_OK)
        return false;
    char buffer[4096];
    int n;
    while ((n = unzReadCurrentFile(archive, buffer, sizeof buffer)) > 0)
        data.append(buffer, static_cast<size_t>(n));
    // Closing checks the entry's CRC once all of it was read.
    const int closed = unzCloseCurrentFile(archive);
    return n == 0 && closed == UNZ_OK;
}

// An environment variable's value before a test changed it.
class SavedVariable {
public:
    explicit SavedVariable(const char* name) : m_name(name) {
        if (const char* value = std::getenv(name)) {
            m_had = true;
            m_value = value;
        }
    }
    ~SavedVariable() {
        if (m_had)
            setEnvironment(m_name, m_value);
        else
            unsetEnvironment(m_name);
    }

private:
    std::string m_name;
    bool m_had = false;
    std::string m_value;
};

const char kShellFolders[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";

} // namespace

std::string listArchive(const fs::path& zip) {
    unzFile archive = openArchive(zip);
    if (!archive)
        return "cannot open " + zip.string();
    std::string listing;
    for (int rc = unzGoToFirstFile(archive); rc == UNZ_OK; rc = unzGoToNextFile(archive)) {
        unz_file_info64 info;
        char name[1024] = {};
        if (unzGetCurrentFileInfo64(archive, &info, name, sizeof name - 1, nullptr, 0, nullptr, 0) != UNZ_OK)
            break;
        listing += std::string(name) + "|" + ((info.flag & 0x800) ? "utf8" : "plain") + "|" +
                   std::to_string(info.uncompressed_size) + "\n";
    }
    unzClose(archive);
    return listing;
}

std::string readEntry(const fs::path& zip, const std::string& entry) {
    unzFile archive = openArchive(zip);
    if (!archive)
        return "cannot open " + zip.string();
    std::string data;
    if (unzLocateFile(archive, entry.c_str(), 1) != UNZ_OK || !readCurrent(archive, data))
        data = "cannot read " + entry;
    unzClose(archive);
    return data;
}

bool archiveIntact(const fs::path& zip) {
    unzFile archive = openArchive(zip);
    if (!archive)
        return false;
    bool intact = true;
    int rc = unzGoToFirstFile(archive);
    for (; rc == UNZ_OK && intact; rc = unzGoToNextFile(archive)) {
        std::string data;
        intact = readCurrent(archive, data);
    }
    intact = intact && rc == UNZ_END_OF_LIST_OF_FILE;
    return unzClose(archive) == UNZ_OK && intact;
}

struct ScopedTempFolder::Saved {
    SavedVariable tmp{"TMP"};
};

ScopedTempFolder::ScopedTempFolder(const fs::path& folder) : m_saved(new Saved) {
    setEnvironment("TMP", folder.string());
}

ScopedTempFolder::~ScopedTempFolder() = default;

struct ProductMachine::State {
    explicit State(const fs::path& root) : root(root) {}
    fs::path root;
    win::test::RegistryScratch registry;
};

ProductMachine::ProductMachine(const fs::path& root) : m_state(new State(root)) {
    fs::create_directories(root / "data");
    fs::create_directories(root / "local");
    // The shell reads the user's folders from HKEY_CURRENT_USER, which is the
    // scratch key in this process now.
    set(win::RegistryRoot::CurrentUser, kShellFolders, "AppData", (root / "data").string());
    set(win::RegistryRoot::CurrentUser, kShellFolders, "Local AppData", (root / "local").string());
}

ProductMachine::~ProductMachine() = default;

void ProductMachine::set(win::RegistryRoot root, const std::string& keyPath, const std::string& name,
                         const std::string& value) {
    m_state->registry.set(root, keyPath, name, value);
}

fs::path ProductMachine::logFile() const {
    return m_state->root / "data" / "TandrelDocumentEditor" / "logs" / "kiv_client.log";
}

fs::path ProductMachine::olderProgramFolder() const { return m_state->root / "local" / "TandrelDocumentEditor"; }

TestAgent::TestAgent(const fs::path& program, const fs::path& folder, const fs::path& portFile, bool withChild) {
    // The probe matches the program file name, so the stand-in agent runs under
    // the agent's name.
    const fs::path agent = folder / "TandrelDocumentEditorClient.exe";
    fs::create_directories(folder);
    fs::copy_file(program, agent, fs::copy_option::overwrite_if_exists);
    std::wstring commandLine = L"\"" + agent.wstring() + L"\" \"" + portFile.wstring() + L"\"";
    if (withChild)
        commandLine += L" child";
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    if (CreateProcessW(nullptr, &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
        CloseHandle(process.hThread);
        m_handle = process.hProcess;
        m_pid = static_cast<int>(process.dwProcessId);
    }
}

TestAgent::~TestAgent() {
    if (m_child > 0) {
        if (HANDLE child = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, static_cast<DWORD>(m_child))) {
            TerminateProcess(child, 9);
            WaitForSingleObject(child, 5000);
            CloseHandle(child);
        }
    }
    if (m_handle) {
        TerminateProcess(m_handle, 9);
        WaitForSingleObject(m_handle, 5000);
        CloseHandle(m_handle);
    }
}

int currentProcessId() { return static_cast<int>(GetCurrentProcessId()); }

} // namespace test
} // namespace yul
