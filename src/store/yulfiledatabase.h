#pragma once

#include "store/iyulmetabackend.h"
#include "store/yulfile.h"

#include <boost/filesystem/path.hpp>
#include <boost/shared_ptr.hpp>
#include <log4cplus/logger.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace yul {

// Replaces each of : * ? " < > | by an underscore.
std::string sanitizeFileName(const std::string& name);

// Every document the agent holds. Data files live in <data root>/<folder>/<name>
// (data root: "db/data" under the agent data folder), their metadata in the
// backend's folder of the same name. Records are keyed by their docId, in
// UTF-16 code-unit order.
class YulFileDatabase {
public:
    typedef boost::shared_ptr<YulFile> FilePtr;
    typedef std::vector<FilePtr> FileList;

    YulFileDatabase();
    ~YulFileDatabase();

    YulFileDatabase(const YulFileDatabase&) = delete;
    YulFileDatabase& operator=(const YulFileDatabase&) = delete;

    // Prepares the data root and loads every document found under it; documents
    // whose data and metadata disagree are deleted. False when the data root
    // cannot be made.
    bool init();

    // The record for a document id such as "12345/Report.docx": the existing one,
    // unchanged (its authorisation is not replaced: see setCredentials), when
    // its data and metadata are still on disk, otherwise a fresh document with
    // an empty data file carrying the given values. Empty on failure, also
    // when another document already lives in the same folder or a value cannot
    // be stored so that it reads back the same. Mind the order: authToken before
    // userId, the reverse of IYulIpcController::openDocument.
    FilePtr add(const std::string& url, const std::string& docId, const std::string& mime,
                const std::string& authToken, const std::string& userId);

    // Builds a record from what is stored for `folder`; false on an integrity violation.
    bool open(const boost::filesystem::path& folder, FilePtr& file);

    // Forgets the record and deletes its data and metadata directories, but only
    // while it is the current record of its id: a stale record (removed before,
    // or replaced by a newer add of the same id) deletes nothing. Either way the
    // record writes nothing afterwards.
    void remove(const FilePtr& file);

    // A copy of all records in key order.
    FileList files() const;

    // Persist one metadata value of `file` and, on success, keep it in the record.
    bool setState(const FilePtr& file, const std::string& value);
    bool setHash(const FilePtr& file, const std::string& value);
    bool setAppPath(const FilePtr& file, const std::string& value);
    bool setToken(const FilePtr& file, const std::string& value);
    // Replaces the record's authorisation token and user id, both or neither:
    // false (and the old pair kept) when either cannot be stored.
    bool setCredentials(const FilePtr& file, const std::string& authToken, const std::string& userId);

    // The record's folder name: the directory that contains its data file.
    static boost::filesystem::path metadataKeyOf(const FilePtr& file);

    // "<folder>/<name>" from the last two components of the sanitised id, where
    // both "/" and "\" separate components; empty when the id is malformed.
    static boost::filesystem::path relativePathFor(const std::string& docId);

    // Scheme, "://" and host of an absolute URL (user information, port, path,
    // query and fragment dropped); empty when the text is not such a URL.
    static std::string reduceUrl(const std::string& url);

    const boost::filesystem::path& dataRoot() const { return dataRoot_; }

private:
    bool initData();
    bool writeValue(const FilePtr& file, const std::string& key, const std::string& value);
    // Writes and keeps one value unless the record has been removed.
    bool persistValue(const FilePtr& file, const std::string& key, const std::string& value,
                      void (YulFile::*assign)(const std::string&));
    // A record other than the one keyed `key` whose files lie in `folder`.
    FilePtr occupantOf(const boost::filesystem::path& folder, const std::string& key) const;

    log4cplus::Logger logger_;
    std::unique_ptr<IYulMetaBackend> backend_;
    std::map<std::string, FilePtr, Utf16CodeUnitLess> files_;
    boost::filesystem::path dataRoot_;
};

} // namespace yul
