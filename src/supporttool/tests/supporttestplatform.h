#pragma once
// What the support tool's tests need of each system.

#include "win/registrykey.h"

#include <boost/filesystem/path.hpp>

#include <memory>
#include <string>

namespace yul {
namespace test {

// An archive as a zip reader sees it: one line per entry in archive order with
// its name, whether the UTF-8 name flag is set ("utf8" or "plain") and its
// size, as "name|utf8|size\n". Linux: Python's zipfile; Windows: minizip's
// reader.
std::string listArchive(const boost::filesystem::path& zip);
// The data of one entry.
std::string readEntry(const boost::filesystem::path& zip, const std::string& entry);
// Whether every entry reads back whole with the right checksum (Linux: unzip -t).
bool archiveIntact(const boost::filesystem::path& zip);

// Points the temporary folder a save builds its archive in at `folder` while
// it lives. Linux: TMPDIR; Windows: TMP, the first place GetTempPathW looks.
class ScopedTempFolder {
public:
    explicit ScopedTempFolder(const boost::filesystem::path& folder);
    ~ScopedTempFolder();
    ScopedTempFolder(const ScopedTempFolder&) = delete;
    ScopedTempFolder& operator=(const ScopedTempFolder&) = delete;

private:
    struct Saved;
    std::unique_ptr<Saved> m_saved;
};

// A machine as the product collector sees it, private to a test and built
// under `root`: both settings roots (scratch ones), the agent data folder
// root/data/TandrelDocumentEditor, and the folder an older per-user
// installation put the agent program in.
// Linux: scratch settings files, XDG_DATA_HOME and HOME (root/home).
// Windows: scratch keys in place of HKEY_LOCAL_MACHINE and HKEY_CURRENT_USER for
// this process, whose user shell folders name root/data (AppData) and
// root/local (Local AppData).
class ProductMachine {
public:
    explicit ProductMachine(const boost::filesystem::path& root);
    ~ProductMachine();
    ProductMachine(const ProductMachine&) = delete;
    ProductMachine& operator=(const ProductMachine&) = delete;

    void set(win::RegistryRoot root, const std::string& keyPath, const std::string& name, const std::string& value);
    // The agent's log file: <data folder>/logs/kiv_client.log.
    boost::filesystem::path logFile() const;
    // Where an older installation without a "Path" value put the agent program.
    boost::filesystem::path olderProgramFolder() const;

private:
    struct State;
    std::unique_ptr<State> m_state;
};

// The test agent program (supporttool_test_agent) running under the agent's
// program file name: it listens on a loopback port and writes "<pid> <port>" to
// the port file; with a child it first starts its worker, which writes to the
// port file + ".child". Both are ended when the object goes.
class TestAgent {
public:
    // Copies `program` into `folder` under the agent's file name and starts it.
    TestAgent(const boost::filesystem::path& program, const boost::filesystem::path& folder,
              const boost::filesystem::path& portFile, bool withChild);
    ~TestAgent();
    TestAgent(const TestAgent&) = delete;
    TestAgent& operator=(const TestAgent&) = delete;

    int pid() const { return m_pid; }
    // Ends this process too when the object goes (the worker).
    void alsoEnd(int pid) { m_child = pid; }

private:
    int m_pid = 0;
    int m_child = 0;
    void* m_handle = nullptr;
};

// This process's id as the system's process list shows it.
int currentProcessId();

// Whether the system's TCP table names the process that owns a listening
// socket. Linux and Windows do. wine does not: it knows a socket's process only
// once the socket has sent something, so its rows of listening sockets have
// process 0. Found out by listening on a port and reading the table.
bool tableNamesListeningOwners();

} // namespace test
} // namespace yul
