#include "desktop/processtable.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>

namespace yul {

namespace {

// A /proc entry name that is a process id.
bool parsePid(const char* name, pid_t& pid)
{
    if (*name < '1' || *name > '9')
        return false;
    char* end = nullptr;
    long value = std::strtol(name, &end, 10);
    if (*end != '\0' || value <= 0)
        return false;
    pid = static_cast<pid_t>(value);
    return true;
}

// "pid (name) state ppid ...": the name may itself hold spaces and brackets,
// so it runs to the last closing bracket.
bool readStat(pid_t pid, ProcessTable::Entry& entry)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto open = text.find('(');
    auto close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open || close + 4 >= text.size())
        return false;
    // A process that has ended but is not yet reaped (a zombie, or one being
    // torn down) is no longer running anything.
    const char state = text[close + 2];
    if (state == 'Z' || state == 'X' || state == 'x')
        return false;
    entry.name = text.substr(open + 1, close - open - 1);
    // After ") " come the state letter and a space, then the parent's id.
    entry.parent = static_cast<pid_t>(std::strtol(text.c_str() + close + 4, nullptr, 10));
    return true;
}

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

} // namespace

ProcessTable ProcessTable::snapshot()
{
    ProcessTable table;
    std::unique_ptr<DIR, DirCloser> proc(::opendir("/proc"));
    if (!proc)
        return table;
    while (dirent* item = ::readdir(proc.get())) {
        Entry entry;
        if (!parsePid(item->d_name, entry.pid))
            continue;
        struct stat st{};
        if (::stat(("/proc/" + std::string(item->d_name)).c_str(), &st) != 0)
            continue;
        entry.uid = st.st_uid;
        if (readStat(entry.pid, entry))
            table.entries_.push_back(entry);
    }
    return table;
}

std::vector<pid_t> ProcessTable::withDescendants(pid_t root) const
{
    std::multimap<pid_t, pid_t> children;
    for (const auto& e : entries_)
        children.emplace(e.parent, e.pid);
    std::vector<pid_t> result{root};
    // The list grows while it is walked: each process adds its children.
    for (size_t i = 0; i < result.size(); ++i) {
        auto range = children.equal_range(result[i]);
        for (auto it = range.first; it != range.second; ++it)
            result.push_back(it->second);
    }
    return result;
}

void ProcessTable::forEachOpenRegularFile(pid_t pid, const std::function<void(dev_t, ino_t)>& visit)
{
    const std::string fdDir = "/proc/" + std::to_string(pid) + "/fd";
    std::unique_ptr<DIR, DirCloser> dir(::opendir(fdDir.c_str()));
    if (!dir)
        return;
    const int dirFd = ::dirfd(dir.get());
    while (dirent* item = ::readdir(dir.get())) {
        if (item->d_name[0] == '.')
            continue;
        struct stat info;
        if (::fstatat(dirFd, item->d_name, &info, 0) == 0 && S_ISREG(info.st_mode))
            visit(info.st_dev, info.st_ino);
    }
}

} // namespace yul
