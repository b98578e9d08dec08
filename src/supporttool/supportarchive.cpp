#include "supportarchive.h"

#include "supporttool/ziparchive.h"

#include <boost/filesystem.hpp>
#include <boost/nowide/fstream.hpp>
#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fs = boost::filesystem;

namespace yul {

namespace {

log4cplus::Logger logger() { return log4cplus::Logger::getInstance("SupportArchive"); }

bool copyBytes(int from, int to) {
    char buffer[64 * 1024];
    for (;;) {
        ssize_t n = ::read(from, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return n == 0;
        for (ssize_t done = 0; done < n;) {
            ssize_t written = ::write(to, buffer + done, static_cast<size_t>(n - done));
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0)
                return false;
            done += written;
        }
    }
}

// Copies the archive over the file the user chose, which ends up owner-only
// whether it is new or was there before. A file that cannot be made
// owner-only (another user's) is left as it was.
bool copyOwnerOnly(const fs::path& archive, const fs::path& destination) {
    const int from = ::open(archive.c_str(), O_RDONLY | O_CLOEXEC);
    if (from < 0) {
        LOG4CPLUS_ERROR_FMT(logger(), "Cannot read %s: %s", archive.string().c_str(), std::strerror(errno));
        return false;
    }
    const int to = ::open(destination.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    bool ok = to >= 0 && ::fchmod(to, 0600) == 0 && ::ftruncate(to, 0) == 0 && copyBytes(from, to);
    const int error = errno;
    if (to >= 0 && ::close(to) != 0)
        ok = false;
    ::close(from);
    if (!ok)
        LOG4CPLUS_ERROR_FMT(logger(), "Cannot copy the archive to %s: %s", destination.string().c_str(),
                            std::strerror(error));
    return ok;
}

} // namespace

bool writeReportFile(const fs::path& file, const std::string& text) {
    boost::nowide::ofstream out(file.string().c_str(), std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out) {
        LOG4CPLUS_WARN_FMT(logger(), "Cannot write %s", file.string().c_str());
        return false;
    }
    return true;
}

bool removeFolderTree(const fs::path& folder) {
    boost::system::error_code ec;
    fs::file_status status = fs::symlink_status(folder, ec);
    if (ec)
        return false;
    if (!fs::is_directory(status)) {
        // A link where the folder was expected goes, but what it points at stays.
        return fs::is_symlink(status) && fs::remove(folder, ec) && !ec;
    }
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

fs::path makePrivateTempFolder() {
    const char* tmp = std::getenv("TMPDIR");
    fs::path base = tmp && *tmp ? fs::path(tmp) : fs::path("/tmp");
    std::string pattern = (base / "tandrel-support-XXXXXX").string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (!::mkdtemp(name.data())) {
        LOG4CPLUS_ERROR_FMT(logger(), "Cannot make a working folder in %s", base.string().c_str());
        return {};
    }
    return fs::path(name.data());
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

bool saveArchive(const DumpedInfoList& collectors, const fs::path& destination) {
    const fs::path temp = makePrivateTempFolder();
    if (temp.empty())
        return false;
    fs::path archive;
    bool ok = createArchive(temp, collectors, archive) && copyOwnerOnly(archive, destination);
    removeFolderTree(temp);
    return ok;
}

} // namespace yul
