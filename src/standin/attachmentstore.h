#pragma once

#include "standin/uploadfile.h"

#include <boost/filesystem/path.hpp>
#include <log4cplus/logger.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace yul {
namespace standin {

struct AttachmentVersion {
    unsigned number = 0;
    std::uint64_t size = 0;
    std::string sha1;
    boost::filesystem::path path;
};

struct Attachment {
    std::string id;
    std::string name;
    std::vector<AttachmentVersion> versions; // oldest first; never empty
    // The edit lock: the token that took it, its user, and when that token expires
    // (an expired holder no longer blocks anybody).
    std::string lockToken;
    std::string lockUser;
    std::chrono::steady_clock::time_point lockExpires;
};

// The attachments of the stand-in service and their versions on disk:
//   <data>/attachments/<id>/attachment.json   id, name and the version list
//   <data>/attachments/<id>/v<N>               the bytes of version N
//   <data>/incoming/                           uploads while they arrive
// Every accepted upload is a new version; versions are never rewritten, so a
// download that is running keeps reading whole bytes. Locks live in memory only.
class AttachmentStore {
public:
    using Clock = std::chrono::steady_clock;

    enum class LockResult { Done, HeldByOther, Unknown };

    explicit AttachmentStore(boost::filesystem::path dataDir);

    // Creates the folders, reloads the attachments kept there and drops uploads
    // a previous run left unfinished. False (logged) when the folders cannot be made.
    bool open();

    // Where new versions are written while they arrive.
    const boost::filesystem::path& incomingDir() const { return m_incomingDir; }

    // A name the service accepts: UTF-8, 1 to 255 bytes, no path separators, no
    // control characters, not "." or "..".
    static bool validName(const std::string& name);

    // A new attachment whose first version is `first`. False (logged) for an invalid
    // name or when the version cannot be stored.
    bool create(const std::string& name, UploadFile& first, std::string& id);
    // The upload becomes the attachment's newest version.
    bool addVersion(const std::string& id, UploadFile& upload, AttachmentVersion& version);

    const Attachment* find(const std::string& id) const;
    std::vector<const Attachment*> list() const;

    // Lock taken by `token` (again, if it already holds it), or refused while another
    // live token holds it.
    LockResult lock(const std::string& id, const std::string& token, const std::string& user,
                    Clock::time_point tokenExpires, Clock::time_point now);
    // Released when `token` holds it; nothing to do when nobody does.
    LockResult unlock(const std::string& id, const std::string& token, Clock::time_point now);
    bool heldByOther(const std::string& id, const std::string& token, Clock::time_point now) const;
    // The user holding the lock, or empty.
    std::string lockHolder(const std::string& id, Clock::time_point now) const;

private:
    Attachment* findMutable(const std::string& id);
    // Done when `token` may take or give back the lock of the attachment it finds.
    LockResult lockable(const std::string& id, const std::string& token, Clock::time_point now,
                        Attachment*& attachment);
    bool storeVersion(Attachment& attachment, UploadFile& upload, AttachmentVersion& version);
    bool save(const Attachment& attachment) const;
    void reload();
    bool load(const boost::filesystem::path& dir, Attachment& attachment) const;

    log4cplus::Logger m_logger;
    boost::filesystem::path m_attachmentsDir;
    boost::filesystem::path m_incomingDir;
    std::map<std::uint64_t, Attachment> m_attachments;
    std::uint64_t m_nextId = 1001;
};

} // namespace standin
} // namespace yul
