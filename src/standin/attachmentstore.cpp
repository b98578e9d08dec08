/*
 * Keeps attachments on disk, each in a folder under attachments named by its decimal id. A folder
 * holds attachment.json with the name and version list, plus one file per version named v1, v2 and
 * so on. open prepares the folders, empties incoming and calls reload, which fills the in-memory
 * map from every readable folder and sets the next id. create and addVersion move an upload into
 * place, then rewrite attachment.json through a temporary file and a rename, and undo the version
 * when that fails. Locks are held only in memory as a token, user and expiry, and are never
 * written to attachment.json.
 */
#include "standin/attachmentstore.h"

#include "common/utf8text.h"
#include "common/wirejson.h"
#include "standin/standinlimits.h"

#include <boost/filesystem/operations.hpp>
#include <log4cplus/loggingmacros.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

namespace yul {
namespace standin {

namespace fs = boost::filesystem;

namespace {

const char* const kMetaFile = "attachment.json";
// attachment.json holds a name and a version list; anything longer is not ours.
constexpr std::uintmax_t kMaxMetaBytes = 4 * 1024 * 1024;

// Accepts only the form std::to_string produces: digits, no leading zero, at most 18 of them,
// which keeps the value below 10^18 and clear of uint64 overflow. Example: "42" gives 42, while
// "042", "0" and "" are refused, so each id matches exactly one folder name.
bool parseId(const std::string& text, std::uint64_t& id)
{
    if (text.empty() || text.size() > 18 || text[0] == '0') {
        return false;
    }
    id = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
        id = id * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return true;
}

} // namespace

// Both folders sit side by side in dataDir; open gets dataDir back as the parent of the
// attachments folder.
AttachmentStore::AttachmentStore(fs::path dataDir)
    : m_logger(log4cplus::Logger::getInstance("AttachmentStore")), m_attachmentsDir(dataDir / "attachments"),
      m_incomingDir(dataDir / "incoming")
{
}

bool AttachmentStore::open()
{
    boost::system::error_code ec;
    // Folders made here are owner-only: they hold users' documents.
    fs::path dataDir = m_attachmentsDir.parent_path();
    // Only the folders above dataDir get default permissions; dataDir and attachments are made
    // with mode 0700, and one that already exists is accepted with its mode unchanged. Each step
    // runs only while no error has occurred.
    fs::create_directories(dataDir.parent_path(), ec);
    for (const fs::path& dir : {dataDir, m_attachmentsDir}) {
        if (!ec && ::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
            ec.assign(errno, boost::system::system_category());
        }
    }
    if (!ec) {
        // Whatever incoming holds from an earlier run is removed. Because the folder is then gone,
        // the mkdir that follows must succeed, and EEXIST is not excused.
        fs::remove_all(m_incomingDir, ec);
    }
    if (!ec && ::mkdir(m_incomingDir.c_str(), 0700) != 0) {
        ec.assign(errno, boost::system::system_category());
    }
    if (ec) {
        LOG4CPLUS_ERROR_FMT(m_logger, "Cannot prepare the data folders under %s: %s",
                            m_attachmentsDir.parent_path().string().c_str(), ec.message().c_str());
        return false;
    }
    reload();
    return true;
}

// The limit counts bytes, not characters. Names are refused when they are not valid UTF-8, are .
// or .., or hold a control character, DEL, or either slash.
bool AttachmentStore::validName(const std::string& name)
{
    if (name.empty() || name.size() > kMaxNameBytes || name == "." || name == ".." || !Utf8Text::isValid(name)) {
        return false;
    }
    for (unsigned char c : name) {
        if (c < 0x20 || c == 0x7F || c == '/' || c == '\\') {
            return false;
        }
    }
    return true;
}

// The new attachment takes m_nextId, which advances only on success, so an id that failed is
// reused by the next create. On failure the folder is removed and id is left untouched.
bool AttachmentStore::create(const std::string& name, UploadFile& first, std::string& id)
{
    if (!validName(name)) {
        LOG4CPLUS_WARN(m_logger, "Refused an attachment with an invalid name");
        return false;
    }
    Attachment attachment;
    attachment.id = std::to_string(m_nextId);
    attachment.name = name;
    boost::system::error_code ec;
    fs::create_directories(m_attachmentsDir / attachment.id, ec);
    if (ec) {
        LOG4CPLUS_ERROR_FMT(m_logger, "Cannot create the folder of attachment %s: %s", attachment.id.c_str(),
                            ec.message().c_str());
        return false;
    }
    AttachmentVersion version;
    if (!storeVersion(attachment, first, version)) {
        fs::remove_all(m_attachmentsDir / attachment.id, ec);
        return false;
    }
    id = attachment.id;
    m_attachments[m_nextId++] = std::move(attachment);
    LOG4CPLUS_INFO_FMT(m_logger, "Attachment %s \"%s\" created, %llu bytes", id.c_str(), name.c_str(),
                       static_cast<unsigned long long>(version.size));
    return true;
}

bool AttachmentStore::addVersion(const std::string& id, UploadFile& upload, AttachmentVersion& version)
{
    Attachment* attachment = findMutable(id);
    if (!attachment) {
        return false;
    }
    if (!storeVersion(*attachment, upload, version)) {
        return false;
    }
    LOG4CPLUS_INFO_FMT(m_logger, "Attachment %s: version %u stored, %llu bytes", id.c_str(), version.number,
                       static_cast<unsigned long long>(version.size));
    return true;
}

bool AttachmentStore::storeVersion(Attachment& attachment, UploadFile& upload, AttachmentVersion& version)
{
    // Numbers continue from the last version: none gives 1, and versions 1 and 2 give 3. The size
    // is read before moveTo, which also fills in the SHA-1.
    version.number = attachment.versions.empty() ? 1 : attachment.versions.back().number + 1;
    version.size = upload.size();
    version.path = m_attachmentsDir / attachment.id / ("v" + std::to_string(version.number));
    if (!upload.moveTo(version.path, version.sha1)) {
        return false;
    }
    // The version joins the list before save, so the file that save writes includes it.
    attachment.versions.push_back(version);
    if (!save(attachment)) {
        // Without its entry in the list the version does not exist.
        attachment.versions.pop_back();
        boost::system::error_code ec;
        fs::remove(version.path, ec);
        return false;
    }
    return true;
}

const Attachment* AttachmentStore::find(const std::string& id) const
{
    std::uint64_t key = 0;
    // An id that parseId refuses is treated as unknown, even when its numeric value is a key in
    // the map.
    if (!parseId(id, key)) {
        return nullptr;
    }
    auto it = m_attachments.find(key);
    return it == m_attachments.end() ? nullptr : &it->second;
}

Attachment* AttachmentStore::findMutable(const std::string& id)
{
    // Uses find's id parsing; the pointer is the map's own element, reached here through a
    // non-const this.
    return const_cast<Attachment*>(find(id));
}

std::vector<const Attachment*> AttachmentStore::list() const
{
    std::vector<const Attachment*> all;
    for (const auto& entry : m_attachments) {
        all.push_back(&entry.second);
    }
    return all;
}

// When no live lock is held under another token, the lock is taken or refreshed. The same token
// renews the user and expiry, and a lock past its expiry is simply replaced.
AttachmentStore::LockResult AttachmentStore::lock(const std::string& id, const std::string& token,
                                                  const std::string& user, Clock::time_point tokenExpires,
                                                  Clock::time_point now)
{
    Attachment* attachment = nullptr;
    LockResult result = lockable(id, token, now, attachment);
    if (result != LockResult::Done) {
        return result;
    }
    attachment->lockToken = token;
    attachment->lockUser = user;
    attachment->lockExpires = tokenExpires;
    return LockResult::Done;
}

// Succeeds for the holder's token, and for any token once the lock is absent or expired. The
// expiry is left as it is, since an empty token already means unlocked.
AttachmentStore::LockResult AttachmentStore::unlock(const std::string& id, const std::string& token,
                                                    Clock::time_point now)
{
    Attachment* attachment = nullptr;
    LockResult result = lockable(id, token, now, attachment);
    if (result != LockResult::Done) {
        return result;
    }
    attachment->lockToken.clear();
    attachment->lockUser.clear();
    return LockResult::Done;
}

AttachmentStore::LockResult AttachmentStore::lockable(const std::string& id, const std::string& token,
                                                      Clock::time_point now, Attachment*& attachment)
{
    attachment = findMutable(id);
    if (!attachment) {
        return LockResult::Unknown;
    }
    return heldByOther(id, token, now) ? LockResult::HeldByOther : LockResult::Done;
}

// A lock counts only while its expiry lies after now, so a lock expiring exactly at now is free to
// take.
bool AttachmentStore::heldByOther(const std::string& id, const std::string& token, Clock::time_point now) const
{
    const Attachment* attachment = find(id);
    return attachment && !attachment->lockToken.empty() && attachment->lockToken != token &&
           attachment->lockExpires > now;
}

// Empty when the attachment is unknown, is unlocked, or has an expired lock.
std::string AttachmentStore::lockHolder(const std::string& id, Clock::time_point now) const
{
    const Attachment* attachment = find(id);
    if (!attachment || attachment->lockToken.empty() || attachment->lockExpires <= now) {
        return std::string();
    }
    return attachment->lockUser;
}

// Each version is written as number, size and sha1 only; load rebuilds each path from the folder
// and the number.
bool AttachmentStore::save(const Attachment& attachment) const
{
    WireJson::Tree tree;
    tree.put("id", attachment.id);
    tree.put("name", attachment.name);
    WireJson::Tree versions;
    for (const AttachmentVersion& v : attachment.versions) {
        WireJson::Tree item;
        item.put("number", v.number);
        item.put("size", v.size);
        item.put("sha1", v.sha1);
        versions.push_back(std::make_pair(std::string(), item));
    }
    tree.add_child("versions", versions);
    fs::path dir = m_attachmentsDir / attachment.id;
    // Writing attachment.json.new and renaming it over the old file leaves either the old list or
    // the new one in place, never a partial file.
    fs::path temp = dir / (std::string(kMetaFile) + ".new");
    {
        std::ofstream out(temp.string(), std::ios::binary | std::ios::trunc);
        out << WireJson::write(tree);
        out.close();
        // The stream is checked after close so that errors while flushing are caught too.
        if (!out) {
            LOG4CPLUS_ERROR_FMT(m_logger, "Cannot write %s", temp.string().c_str());
            return false;
        }
    }
    if (std::rename(temp.c_str(), (dir / kMetaFile).c_str()) != 0) {
        LOG4CPLUS_ERROR_FMT(m_logger, "Cannot replace %s: %s", (dir / kMetaFile).string().c_str(),
                            std::strerror(errno));
        return false;
    }
    return true;
}

void AttachmentStore::reload()
{
    boost::system::error_code ec;
    // Iteration stops at the first error, and folders whose names are not canonical ids are
    // ignored.
    for (fs::directory_iterator it(m_attachmentsDir, ec), end; !ec && it != end; it.increment(ec)) {
        std::uint64_t key = 0;
        if (!parseId(it->path().filename().string(), key)) {
            continue;
        }
        Attachment attachment;
        if (!load(it->path(), attachment)) {
            LOG4CPLUS_WARN_FMT(m_logger, "Skipped the unreadable attachment folder %s",
                               it->path().string().c_str());
            continue;
        }
        m_attachments[key] = std::move(attachment);
        // Example: after folders 3 and 7 load, m_nextId is at least 8.
        if (key >= m_nextId) {
            m_nextId = key + 1;
        }
    }
    LOG4CPLUS_INFO_FMT(m_logger, "%zu attachments in %s", m_attachments.size(),
                       m_attachmentsDir.string().c_str());
}

bool AttachmentStore::load(const fs::path& dir, Attachment& attachment) const
{
    fs::path meta = dir / kMetaFile;
    boost::system::error_code ec;
    std::uintmax_t size = fs::file_size(meta, ec);
    // A missing attachment.json, or one larger than the cap, makes the folder unreadable.
    if (ec || size > kMaxMetaBytes) {
        return false;
    }
    std::ifstream in(meta.string(), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    WireJson::Tree tree;
    // The id stored in the file must equal the folder's name, and the stored name must pass
    // validName.
    if (!WireJson::read(text.str(), tree) || !WireJson::getText(tree, "id", attachment.id) ||
        attachment.id != dir.filename().string() || !WireJson::getText(tree, "name", attachment.name) ||
        !validName(attachment.name)) {
        return false;
    }
    auto versions = tree.get_child_optional("versions");
    if (!versions) {
        return false;
    }
    for (const auto& item : *versions) {
        AttachmentVersion v;
        int64_t number = 0;
        int64_t bytes = 0;
        if (!WireJson::getInt(item.second, "number", number) || number <= 0 ||
            !WireJson::getInt(item.second, "size", bytes) || bytes < 0 ||
            !WireJson::getText(item.second, "sha1", v.sha1)) {
            return false;
        }
        v.number = static_cast<unsigned>(number);
        v.size = static_cast<std::uint64_t>(bytes);
        v.path = dir / ("v" + std::to_string(v.number));
        // Each version file must exist with exactly the recorded size; any mismatch rejects the
        // whole attachment.
        if (fs::file_size(v.path, ec) != v.size || ec) {
            return false;
        }
        attachment.versions.push_back(v);
    }
    // An attachment with an empty version list is not loaded.
    return !attachment.versions.empty();
}

} // namespace standin
} // namespace yul
