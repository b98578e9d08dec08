#pragma once

#include "common/yulfilestate.h"

#include <boost/enable_shared_from_this.hpp>
#include <boost/filesystem/path.hpp>
#include <boost/shared_ptr.hpp>
#include <log4cplus/logger.h>

#include <cstdint>
#include <mutex>
#include <string>

namespace yul {

class YulFileDatabase;

// The lock marker held in `token` while the service's edit lock is ours.
inline constexpr char kLockedToken[] = "locked";

// One document taken from the service for editing. Created only by
// YulFileDatabase and always held through boost::shared_ptr. Every changeable
// value is persisted through the database before it changes in memory.
// Accessors return copies and may be called from any thread.
class YulFile : public boost::enable_shared_from_this<YulFile> {
public:
    ~YulFile();

    YulFile(const YulFile&) = delete;
    YulFile& operator=(const YulFile&) = delete;

    // Full path of the data file: <data root>/<folder>/<name>.
    boost::filesystem::path path() const { return path_; }
    // "<folder>/<name>": the key under which the database keeps the record.
    std::string docId() const { return docId_; }
    std::string url() const;
    std::string mime() const;
    std::string authToken() const;
    std::string userId() const;
    std::string state() const;
    std::string hash() const;
    std::string appPath() const;
    std::string token() const;
    // Last-write time of the data file in seconds since 1970 as last saved; 0 = not yet known.
    std::int64_t lastModifiedTime() const;

    // Persist the value in the document's metadata, then keep it; false (and
    // the old value kept) when the write failed.
    bool setState(const std::string& value);
    bool setHash(const std::string& value);
    bool setAppPath(const std::string& value);
    bool setToken(const std::string& value);
    // Replaces the authorisation token and the user id together, or neither.
    bool setCredentials(const std::string& authToken, const std::string& userId);

    // Reads the data file's last-write time into lastModifiedTime; false when it cannot be read.
    bool saveLastModifiedTime();
    // In memory only.
    void setLastModifiedTime(std::int64_t time);

    // Has the database forget this record and delete its data and metadata.
    void remove();

private:
    friend class YulFileDatabase;

    YulFile(YulFileDatabase* database, const boost::filesystem::path& path, const std::string& url,
            const std::string& mime, const std::string& authToken, const std::string& userId);

    // In-memory updates used by the database once a value is stored (or read back).
    void assignState(const std::string& value);
    void assignHash(const std::string& value);
    void assignAppPath(const std::string& value);
    void assignToken(const std::string& value);
    void assignAuthToken(const std::string& value);
    void assignUserId(const std::string& value);

    // Persists one value through `write` and keeps it with `assign`, unless the
    // record has been removed: a removed record must never write again, or it
    // would bring back folders the database deleted, or write into the
    // metadata of a newer document of the same id.
    template <typename Write, typename Assign>
    bool persist(Write write, Assign assign);
    // Marks the record removed, waiting for a write under way to finish first.
    void markRemoved();
    bool removed() const;

    log4cplus::Logger logger_;
    YulFileDatabase* database_; // not owned; outlives every record it created
    const boost::filesystem::path path_;
    const std::string docId_;

    // Held across a persisting write, so that removal cannot slip in between
    // the removed check and the write.
    mutable std::mutex persistMutex_;
    bool removed_ = false;

    // Written by the controller's thread and by transfer workers.
    mutable std::mutex mutex_;
    std::string url_;
    std::string mime_;
    std::string authToken_;
    std::string userId_;
    std::string state_;
    std::string hash_;
    std::string appPath_;
    std::string token_;
    std::int64_t lastModifiedTime_ = 0;
};

template <typename Write, typename Assign>
bool YulFile::persist(Write write, Assign assign) {
    std::lock_guard<std::mutex> lock(persistMutex_);
    if (removed_)
        return false;
    if (!write())
        return false;
    assign();
    return true;
}

} // namespace yul
