#include "standinprocess.h"

#include <boost/filesystem/operations.hpp>
#include <boost/nowide/fstream.hpp>

#include <windows.h>

#include <chrono>
#include <thread>

namespace transfertest {

namespace fs = boost::filesystem;

namespace {

// wine's own entry points: a Unix program started on the host (waited for, with
// its exit status as the result, or not), and the Unix name of a wine path.
typedef LONG(CDECL* UnixSpawn)(char* const argv[], int wait);
typedef char*(CDECL* UnixFileName)(const wchar_t* dosName);

UnixSpawn unixSpawn()
{
    // Looked up once per process; it is null where ntdll has no such export.
    static const UnixSpawn spawn = reinterpret_cast<UnixSpawn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "__wine_unix_spawnvp")));
    return spawn;
}

int spawn(const std::vector<std::string>& args, bool wait)
{
    UnixSpawn run = unixSpawn();
    if (!run || args.empty())
        return -1;
    std::vector<std::string> copy = args;
    std::vector<char*> argv;
    for (auto& a : copy)
        argv.push_back(&a[0]);
    argv.push_back(nullptr);
    // When `wait` is false, the constructor treats any nonzero result as a failed start.
    return static_cast<int>(run(argv.data(), wait ? 1 : 0));
}

// Text put between single quotes for the shell.
std::string quoted(const std::string& text)
{
    std::string out = "'";
    for (char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

std::string readText(const fs::path& file)
{
    // A missing or unreadable file gives an empty string, which keeps the polling loop going.
    boost::nowide::ifstream in(file.string().c_str(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace

std::string hostPath(const fs::path& path)
{
    // Looked up once per process. The returned name lives on the process heap and is freed after
    // it is copied.
    static const UnixFileName toUnix = reinterpret_cast<UnixFileName>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (!toUnix)
        return std::string();
    // The path is made absolute before conversion.
    char* name = toUnix(fs::absolute(path).wstring().c_str());
    if (!name)
        return std::string();
    std::string unixName = name;
    HeapFree(GetProcessHeap(), 0, name);
    return unixName;
}

int runProgram(const std::vector<std::string>& args) { return spawn(args, true); }

StandinProcess::StandinProcess(const fs::path& program, const fs::path& identity, const fs::path& data)
    : m_data(data)
{
    fs::create_directories(data);
    const std::string pidFile = hostPath(data / "standin.pid");
    const std::string outFile = hostPath(data / "standin.out");
    // Without a host name for the pid file, or without wine's spawn, nothing is started and
    // started() stays false.
    if (pidFile.empty() || !unixSpawn())
        return;
    // The shell leaves its process id behind and becomes the stand-in, so that
    // the id is the stand-in's own.
    const std::string command = "echo $$ > " + quoted(pidFile) + "; exec " + quoted(program.string()) +
                                " --port 0 --control-port 0 --identity " + quoted(hostPath(identity)) + " --data " +
                                quoted(hostPath(data)) + " > " + quoted(outFile) + " 2>> " +
                                quoted(hostPath(data / "standin.log"));
    if (spawn({"/bin/sh", "-c", command}, false) != 0)
        return;
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Rereads the whole output file every 50 ms until it holds a newline or 30 seconds pass.
    while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        line = readText(data / "standin.out");
    }
    // The pid file is read once, after the loop. A missing or non-numeric file leaves m_pid at -1,
    // so the destructor sends nothing.
    try {
        m_pid = std::stol(readText(data / "standin.pid"));
    } catch (const std::exception&) {
        m_pid = -1;
    }
    takePorts(line);
}

StandinProcess::~StandinProcess()
{
    if (m_pid <= 0)
        return;
    const std::string pid = std::to_string(m_pid);
    spawn({"/bin/kill", "-TERM", pid}, true);
    // kill -0 answers 0 while the process lives.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Each probe starts a shell on the host. After ten seconds SIGKILL is sent once, and the loop
    // ends without checking again.
    while (spawn({"/bin/sh", "-c", "kill -0 " + pid + " 2>/dev/null"}, true) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            spawn({"/bin/kill", "-KILL", pid}, true);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

} // namespace transfertest
