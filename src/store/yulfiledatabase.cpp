#include "store/yulfiledatabase.h"

#include "common/datafolder.h"
#include "store/privatestorage.h"
#include "store/yulfilebackend.h"
#include "win/network/urlparts.h"

#include <boost/filesystem/operations.hpp>
#include <log4cplus/loggingmacros.h>

namespace yul {

namespace fs = boost::filesystem;

namespace {

// Splits on both "/" and "\", dropping empty components.
std::vector<std::string> splitComponents(const std::string& text) {
    std::vector<std::string> parts;
    std::string current;
    for (char c : text) {
        if (c == '/' || c == '\\') {
            if (!current.empty())
                parts.push_back(current);
            current.clear();
        } else {
            current += c;
        }
    }
    if (!current.empty())
        parts.push_back(current);
    return parts;
}

} // namespace

std::string sanitizeFileName(const std::string& name) {
    std::string result = name;
    for (char& c : result)
        if (c == ':' || c == '*' || c == '?' || c == '"' || c == '<' || c == '>' || c == '|')
            c = '_';
    return result;
}

YulFileDatabase::YulFileDatabase()
    : logger_(log4cplus::Logger::getInstance("YulFileDatabase")),
      backend_(new YulFileBackend()),
      // Without a data folder the store lives under the current directory.
      dataRoot_(agentDataFolder() / "db" / "data") {}

YulFileDatabase::~YulFileDatabase() {
    LOG4CPLUS_DEBUG(logger_, "~YulFileDatabase");
    files_.clear();
    backend_.reset();
}

bool YulFileDatabase::initData() {
    boost::system::error_code ec;
    const fs::file_status st = fs::status(dataRoot_, ec);
    bool ok = true;
    if (ec || !fs::exists(st))
        ok = PrivateStorage::createDirectories(dataRoot_, ec);
    else if (!fs::is_directory(st))
        ok = false; // a file in the way: documents could never be stored
    if (!ok) {
        LOG4CPLUS_ERROR_FMT(logger_, "Failed to create data dir '%s'", dataRoot_.string().c_str());
        return false;
    }
    return true;
}

bool YulFileDatabase::init() {
    if (!initData())
        return false;

    // Collect first: entries are deleted while the list is worked through.
    std::vector<fs::path> entries;
    boost::system::error_code ec;
    for (fs::directory_iterator it(dataRoot_, ec), end; !ec && it != end; it.increment(ec))
        entries.push_back(it->path());
    if (ec) {
        LOG4CPLUS_ERROR_FMT(logger_, "Failed to read data dir '%s'", dataRoot_.string().c_str());
        return false;
    }

    for (const fs::path& entry : entries) {
        const fs::path folder = entry.filename();
        FilePtr file;
        if (open(folder, file)) {
            files_.emplace(file->docId(), file);
        } else {
            LOG4CPLUS_INFO_FMT(logger_, "Remove '%s' because of integrity violation", entry.string().c_str());
            fs::remove_all(entry, ec);
            backend_->remove(folder);
        }
    }
    return true;
}

bool YulFileDatabase::open(const fs::path& folder, FilePtr& file) {
    // "mime" is read on its own below: a missing value and an empty one differ.
    IYulMetaBackend::ValueMap values{{"filename", ""}, {"url", ""},      {"state", ""},
                                     {"hash", ""},     {"token", ""},    {"authtoken", ""},
                                     {"userid", ""},   {"apppath", ""}};
    backend_->readAll(folder, values);

    const fs::path stored = values["filename"];
    const fs::path expectedDir = dataRoot_ / folder;
    boost::system::error_code ec;
    const bool named = !stored.empty() && YulFileBackend::isPlainName(stored.filename().string());
    // The same name is the same folder; another name for it is asked of the
    // file system, which opens both.
    const bool sameFolder = named && (stored.parent_path() == expectedDir ||
                                      (fs::equivalent(expectedDir, stored.parent_path(), ec) && !ec));
    const bool inPlace = sameFolder && fs::exists(stored, ec) && !ec;
    // The data root moves with the user's data folder (a renamed home, a restored
    // backup, another XDG_DATA_HOME). A record stored under the old root still
    // names its own folder and file; finding that file under the current root
    // means the document is intact, and only the stored path is out of date.
    const bool moved = !inPlace && named && stored.parent_path().filename() == folder &&
                       fs::is_regular_file(expectedDir / stored.filename(), ec) && !ec;
    if (!inPlace && !moved) {
        LOG4CPLUS_ERROR_FMT(logger_, "Integrity violation: data path '%s' not found", stored.string().c_str());
        return false;
    }
    if (moved) {
        const fs::path current = expectedDir / stored.filename();
        LOG4CPLUS_INFO_FMT(logger_, "Data path '%s' moved to '%s'", stored.string().c_str(),
                           current.string().c_str());
        backend_->write(folder, "filename", current.string());
    }

    const std::string url = values["url"].empty() ? std::string() : reduceUrl(values["url"]);
    // Some types are opened whatever MIME type the page sends, an empty one
    // included (plain text, drawings): such a document is stored with an empty
    // "mime" value and must survive a restart with its unsent edits. Only a
    // missing value means damaged metadata.
    std::string storedMime;
    const bool hasMime = backend_->read(folder, "mime", storedMime);
    if (url.empty() || !hasMime) {
        LOG4CPLUS_ERROR_FMT(logger_, "Integrity violation: no url or mime for '%s'", stored.string().c_str());
        return false;
    }

    // The stored path names the same directory, possibly by another route; the
    // record uses the canonical one so that its id and folder name agree with
    // the folder the document was found in.
    FilePtr record(new YulFile(this, expectedDir / stored.filename(), url, storedMime, values["authtoken"],
                               values["userid"]));
    record->assignState(values["state"]);
    record->assignHash(values["hash"]);
    record->assignAppPath(values["apppath"]);
    record->assignToken(values["token"]);
    record->saveLastModifiedTime();
    file = record;
    return true;
}

YulFileDatabase::FilePtr YulFileDatabase::add(const std::string& url, const std::string& docId,
                                              const std::string& mime, const std::string& authToken,
                                              const std::string& userId) {
    const fs::path relative = relativePathFor(docId);
    if (relative.empty()) {
        LOG4CPLUS_ERROR_FMT(logger_, "Malformed document ID: '%s'", docId.c_str());
        return FilePtr();
    }
    const fs::path folder = *relative.begin();
    const fs::path dataFile = dataRoot_ / relative;
    // Refused before anything is created: a value that would not read back the
    // same (a line feed in the name, an oversized MIME type) would get the
    // document deleted at the next start, unsent edits included.
    for (const std::string* value : {&url, &mime, &authToken, &userId})
        if (!YulFileBackend::isStorableValue(*value)) {
            LOG4CPLUS_ERROR_FMT(logger_, "Cannot add '%s': a value cannot be stored", docId.c_str());
            return FilePtr();
        }
    if (!YulFileBackend::isStorableValue(dataFile.string())) {
        LOG4CPLUS_ERROR_FMT(logger_, "Cannot add '%s': its file name cannot be stored", docId.c_str());
        return FilePtr();
    }
    const fs::path docDir = dataRoot_ / folder;
    const std::string key = folder.string() + "/" + relative.filename().string();

    boost::system::error_code ec;
    // Data and metadata folders are named by the folder alone, so two documents
    // in one folder would overwrite and delete each other's files.
    if (const FilePtr occupant = occupantOf(folder, key)) {
        LOG4CPLUS_ERROR_FMT(logger_, "Cannot add '%s': its folder is in use by '%s'", docId.c_str(),
                            occupant->docId().c_str());
        return FilePtr();
    }
    const auto found = files_.find(key);
    if (found != files_.end() && fs::exists(dataFile, ec) && !ec && backend_->exists(folder)) {
        // The request's authorisation is not taken here: the caller decides
        // whether the request is accepted at all (setCredentials).
        LOG4CPLUS_DEBUG_FMT(logger_, "Found existing data file '%s'", dataFile.string().c_str());
        return found->second;
    }

    const fs::file_status st = fs::status(docDir, ec);
    bool dirOk = true;
    if (ec || !fs::exists(st))
        dirOk = PrivateStorage::createDirectories(docDir, ec);
    else if (!fs::is_directory(st))
        dirOk = false; // a stray file where the document's directory belongs
    if (!dirOk) {
        LOG4CPLUS_ERROR_FMT(logger_, "Failed to create data dir '%s'", docDir.string().c_str());
        return FilePtr();
    }

    if (!PrivateStorage::writeFile(dataFile, std::string(), ec))
        LOG4CPLUS_WARN_FMT(logger_, "Failed to create data file '%s'", dataFile.string().c_str());

    // A fresh document starts from fresh metadata: nothing of an earlier one
    // (such as its application path) may be read back later.
    if (backend_->exists(folder))
        backend_->remove(folder);
    const IYulMetaBackend::ValueMap values{{"filename", dataFile.string()},
                                           {"url", url},
                                           {"mime", mime},
                                           {"authtoken", authToken},
                                           {"userid", userId},
                                           {"state", ""},
                                           {"hash", ""},
                                           {"token", ""}};
    if (!backend_->writeAll(folder, values)) {
        fs::remove_all(docDir, ec);
        backend_->remove(folder);
        return FilePtr();
    }

    FilePtr file(new YulFile(this, dataFile, url, mime, authToken, userId));
    // A stale record of the same id is replaced: the map always holds what is on
    // disk, and the stale one must not write into the new document's metadata.
    FilePtr& slot = files_[key];
    if (slot)
        slot->markRemoved();
    slot = file;
    return file;
}

YulFileDatabase::FilePtr YulFileDatabase::occupantOf(const fs::path& folder, const std::string& key) const {
    for (const auto& entry : files_)
        if (entry.first != key && metadataKeyOf(entry.second) == folder)
            return entry.second;
    return FilePtr();
}

void YulFileDatabase::remove(const FilePtr& file) {
    if (!file)
        return;
    // Completions can hold a record long after it was removed and its id added
    // again; the files on disk then belong to the newer record.
    const auto found = files_.find(file->docId());
    if (found == files_.end() || found->second != file) {
        LOG4CPLUS_WARN_FMT(logger_, "Not removing '%s': the record is no longer the current one",
                           file->path().string().c_str());
        file->markRemoved();
        return;
    }
    files_.erase(found);
    file->markRemoved();
    LOG4CPLUS_INFO_FMT(logger_, "Remove '%s'", file->path().string().c_str());
    boost::system::error_code ec;
    fs::remove_all(file->path().parent_path(), ec);
    backend_->remove(metadataKeyOf(file));
}

YulFileDatabase::FileList YulFileDatabase::files() const {
    FileList list;
    list.reserve(files_.size());
    for (const auto& entry : files_)
        list.push_back(entry.second);
    return list;
}

bool YulFileDatabase::writeValue(const FilePtr& file, const std::string& key, const std::string& value) {
    return file && backend_->write(metadataKeyOf(file), key, value);
}

bool YulFileDatabase::persistValue(const FilePtr& file, const std::string& key, const std::string& value,
                                   void (YulFile::*assign)(const std::string&)) {
    if (!file)
        return false;
    const bool stored = file->persist([&] { return writeValue(file, key, value); },
                                      [&] { ((*file).*assign)(value); });
    if (!stored && file->removed())
        LOG4CPLUS_WARN_FMT(logger_, "Not writing %s of removed '%s'", key.c_str(), file->path().string().c_str());
    return stored;
}

bool YulFileDatabase::setState(const FilePtr& file, const std::string& value) {
    return persistValue(file, "state", value, &YulFile::assignState);
}

bool YulFileDatabase::setHash(const FilePtr& file, const std::string& value) {
    return persistValue(file, "hash", value, &YulFile::assignHash);
}

bool YulFileDatabase::setAppPath(const FilePtr& file, const std::string& value) {
    return persistValue(file, "apppath", value, &YulFile::assignAppPath);
}

bool YulFileDatabase::setCredentials(const FilePtr& file, const std::string& authToken, const std::string& userId) {
    if (!file)
        return false;
    if (!YulFileBackend::isStorableValue(authToken) || !YulFileBackend::isStorableValue(userId)) {
        LOG4CPLUS_ERROR_FMT(logger_, "Cannot store the authorisation of '%s'", file->docId().c_str());
        return false;
    }
    const std::string oldToken = file->authToken();
    if (!persistValue(file, "authtoken", authToken, &YulFile::assignAuthToken))
        return false;
    if (!persistValue(file, "userid", userId, &YulFile::assignUserId)) {
        // A token of one user next to the id of another would misreport every
        // later upload: put the old token back.
        if (!persistValue(file, "authtoken", oldToken, &YulFile::assignAuthToken))
            LOG4CPLUS_ERROR_FMT(logger_, "Cannot restore the authorisation of '%s'", file->docId().c_str());
        return false;
    }
    return true;
}

bool YulFileDatabase::setToken(const FilePtr& file, const std::string& value) {
    return persistValue(file, "token", value, &YulFile::assignToken);
}

fs::path YulFileDatabase::metadataKeyOf(const FilePtr& file) {
    return file ? file->path().parent_path().filename() : fs::path();
}

fs::path YulFileDatabase::relativePathFor(const std::string& docId) {
    const std::string id = sanitizeFileName(docId);
    // A trailing separator leaves "." as the name; a NUL would cut the name short on disk.
    if (id.empty() || id.back() == '/' || id.back() == '\\' || id.find('\0') != std::string::npos)
        return fs::path();
    const std::vector<std::string> parts = splitComponents(id);
    if (parts.size() < 2)
        return fs::path();
    const std::string& name = parts[parts.size() - 1];
    const std::string& folder = parts[parts.size() - 2];
    if (!YulFileBackend::isPlainName(name) || !YulFileBackend::isPlainName(folder))
        return fs::path();
    return fs::path(folder) / name;
}

std::string YulFileDatabase::reduceUrl(const std::string& url) {
    const win::network::UrlParts parts = win::network::UrlParts::parse(url);
    return parts.absolute ? parts.rawScheme + "://" + parts.rawHost : std::string();
}

} // namespace yul
