#pragma once

#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace yul {

// A snapshot of the processes of this machine that we may look at.
class ProcessTable {
public:
    struct Entry {
        pid_t pid = 0;
        pid_t parent = 0;
        uid_t uid = 0;
        std::string name; // the kernel's short command name
    };

    // Every process running now; processes that have ended (zombies included)
    // or that end while it is taken are left out.
    static ProcessTable snapshot();

    const std::vector<Entry>& entries() const { return entries_; }

    // `root` followed by every process below it.
    std::vector<pid_t> withDescendants(pid_t root) const;

    // Calls `visit` with the device and inode of each regular file process
    // `pid` has open, read through the descriptor itself: one system call per
    // descriptor, and the file is found whatever name it goes by now.
    static void forEachOpenRegularFile(pid_t pid, const std::function<void(dev_t, ino_t)>& visit);

private:
    std::vector<Entry> entries_;
};

} // namespace yul
