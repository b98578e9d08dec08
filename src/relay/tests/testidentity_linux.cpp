/*
 * Linux testIdentity: the first request for an installation runs the identity script into a fresh
 * temporary folder and caches that folder under a mutex. Later requests return the cached path,
 * and the function-static cache removes every folder at program exit.
 */
#include "testidentity.h"

#include <boost/filesystem.hpp>

#include <cstdlib>
#include <mutex>
#include <stdexcept>

namespace relaytest {

namespace {

namespace fs = boost::filesystem;

// The identities made so far; removed when the program ends.
class Identities {
public:
    ~Identities() {
        boost::system::error_code ec;
        for (const auto& made : m_folders)
            fs::remove_all(made.second, ec);
    }

    const std::string& get(Installation installation) {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto found = m_folders.find(installation);
        if (found != m_folders.end())
            return found->second;
        const fs::path dir = fs::temp_directory_path() /
                             fs::unique_path(installation == Installation::Own ? "relay-test-%%%%%%%%"
                                                                                 : "relay-test-other-%%%%%%%%");
        // Both paths are single-quoted for the shell, and the script's output is discarded.
        const std::string command = std::string("'") + MAKE_IDENTITY_SCRIPT + "' '" + dir.string() + "' >/dev/null";
        if (std::system(command.c_str()) != 0)
            throw std::runtime_error("cannot make a test identity: " + command);
        // Map nodes never move, so the returned reference stays valid after later insertions.
        return m_folders.emplace(installation, dir.string()).first->second;
    }

private:
    std::mutex m_mutex;
    std::map<Installation, std::string> m_folders;
};

} // namespace

const std::string& testIdentity(Installation installation) {
    static Identities identities;
    return identities.get(installation);
}

} // namespace relaytest
