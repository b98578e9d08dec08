#pragma once
// What agent_bench asks of the system it runs on: the real agent program's
// memory once it is idle, and the machine's name for the report.

#include <boost/filesystem/path.hpp>

#include <string>

namespace agentbench {

// A process's memory in KiB as the system counts it; -1 where unknown.
struct ProcessMemory {
    long residentKb = -1; // pages in memory now
    long peakKb = -1;     // the most pages in memory at once
    long ownKb = -1;      // memory of its own (not pages of shared files)
    long sharedKb = -1;   // pages of files and shared libraries, where the system tells them apart
};

// Starts the real agent program (--instance) with the agent data folder under
// `dataHome` (and its scratch files under `work`), lets it settle for
// `settleSeconds`, reads its memory and ends it.
ProcessMemory idleAgentMemory(const boost::filesystem::path& work, const boost::filesystem::path& dataHome,
                              int settleSeconds);

// The processor's name and the number of cores.
std::string machine();

} // namespace agentbench
