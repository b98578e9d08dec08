#pragma once

#include <boost/filesystem/path.hpp>
#include <log4cplus/logger.h>

#include <cstddef>
#include <cstdint>
#include <ctime>

namespace yul {

// Writes one new zip file. Entry names are UTF-8 (and flagged as such) with
// backslashes as separators, as the archive is read on Windows too. Each entry
// carries its file's last-write time in local time and its attributes as the
// archive's DOS/Windows attribute bits.
//
// Windows: the archive is opened by its wide name (minizip's Win32 file
// functions); the attributes are the file's own; a file is read through a
// handle that shares nothing with other openers.
// Linux: the archive is made owner-only (0600); the attributes are directory
// (0x10) or archive (0x20), plus read-only (0x01) without the owner's write
// bit; links are neither followed nor stored.
class ZipArchive {
public:
    ZipArchive();
    ~ZipArchive();
    ZipArchive(const ZipArchive&) = delete;
    ZipArchive& operator=(const ZipArchive&) = delete;

    // Creates the archive; fails when something already exists at the path.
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
    // The time stamp and attributes of an entry, and a file's size.
    struct EntryInfo {
        std::tm localTime{};
        unsigned long attributes = 0;
        uint64_t size = 0;
    };
    // An open file being added (ziparchive_<platform>.cpp).
    class Source;

    // Platform: makes the file (only when nothing is at the path) and opens the
    // zip writer on it; null when either fails.
    void* createZip(const boost::filesystem::path& path);
    // Platform: a folder's entry information; false when it cannot be read.
    bool folderInfo(const boost::filesystem::path& folder, EntryInfo& info);
    // Platform: opens a regular file for reading; null when it cannot.
    Source* openSource(const boost::filesystem::path& file, EntryInfo& info);
    // Platform: reads up to `size` bytes: the count, 0 at the end, -1 on an error.
    static long readSource(Source* source, char* buffer, size_t size);
    static void closeSource(Source* source);

    log4cplus::Logger m_logger;
    void* m_zip = nullptr;
    boost::filesystem::path m_path;
    bool m_open = false;
};

} // namespace yul
