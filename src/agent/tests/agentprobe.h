#pragma once

#include <boost/dll/runtime_symbol_info.hpp>
#include <boost/filesystem/path.hpp>

#include <cstdlib>
#include <map>
#include <string>

namespace yul {
namespace test {

// The stand-in agent program built beside the test program.
inline std::string agentProbeProgram()
{
    const boost::filesystem::path self = boost::dll::program_location();
    return (self.parent_path() / ("agent_probe" + self.extension().string())).string();
}

// Sets an environment variable that programs started later inherit (an empty
// value removes it on Windows and leaves it empty on Linux).
inline void setProbeVariable(const std::string& name, const std::string& value)
{
    // putenv keeps the string itself, so it must outlive its use.
    static std::map<std::string, std::string> assignments;
    std::string& assignment = assignments[name];
    assignment = name + "=" + value;
    ::putenv(&assignment[0]);
}

} // namespace test
} // namespace yul
