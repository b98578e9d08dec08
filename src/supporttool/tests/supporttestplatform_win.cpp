/*
 * Implements the test helpers for Windows with minizip, the registry scratch, CreateProcessW and
 * the IP helper TCP table. Every archive helper opens the zip by its wide name, walks entries with
 * unzGoToFirstFile and unzGoToNextFile, and reads through readCurrent, whose close step checks the
 * CRC. ProductMachine points the scratch current-user shell folders at root/data and root/local.
 * TestAgent keeps the agent's process handle and, when the object goes, ends the worker first and
 * then the agent. tableNamesListeningOwners finds its answer once, by listening on a loopback port
 * and looking that port up with listeningRowOwner.
 */
#include "supporttool/tests/supporttestplatform.h"
#include "supporttool/tests/supporttestplatform_win.h"

#include "common/tests/environment.h"
#include "common/tests/scratchfolder.h"
#include "win/tests/registryscratch.h"

#include <winsock2.h>

#include <boost/filesystem.hpp>
#include <boost/nowide/convert.hpp>
#include <minizip/unzip.h>

#include <windows.h>
#include <iphlpapi.h>
#include <minizip/iowin32.h>

#include <cstdlib>
#include <vector>

namespace fs = boost::filesystem;

namespace yul {
namespace test {

namespace {

// Opens an archive for reading by its wide name.
unzFile openArchive(const fs::path& zip) {
    zlib_filefunc64_def functions;
    // The win32 wide-char file functions let minizip open paths by their UTF-16 names, so the path
    // does not pass through the ANSI code page.
    fill_win32_filefunc64W(&functions);
    return unzOpen2_64(zip.wstring().c_str(), &functions);
}

// Reads the current entry whole; false on a read or checksum error.
bool readCurrent(unzFile archive, std::string& data) {
    // The caller must already have positioned the reader on an entry, with unzGoToFirstFile,
    // unzGoToNextFile or unzLocateFile.
    if (unzOpenCurrentFile(archive) != UNZ_OK)
        return false;
    char buffer[4096];
    int n;
    // unzReadCurrentFile returns the bytes read, 0 at the end, or a negative error. The loop stops
    // on either, and n tells which one it was.
    while ((n = unzReadCurrentFile(archive, buffer, sizeof buffer)) > 0)
        data.append(buffer, static_cast<size_t>(n));
    // Closing checks the entry's CRC once all of it was read.
    const int closed = unzCloseCurrentFile(archive);
    // Both conditions are needed: n == 0 means the whole entry was read, and only then does a
    // UNZ_OK close mean the CRC matched.
    return n == 0 && closed == UNZ_OK;
}

// This key is read under HKEY_CURRENT_USER, which ProductMachine's registry scratch replaces.
const char kShellFolders[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";

} // namespace

std::string listArchive(const fs::path& zip) {
    unzFile archive = openArchive(zip);
    // minizip's reader refuses an archive without entries: such an archive is
    // its end record alone (22 bytes, "PK\5\6", no entries, no comment).
    const std::string whole = readFile(zip);
    // The whole file is read even when opening succeeded. The empty-archive test applies only when
    // opening failed; any other failure falls through to "cannot open".
    if (!archive && whole.size() == 22 && whole.compare(0, 4, "PK\5\6") == 0 &&
        whole.substr(4) == std::string(18, '\0'))
        return "";
    if (!archive)
        return "cannot open " + zip.string();
    std::string listing;
    // The loop ends at UNZ_END_OF_LIST_OF_FILE or at any error, returning the lines gathered so
    // far.
    for (int rc = unzGoToFirstFile(archive); rc == UNZ_OK; rc = unzGoToNextFile(archive)) {
        unz_file_info64 info;
        char name[1024] = {};
        // The zeroed buffer and a length one short of its size keep the name NUL-terminated;
        // longer names are cut to 1023 bytes.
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
    // The 1 asks for a case-sensitive match. Failing to find or to read the entry replaces any
    // partial data with "cannot read <entry>".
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
    // The walk stops at the first entry that fails to read or fails its CRC.
    for (; rc == UNZ_OK && intact; rc = unzGoToNextFile(archive)) {
        std::string data;
        intact = readCurrent(archive, data);
    }
    // The walk must also end cleanly at the end of the list; an error from unzGoToNextFile counts
    // as not intact.
    intact = intact && rc == UNZ_END_OF_LIST_OF_FILE;
    return unzClose(archive) == UNZ_OK && intact;
}

struct ScopedTempFolder::Saved {
    // TMP is saved before setEnvironment changes it.
    SavedEnv tmp{"TMP"};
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

// The path matches the "Local AppData" folder the constructor sets.
fs::path ProductMachine::olderProgramFolder() const { return m_state->root / "local" / "TandrelDocumentEditor"; }

TestAgent::TestAgent(const fs::path& program, const fs::path& folder, const fs::path& portFile, bool withChild) {
    // The probe matches the program file name, so the stand-in agent runs under
    // the agent's name.
    const fs::path agent = folder / "TandrelDocumentEditorClient.exe";
    fs::create_directories(folder);
    fs::copy_file(program, agent, fs::copy_option::overwrite_if_exists);
    // Both paths are quoted so spaces in them survive; "child" is added unquoted as a third
    // argument.
    std::wstring commandLine = L"\"" + agent.wstring() + L"\" \"" + portFile.wstring() + L"\"";
    if (withChild)
        commandLine += L" child";
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    if (CreateProcessW(nullptr, &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
        // Only the process handle is kept, for ending the agent and waiting on it, so the thread
        // handle is closed at once.
        CloseHandle(process.hThread);
        m_handle = process.hProcess;
        m_pid = static_cast<int>(process.dwProcessId);
    }
}

TestAgent::~TestAgent() {
    // Ending the agent here does not end its worker, so the pid given to alsoEnd is opened and
    // ended on its own. If that process has already exited, OpenProcess fails and this step is
    // skipped.
    if (m_child > 0) {
        if (HANDLE child = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, static_cast<DWORD>(m_child))) {
            TerminateProcess(child, 9);
            // The wait is capped at five seconds, so a process that will not exit cannot hang the
            // test.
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

bool underWine() { return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }

int listeningRowOwner(uint16_t port) {
    ULONG size = 0;
    // This first call, with no buffer, only fills size with the space the table needs.
    GetTcpTable2(nullptr, &size, TRUE);
    // There is room for 64 more rows, so connections opened between the two calls still fit.
    std::vector<unsigned char> buffer(size + 64 * sizeof(MIB_TCPROW2));
    size = static_cast<ULONG>(buffer.size());
    // A failing call returns -1, the same as when no row is found.
    if (GetTcpTable2(reinterpret_cast<PMIB_TCPTABLE2>(buffer.data()), &size, TRUE) != NO_ERROR)
        return -1;
    const auto* table = reinterpret_cast<const MIB_TCPTABLE2*>(buffer.data());
    for (DWORD i = 0; i < table->dwNumEntries; ++i) {
        const MIB_TCPROW2& row = table->table[i];
        // dwLocalPort holds the port in network byte order in its low 16 bits; after ntohs, port
        // 22112 compares equal to 22112. The first listening row that matches gives the result.
        if (row.dwState == MIB_TCP_STATE_LISTEN && ntohs(static_cast<u_short>(row.dwLocalPort & 0xFFFF)) == port)
            return static_cast<int>(row.dwOwningPid);
    }
    return -1;
}

bool tableNamesListeningOwners() {
    // The function-local static runs the probe once per process and caches the answer.
    static const bool named = [] {
        WSADATA data;
        if (WSAStartup(MAKEWORD(2, 2), &data) != 0)
            return false;
        SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        // The port stays 0, so bind picks a free port, and getsockname reads that port back.
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int length = sizeof address;
        int owner = -1;
        if (listener != INVALID_SOCKET && bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            listen(listener, 1) == 0 && getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            owner = listeningRowOwner(ntohs(address.sin_port));
        closesocket(listener);
        WSACleanup();
        // The answer is true only if the row names this process; a row whose owner is 0 gives
        // false.
        return owner == static_cast<int>(GetCurrentProcessId());
    }();
    return named;
}

} // namespace test
} // namespace yul
