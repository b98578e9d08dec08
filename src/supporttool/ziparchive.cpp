/*
 * Writes zip entries through minizip. open creates the archive through the platform's createZip.
 * addFolder walks a tree, adding a directory entry and then each file through addFile. close
 * writes the central directory. m_open gates every call, so adds before open or after close fail,
 * and the destructor closes an archive left open.
 */
#include "ziparchive.h"

#include <boost/filesystem.hpp>
#include <log4cplus/loggingmacros.h>
#include <minizip/zip.h>

#include <cstring>

namespace fs = boost::filesystem;

namespace yul {

namespace {

// General-purpose flag bit 11: the entry name is UTF-8.
constexpr unsigned long kUtf8NameFlag = 0x800;

// Zeroes the whole structure before filling it, then copies the broken-down local time into
// minizip's date. That date takes the full year, so 1900 is added to tm_year; tm_mon stays
// zero-based as in tm.
zip_fileinfo entryInfo(const std::tm& local, unsigned long attributes) {
    zip_fileinfo info;
    std::memset(&info, 0, sizeof info);
    info.tmz_date.tm_sec = local.tm_sec;
    info.tmz_date.tm_min = local.tm_min;
    info.tmz_date.tm_hour = local.tm_hour;
    info.tmz_date.tm_mday = local.tm_mday;
    info.tmz_date.tm_mon = local.tm_mon;
    info.tmz_date.tm_year = local.tm_year + 1900;
    info.external_fa = attributes;
    info.internal_fa = 0;
    return info;
}

// Stored entries pass method 0 and level 0, and negative window bits ask for raw deflate data as
// the zip format carries it. The UTF-8 flag goes into the general-purpose flags, and large turns
// on the Zip64 fields for this entry.
int openEntry(void* zip, const std::string& name, const zip_fileinfo& info, bool compressed, bool large = false) {
    return zipOpenNewFileInZip4_64(zip, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                   compressed ? Z_DEFLATED : 0, compressed ? Z_DEFAULT_COMPRESSION : 0, 0,
                                   -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0, 0, kUtf8NameFlag,
                                   large ? 1 : 0);
}

} // namespace

ZipArchive::ZipArchive() : m_logger(log4cplus::Logger::getInstance("ZipArchive")) {}

ZipArchive::~ZipArchive() { close(); }

bool ZipArchive::open(const fs::path& path) {
    // A second open on an open archive fails and keeps the first archive.
    if (m_open)
        return false;
    void* zip = createZip(path);
    if (!zip)
        return false;
    m_zip = zip;
    m_path = path;
    m_open = true;
    return true;
}

bool ZipArchive::addFolder(const fs::path& folder, const std::string& prefix) {
    if (!m_open)
        return false;
    EntryInfo info;
    if (folderInfo(folder, info)) {
        // The directory entry carries no data, so it is closed as soon as it opens; a failure only
        // gets a warning, and the folder's contents are still walked.
        if (openEntry(m_zip, prefix, entryInfo(info.localTime, info.attributes), false) == ZIP_OK)
            zipCloseFileInZip(m_zip);
        else
            LOG4CPLUS_WARN_FMT(m_logger, "Cannot add folder entry %s", prefix.c_str());
    }

    boost::system::error_code ec;
    // An error from opening or advancing the iterator ends the walk without a report; the entries
    // added so far stay in the archive.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.empty() || name[0] == '.')
            continue;
        // Links are neither followed nor stored: the folder holds what the
        // collectors wrote, and nothing else belongs in the archive.
        fs::file_status status = it->symlink_status(ec);
        if (ec)
            break;
        // Subfolders recurse with a backslash appended: with prefix "logs\" and folder a holding
        // b.txt, the entry is "logs\a\b.txt". The results of the recursive adds are not checked.
        if (fs::is_directory(status))
            addFolder(it->path(), prefix + name + "\\");
        else if (fs::is_regular_file(status))
            addFile(it->path(), prefix + name);
    }
    return true;
}

bool ZipArchive::addFile(const fs::path& file, const std::string& entryName) {
    if (!m_open)
        return false;
    EntryInfo info;
    Source* source = openSource(file, info);
    if (!source)
        return false;
    // Zip64 is asked for once the size reaches 0xFFFFFFFF, the marker value that the 32-bit size
    // fields cannot carry as a real size.
    if (openEntry(m_zip, entryName, entryInfo(info.localTime, info.attributes), true, info.size >= 0xFFFFFFFFull) !=
        ZIP_OK) {
        LOG4CPLUS_WARN_FMT(m_logger, "Cannot add %s", entryName.c_str());
        closeSource(source);
        return false;
    }
    bool ok = true;
    char buffer[1024];
    // Copies in 1 KiB chunks until readSource gives 0. A read or write error stops the copy, but
    // the entry is still closed and the source released before false is returned.
    for (;;) {
        const long n = readSource(source, buffer, sizeof buffer);
        if (n < 0) {
            ok = false;
            break;
        }
        if (n == 0)
            break;
        if (zipWriteInFileInZip(m_zip, buffer, static_cast<unsigned>(n)) != ZIP_OK) {
            ok = false;
            break;
        }
    }
    if (zipCloseFileInZip(m_zip) != ZIP_OK)
        ok = false;
    closeSource(source);
    if (!ok)
        LOG4CPLUS_WARN_FMT(m_logger, "Write error while adding %s", entryName.c_str());
    return ok;
}

bool ZipArchive::close() {
    if (!m_open)
        return false;
    // After this the writer handle is dropped whether or not zipClose succeeded, so a second close
    // returns false rather than trying again.
    bool ok = zipClose(m_zip, "") == ZIP_OK;
    if (!ok)
        LOG4CPLUS_ERROR_FMT(m_logger, "Cannot finish archive %s", m_path.string().c_str());
    m_zip = nullptr;
    m_open = false;
    return ok;
}

} // namespace yul
