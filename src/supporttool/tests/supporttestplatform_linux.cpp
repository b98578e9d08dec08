/*
 * Implements the test helpers for Linux with shell commands and POSIX calls. The archive checks
 * run Python's zipfile module or unzip through commandOutput and return the text they print.
 * ScopedTempFolder and ProductMachine hold a SavedEnv for each variable they change, built before
 * the change is made. ProductMachine also holds a registry scratch for the settings. TestAgent
 * copies the agent program, starts it with posix_spawn, and kills and reaps it when the object
 * goes.
 */
#include "supporttool/tests/supporttestplatform.h"
#include "supporttool/tests/supporttestplatform_linux.h"

#include "common/tests/scopeddatafolder.h"
#include "common/tests/scratchfolder.h"
#include "common/tests/environment.h"
#include "win/tests/registryscratch.h"

#include <boost/filesystem.hpp>

#include <array>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = boost::filesystem;

// posix_spawn is given this process's own environment, so the agent sees the TMPDIR and HOME
// values the scoped helpers set.
extern char** environ;

namespace yul {
namespace test {

std::string commandOutput(const std::string& command) {
    std::string output;
    // popen runs the command through the shell, so callers wrap each path or name in single
    // quotes.
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return "popen failed";
    std::array<char, 4096> buffer;
    size_t n;
    // Each chunk is appended with its exact length, so entry data that contains NUL bytes comes
    // through whole.
    while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
        output.append(buffer.data(), n);
    ::pclose(pipe);
    return output;
}

std::string listArchive(const fs::path& zip) {
    // The script gets the archive as sys.argv[1] and prints one line for each infolist entry. For
    // example, a 5-byte entry "a.txt" with bit 0x800 set prints "a.txt|utf8|5".
    return commandOutput(
        "/usr/bin/python3 -c \"import sys, zipfile\n"
        "for i in zipfile.ZipFile(sys.argv[1]).infolist():\n"
        "    print('%s|%s|%d' % (i.filename, 'utf8' if i.flag_bits & 0x800 else 'plain', i.file_size))\" '" +
        zip.string() + "'");
}

std::string readEntry(const fs::path& zip, const std::string& entry) {
    // Writing to stdout.buffer passes the raw bytes through without text decoding. An entry that
    // is missing raises an error on stderr, which is not captured, so the result is empty.
    return commandOutput("/usr/bin/python3 -c \"import sys, zipfile\n"
                         "sys.stdout.buffer.write(zipfile.ZipFile(sys.argv[1]).read(sys.argv[2]))\" '" +
                         zip.string() + "' '" + entry + "'");
}

bool archiveIntact(const fs::path& zip) {
    // unzip -t checks each entry's CRC and 2>&1 merges in its errors; the archive counts as intact
    // only when the summary says "No errors".
    return commandOutput("unzip -tq '" + zip.string() + "' 2>&1").find("No errors") != std::string::npos;
}

struct ScopedTempFolder::Saved {
    SavedEnv tmpdir{"TMPDIR"};
};

ScopedTempFolder::ScopedTempFolder(const fs::path& folder) : m_saved(new Saved) {
    ::setenv("TMPDIR", folder.c_str(), 1);
}

ScopedTempFolder::~ScopedTempFolder() = default;

struct ProductMachine::State {
    explicit State(const fs::path& root) : root(root), data(root / "data") {}
    fs::path root;
    // This member is built before the constructor body overwrites HOME.
    SavedEnv home{"HOME"};
    win::test::RegistryScratch registry;
    ScopedDataFolder data;
};

ProductMachine::ProductMachine(const fs::path& root) : m_state(new State(root)) {
    fs::create_directories(root / "data");
    fs::create_directories(root / "home");
    ::setenv("HOME", (root / "home").c_str(), 1);
}

ProductMachine::~ProductMachine() = default;

void ProductMachine::set(win::RegistryRoot root, const std::string& keyPath, const std::string& name,
                         const std::string& value) {
    m_state->registry.set(root, keyPath, name, value);
}

fs::path ProductMachine::logFile() const {
    return m_state->root / "data" / "TandrelDocumentEditor" / "logs" / "kiv_client.log";
}

fs::path ProductMachine::olderProgramFolder() const { return m_state->root / "home" / ".local" / "bin"; }

TestAgent::TestAgent(const fs::path& program, const fs::path& folder, const fs::path& portFile, bool withChild) {
    // The probe matches the program file name, so the stand-in agent runs under
    // the agent's name.
    const fs::path agent = folder / "TandrelDocumentEditorClient";
    fs::create_directories(folder);
    // Overwriting lets a second agent reuse the same folder.
    fs::copy_file(program, agent, fs::copy_option::overwrite_if_exists);
    std::string agentPath = agent.string();
    std::string port = portFile.string();
    std::string child = "child";
    // When there is no child, the nullptr ends argv right after the port file. The pointers point
    // into local strings that outlive the posix_spawn call.
    char* argv[] = {&agentPath[0], &port[0], withChild ? &child[0] : nullptr, nullptr};
    pid_t pid = 0;
    // If the spawn fails, m_pid stays 0, so pid() reports 0 and the destructor does nothing.
    if (posix_spawn(&pid, agentPath.c_str(), nullptr, nullptr, argv, environ) == 0)
        m_pid = pid;
}

TestAgent::~TestAgent() {
    if (m_pid > 0) {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
    }
    // The worker dies with its parent.
}

int currentProcessId() { return static_cast<int>(::getpid()); }

// The kernel ties every socket to its descriptors, whoever listens.
bool tableNamesListeningOwners() { return true; }

} // namespace test
} // namespace yul
