// Folder changes through the system's change notification handles: one per
// folder, signalled by a file written, resized, given new attributes or times,
// created, removed or renamed in it. A signal stays until it is taken, so no
// change is lost between two looks. The handles are looked at 64 at a time
// without waiting; a signalled folder is checked to still be the same folder
// under its name, so that a folder removed or moved is reported as such.
#include "desktop/folderchangemonitor.h"

#include <log4cplus/loggingmacros.h>

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

namespace yul {

namespace {

const DWORD kFolderChanges = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME |
                             FILE_NOTIFY_CHANGE_ATTRIBUTES | FILE_NOTIFY_CHANGE_SIZE |
                             FILE_NOTIFY_CHANGE_LAST_WRITE;

typedef std::pair<std::uint64_t, std::uint64_t> Identity; // volume serial number, file index

// The identity of the folder the path names now; false when there is none.
bool folderIdentity(const boost::filesystem::path& folder, Identity& identity)
{
    HANDLE handle = CreateFileW(folder.c_str(), FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    BY_HANDLE_FILE_INFORMATION info{};
    FILE_STANDARD_INFO standard{};
    // A removed folder that a handle (our watch's) still holds keeps its name
    // until the last handle goes, marked to be deleted.
    const BOOL ok = GetFileInformationByHandle(handle, &info) &&
                    GetFileInformationByHandleEx(handle, FileStandardInfo, &standard, sizeof standard) &&
                    !standard.DeletePending;
    CloseHandle(handle);
    if (!ok || !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return false;
    identity = Identity(info.dwVolumeSerialNumber,
                        (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow);
    return true;
}

} // namespace

struct FolderChangeMonitor::State {
    struct Watch {
        HANDLE change = INVALID_HANDLE_VALUE;
        boost::filesystem::path folder;
        Identity identity;
    };
    std::map<int, Watch> watches;
    std::map<Identity, int> byIdentity;
    int nextId = 0;
    bool refusalLogged = false;

    void drop(std::map<int, Watch>::iterator it)
    {
        FindCloseChangeNotification(it->second.change);
        byIdentity.erase(it->second.identity);
        watches.erase(it);
    }
};

FolderChangeMonitor::FolderChangeMonitor()
    : logger_(log4cplus::Logger::getInstance("FolderChangeMonitor")), state_(new State)
{
}

FolderChangeMonitor::~FolderChangeMonitor()
{
    for (auto& watch : state_->watches)
        FindCloseChangeNotification(watch.second.change);
}

int FolderChangeMonitor::watch(const boost::filesystem::path& folder)
{
    Identity identity;
    if (!folderIdentity(folder, identity))
        return -1; // a folder not there is no news
    auto known = state_->byIdentity.find(identity);
    if (known != state_->byIdentity.end())
        return known->second;
    HANDLE change = FindFirstChangeNotificationW(folder.c_str(), FALSE, kFolderChanges);
    if (change == INVALID_HANDLE_VALUE) {
        if (!state_->refusalLogged) {
            state_->refusalLogged = true;
            LOG4CPLUS_WARN_FMT(logger_,
                               "Cannot watch %s, documents in such folders are looked at in every cycle: error %lu",
                               folder.string().c_str(), static_cast<unsigned long>(GetLastError()));
        }
        return -1;
    }
    const int id = state_->nextId++;
    state_->watches[id] = State::Watch{change, folder, identity};
    state_->byIdentity[identity] = id;
    return id;
}

void FolderChangeMonitor::unwatch(int id)
{
    auto it = state_->watches.find(id);
    if (it != state_->watches.end())
        state_->drop(it);
}

bool FolderChangeMonitor::collect(const ChangedFolder& changed)
{
    std::vector<int> ids;
    std::vector<HANDLE> handles;
    ids.reserve(state_->watches.size());
    handles.reserve(state_->watches.size());
    for (const auto& watch : state_->watches) {
        ids.push_back(watch.first);
        handles.push_back(watch.second.change);
    }
    std::vector<int> signalled;
    for (size_t at = 0; at < handles.size();) {
        const DWORD count = static_cast<DWORD>(std::min<size_t>(MAXIMUM_WAIT_OBJECTS, handles.size() - at));
        const DWORD result = WaitForMultipleObjects(count, &handles[at], FALSE, 0);
        if (result < WAIT_OBJECT_0 + count) {
            // The first signalled handle of the group; the rest of it is looked at next.
            const size_t index = at + (result - WAIT_OBJECT_0);
            signalled.push_back(ids[index]);
            at = index + 1;
        } else {
            at += count;
        }
    }
    for (int id : signalled) {
        auto it = state_->watches.find(id);
        Identity now;
        const bool same = FindNextChangeNotification(it->second.change) &&
                          folderIdentity(it->second.folder, now) && now == it->second.identity;
        if (!same)
            state_->drop(it); // the folder went or moved: the watch follows it no more
        changed(id, same);
    }
    return true;
}

} // namespace yul
