/*
 * YulFile keeps one document's data path, id and metadata values in memory, each read or assigned
 * under mutex_ and returned as a copy. The set* methods hand the change to the database, which
 * persists it through the metadata backend and only then calls the matching assign* method, so
 * memory never gets ahead of disk. A separate persistMutex_ guards the removed flag, so removal
 * waits for any write under way and later writes are refused. Every method that calls
 * shared_from_this requires the object to already be owned by a boost::shared_ptr.
 */
#include "store/yulfile.h"

#include "common/filestamp.h"
#include "store/yulfiledatabase.h"

#include <boost/filesystem/operations.hpp>
#include <log4cplus/loggingmacros.h>

#include <algorithm>

namespace yul {

namespace fs = boost::filesystem;

namespace {

// Keeps the last two path components with "/" between them, matching the key the database builds
// in add: "/root/ab/doc.txt" and "C:\root\ab\doc.txt" both give "ab/doc.txt".
std::string docIdOf(const fs::path& path) {
    std::string id = (path.parent_path().filename() / path.filename()).string();
    std::replace(id.begin(), id.end(), '\\', '/');
    return id;
}

} // namespace

YulFile::YulFile(YulFileDatabase* database, const fs::path& path, const std::string& url, const std::string& mime,
                 const std::string& authToken, const std::string& userId)
    : logger_(log4cplus::Logger::getInstance("YulFile")),
      database_(database),
      path_(path),
      docId_(docIdOf(path)),
      url_(url),
      mime_(mime),
      authToken_(authToken),
      userId_(userId) {}

YulFile::~YulFile() {
    LOG4CPLUS_DEBUG(logger_, "~YulFile");
}

#define YUL_FILE_GETTER(type, name, member)      \
    type YulFile::name() const {                 \
        std::lock_guard<std::mutex> lock(mutex_); \
        return member;                           \
    }
YUL_FILE_GETTER(std::string, url, url_)
YUL_FILE_GETTER(std::string, mime, mime_)
YUL_FILE_GETTER(std::string, authToken, authToken_)
YUL_FILE_GETTER(std::string, userId, userId_)
YUL_FILE_GETTER(std::string, state, state_)
YUL_FILE_GETTER(std::string, hash, hash_)
YUL_FILE_GETTER(std::string, appPath, appPath_)
YUL_FILE_GETTER(std::string, token, token_)
YUL_FILE_GETTER(std::int64_t, lastModifiedTime, lastModifiedTime_)
#undef YUL_FILE_GETTER

#define YUL_FILE_ASSIGN(name, member)                   \
    void YulFile::name(const std::string& value) {      \
        std::lock_guard<std::mutex> lock(mutex_);        \
        member = value;                                 \
    }
YUL_FILE_ASSIGN(assignState, state_)
YUL_FILE_ASSIGN(assignHash, hash_)
YUL_FILE_ASSIGN(assignAppPath, appPath_)
YUL_FILE_ASSIGN(assignToken, token_)
YUL_FILE_ASSIGN(assignAuthToken, authToken_)
YUL_FILE_ASSIGN(assignUserId, userId_)
#undef YUL_FILE_ASSIGN

bool YulFile::setState(const std::string& value) {
    // Fails, leaving state_ unchanged, when the record was removed or the metadata write failed.
    return database_->setState(shared_from_this(), value);
}

bool YulFile::setHash(const std::string& value) {
    return database_->setHash(shared_from_this(), value);
}

bool YulFile::setAppPath(const std::string& value) {
    return database_->setAppPath(shared_from_this(), value);
}

bool YulFile::setToken(const std::string& value) {
    return database_->setToken(shared_from_this(), value);
}

bool YulFile::setCredentials(const std::string& authToken, const std::string& userId) {
    return database_->setCredentials(shared_from_this(), authToken, userId);
}

// Nothing is persisted; on a failed read lastModifiedTime keeps its previous value, 0 for a new
// record.
bool YulFile::saveLastModifiedTime() {
    FileStamp stamp;
    if (!FileStamp::read(path_, stamp))
        return false;
    LOG4CPLUS_DEBUG_FMT(logger_, "Save LMT for %s", path_.string().c_str());
    setLastModifiedTime(stamp.seconds);
    return true;
}

void YulFile::setLastModifiedTime(std::int64_t time) {
    std::lock_guard<std::mutex> lock(mutex_);
    lastModifiedTime_ = time;
}

// Blocks until a persist holding persistMutex_ returns; every later persist then returns false.
void YulFile::markRemoved() {
    std::lock_guard<std::mutex> lock(persistMutex_);
    removed_ = true;
}

bool YulFile::removed() const {
    std::lock_guard<std::mutex> lock(persistMutex_);
    return removed_;
}

// The database deletes files only when this is still the current record for its id; otherwise it
// just marks this one removed.
void YulFile::remove() {
    database_->remove(shared_from_this());
}

} // namespace yul
