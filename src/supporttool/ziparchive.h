#pragma once

#include <boost/filesystem/path.hpp>
#include <log4cplus/logger.h>

namespace yul {

// Writes one new zip file. Entry names are UTF-8 (and flagged as such) with
// backslashes as separators, as the archive is read on Windows too.
class ZipArchive {
public:
    ZipArchive();
    ~ZipArchive();
    ZipArchive(const ZipArchive&) = delete;
    ZipArchive& operator=(const ZipArchive&) = delete;

    // Creates the archive, owner-only (0600); fails when something already
    // exists at the path.
    bool open(const boost::filesystem::path& path);
    // Adds a directory entry named `prefix` (ending with a backslash) and then,
    // recursively, every file and folder below `folder` whose name does not begin
    // with "."; entries that cannot be added are left out. False only when the
    // archive is not open.
    bool addFolder(const boost::filesystem::path& folder, const std::string& prefix);
    // Adds one file, deflated; false when the archive is not open, the file cannot
    // be read or its data could not be written.
    bool addFile(const boost::filesystem::path& file, const std::string& entryName);
    // Writes the central directory and closes the file. False if it was not open
    // or the file could not be finished.
    bool close();

    bool isOpen() const { return m_open; }
    const boost::filesystem::path& path() const { return m_path; }

private:
    log4cplus::Logger m_logger;
    void* m_zip = nullptr;
    boost::filesystem::path m_path;
    bool m_open = false;
};

} // namespace yul
