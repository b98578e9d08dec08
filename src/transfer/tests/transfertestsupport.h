#pragma once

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

// Sets an environment variable for the life of the object.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : m_name(name)
    {
        const char* old = std::getenv(name);
        m_had = old != nullptr;
        if (old)
            m_old = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv()
    {
        if (m_had)
            ::setenv(m_name.c_str(), m_old.c_str(), 1);
        else
            ::unsetenv(m_name.c_str());
    }

private:
    std::string m_name, m_old;
    bool m_had = false;
};

// A fresh folder, removed with everything in it.
class TempFolder {
public:
    explicit TempFolder(const char* stem = "transfer-test")
        : m_path(fs::temp_directory_path() / fs::unique_path(std::string(stem) + "-%%%%-%%%%-%%%%"))
    {
        fs::create_directories(m_path);
    }
    ~TempFolder()
    {
        boost::system::error_code ec;
        fs::remove_all(m_path, ec);
    }
    const fs::path& path() const { return m_path; }

private:
    fs::path m_path;
};

inline std::string readFile(const fs::path& file)
{
    std::ifstream in(file.string(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void writeFile(const fs::path& file, const std::string& content)
{
    std::ofstream out(file.string(), std::ios::binary | std::ios::trunc);
    out << content;
}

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
