// Folder changes through inotify. One watch per folder reports writes,
// attribute changes (a time set back), and names created, removed or renamed
// in it, which covers an editor writing in place as well as one renaming a new
// file over the old. What inotify cannot see (writes through a shared mapping,
// changes made by another machine on a network file system) the watcher's
// sweep still finds.
#include "desktop/folderchangemonitor.h"

#include <log4cplus/loggingmacros.h>

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace yul {

namespace {

const std::uint32_t kFolderEvents = IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_CREATE | IN_DELETE | IN_MOVED_FROM |
                                    IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

} // namespace

struct FolderChangeMonitor::State {
    int fd = -1;
    bool refusalLogged = false;
};

FolderChangeMonitor::FolderChangeMonitor()
    : logger_(log4cplus::Logger::getInstance("FolderChangeMonitor")), state_(new State)
{
    state_->fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (state_->fd < 0)
        LOG4CPLUS_WARN_FMT(logger_, "No file change notification, every document is looked at in every cycle: %s",
                           std::strerror(errno));
}

FolderChangeMonitor::~FolderChangeMonitor()
{
    if (state_->fd >= 0)
        ::close(state_->fd);
}

int FolderChangeMonitor::watch(const boost::filesystem::path& folder)
{
    if (state_->fd < 0)
        return -1;
    const int id = ::inotify_add_watch(state_->fd, folder.c_str(), kFolderEvents);
    // Out of watches (ENOSPC) is the refusal to expect; a folder not there is no news.
    if (id < 0 && errno != ENOENT && errno != ENOTDIR && !state_->refusalLogged) {
        state_->refusalLogged = true;
        LOG4CPLUS_WARN_FMT(logger_, "Cannot watch %s, documents in such folders are looked at in every cycle: %s",
                           folder.string().c_str(), std::strerror(errno));
    }
    return id;
}

void FolderChangeMonitor::unwatch(int id)
{
    if (state_->fd >= 0 && id >= 0)
        ::inotify_rm_watch(state_->fd, id);
}

bool FolderChangeMonitor::collect(const ChangedFolder& changed)
{
    if (state_->fd < 0)
        return true;
    bool complete = true;
    alignas(struct inotify_event) char buffer[16384];
    for (;;) {
        const ssize_t length = ::read(state_->fd, buffer, sizeof buffer);
        if (length < 0 && errno == EINTR)
            continue;
        if (length <= 0) {
            if (length < 0 && errno != EAGAIN)
                LOG4CPLUS_WARN_FMT(logger_, "Reading file change notifications failed: %s", std::strerror(errno));
            break;
        }
        for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(struct inotify_event)) <= length;) {
            const auto* event = reinterpret_cast<const struct inotify_event*>(buffer + at);
            at += sizeof(struct inotify_event) + event->len;
            if (event->mask & IN_Q_OVERFLOW) {
                complete = false;
            } else if (event->mask & IN_MOVE_SELF) {
                // The watch would follow the folder to its new name; the
                // documents are looked for under the old one.
                ::inotify_rm_watch(state_->fd, event->wd);
                changed(event->wd, false);
            } else {
                changed(event->wd, !(event->mask & (IN_IGNORED | IN_DELETE_SELF | IN_UNMOUNT)));
            }
        }
    }
    if (!complete)
        LOG4CPLUS_DEBUG(logger_, "File change notifications were lost, every document is looked at again");
    return complete;
}

} // namespace yul
