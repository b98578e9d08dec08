#pragma once

#include <boost/filesystem/path.hpp>

#include <string>
#include <sys/types.h>
#include <vector>

namespace yul {
namespace standin {
namespace test {

// The tandrel-standin program as a child process on ephemeral ports, with a fresh
// data folder; ended with SIGTERM when the object goes.
class StandinProcess {
public:
    StandinProcess(const std::string& program, const boost::filesystem::path& identityDir,
                   const boost::filesystem::path& dataDir, const std::vector<std::string>& extraArgs = {});
    ~StandinProcess();

    // False when the program did not print its listening line in time.
    bool started() const { return m_port != 0; }
    unsigned short port() const { return m_port; }
    unsigned short controlPort() const { return m_controlPort; }
    const std::string& line() const { return m_line; }
    // Sends SIGTERM and returns the exit status (-1 when it did not end in time).
    int terminate();

private:
    pid_t m_pid = -1;
    int m_stdout = -1;
    std::string m_line;
    unsigned short m_port = 0;
    unsigned short m_controlPort = 0;
};

// Makes a TLS identity for the stand-in's hosts with scripts/make-identity.sh.
bool makeIdentity(const std::string& script, const boost::filesystem::path& dir);

} // namespace test
} // namespace standin
} // namespace yul
