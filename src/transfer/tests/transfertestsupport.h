#pragma once

#include "common/tests/scopeddatafolder.h"
#include "common/tests/scratchfolder.h"
#include "store/yulfiledatabase.h"
#include "transfer/yulfiletransport.h"

#include <boost/filesystem.hpp>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>

namespace transfertest {

namespace fs = boost::filesystem;

using yul::test::readFile;
using yul::test::TempFolder;
using yul::test::writeFile;


// A document store of its own under a temporary agent data folder, and a
// desktop folder the transfer may copy to.
class TestStore {
public:
    TestStore() : m_dataHome(m_folder.path() / "data")
    {
        setDesktop(m_folder.path() / "Desktop");
        fs::create_directories(desktop());
        database.init();
    }
    // Points the user's desktop at `folder` (which need not exist).
    void setDesktop(const fs::path& folder)
    {
        m_desktop = folder;
        m_desktopSetting.reset();
        m_desktopSetting.reset(new yul::test::ScopedDesktopFolder(folder, m_folder.path() / "config"));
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
    yul::test::ScopedDataFolder m_dataHome;
    std::unique_ptr<yul::test::ScopedDesktopFolder> m_desktopSetting;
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
