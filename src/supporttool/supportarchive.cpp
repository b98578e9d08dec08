/*
 * Holds the platform-independent parts of a save: writing report text files, deleting a folder
 * tree without following links, and building the zip. createArchive() clears any earlier
 * collection folder and lets each collector dump into a fresh one. It then zips that folder under
 * the root entry and deletes the folder again, so only the zip remains for the platform's
 * saveArchive to copy.
 */
#include "supportarchive.h"

#include "supporttool/ziparchive.h"

#include <boost/filesystem.hpp>
#include <boost/nowide/fstream.hpp>
#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

namespace fs = boost::filesystem;

namespace yul {

namespace {

log4cplus::Logger logger() { return log4cplus::Logger::getInstance("SupportArchive"); }

} // namespace

bool writeReportFile(const fs::path& file, const std::string& text) {
    // Binary mode keeps the CR LF breaks exactly as given; the nowide stream opens the UTF-8 path
    // on Windows too.
    boost::nowide::ofstream out(file.string().c_str(), std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    // The check comes after close() so that a failed final flush also counts as a failure.
    if (!out) {
        LOG4CPLUS_WARN_FMT(logger(), "Cannot write %s", file.string().c_str());
        return false;
    }
    return true;
}

bool removeFolderTree(const fs::path& folder) {
    boost::system::error_code ec;
    // symlink_status looks at the link itself, so a link to a directory is never descended into.
    fs::file_status status = fs::symlink_status(folder, ec);
    if (ec)
        return false;
    if (!fs::is_directory(status)) {
        // A link where the folder was expected goes, but what it points at stays.
        return fs::is_symlink(status) && fs::remove(folder, ec) && !ec;
    }
    // Any error while iterating ends the removal; what was already deleted stays deleted.
    for (fs::directory_iterator it(folder, ec), end; it != end; it.increment(ec)) {
        if (ec)
            return false;
        fs::file_status entry = it->symlink_status(ec);
        if (ec)
            return false;
        if (fs::is_directory(entry)) {
            if (!removeFolderTree(it->path()))
                return false;
        } else if (!fs::remove(it->path(), ec) || ec) {
            LOG4CPLUS_WARN_FMT(logger(), "Cannot delete %s", it->path().string().c_str());
            return false;
        }
    }
    if (ec)
        return false;
    return fs::remove(folder, ec) && !ec;
}

bool createArchive(const fs::path& tempFolder, const DumpedInfoList& collectors, fs::path& archive) {
    boost::system::error_code ec;
    const fs::path collection = tempFolder / kCollectionFolderName;
    if (fs::exists(fs::symlink_status(collection, ec)))
        removeFolderTree(collection);
    if (!fs::create_directory(collection, ec) || ec) {
        LOG4CPLUS_ERROR_FMT(logger(), "Cannot create %s", collection.string().c_str());
        return false;
    }
    for (const auto& collector : collectors)
        collector->dump(collection);

    const fs::path zipPath = tempFolder / kArchiveFileName;
    if (fs::exists(fs::symlink_status(zipPath, ec)))
        fs::remove(zipPath, ec);

    bool ok = false;
    ZipArchive zip;
    if (zip.open(zipPath)) {
        ok = zip.addFolder(collection, kArchiveRootEntry);
        // An archive whose directory could not be written is no archive.
        ok = zip.close() && ok;
    }
    removeFolderTree(collection);
    if (ok)
        archive = zipPath;
    return ok;
}

} // namespace yul
