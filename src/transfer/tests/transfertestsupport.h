#pragma once

#include "common/tests/scratchfiles.h"
#include "store/yulfiledatabase.h"
#include "transfer/yulfiletransport.h"

#include <boost/filesystem.hpp>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

namespace transfertest {

namespace fs = boost::filesystem;

using yul::test::readFile;
using yul::test::ScopedEnv;
using yul::test::TempFolder;
using yul::test::writeFile;


// A document store of its own under a temporary agent data folder, and a
// desktop folder the transfer may copy to.
class TestStore {
public:
    TestStore()
        : m_dataHome("XDG_DATA_HOME", (m_folder.path() / "data").string()),
          m_configHome("XDG_CONFIG_HOME", (m_folder.path() / "config").string())
    {
        fs::create_directories(m_folder.path() / "config");
        setDesktop(m_folder.path() / "Desktop");
        fs::create_directories(desktop());
        database.init();
    }
    // Points the user's desktop at `folder` (which need not exist).
    void setDesktop(const fs::path& folder)
    {
        m_desktop = folder;
        writeFile(m_folder.path() / "config" / "user-dirs.dirs", "XDG_DESKTOP_DIR=\"" + folder.string() + "\"\n");
    }
    const fs::path& desktop() const { return m_desktop; }
    const fs::path& root() const { return m_folder.path(); }

    yul::YulFileDatabase::FilePtr add(const std::string& url, const std::string& docId, const std::string& token,
                                      const std::string& userId = "42")
    {
        return database.add(url, docId, "application/octet-stream", token, userId);
    }

private:
    TempFolder m_folder;
    ScopedEnv m_dataHome;
    ScopedEnv m_configHome;
    fs::path m_desktop;

public:
    yul::YulFileDatabase database;
};

// The product's pauses shortened for tests.
inline yul::YulFileTransport::Timing fastTiming(std::chrono::milliseconds retry = std::chrono::milliseconds(50))
{
    yul::YulFileTransport::Timing timing;
    timing.retryPeriod = retry;
    timing.copyRetryPause = std::chrono::milliseconds(10);
    return timing;
}

// Polls until the predicate holds; false on time-out.
template <typename Predicate>
bool eventually(Predicate predicate, std::chrono::milliseconds timeout = std::chrono::seconds(60))
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!predicate()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

} // namespace transfertest
