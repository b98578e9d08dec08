#include "desktop/runningdocumentprobe.h"

#include "desktop/processtable.h"

#include <boost/filesystem/operations.hpp>
#include <log4cplus/loggingmacros.h>

#include <set>
#include <sys/stat.h>
#include <sys/types.h>
#include <utility>
#include <unistd.h>

namespace yul {

namespace fs = boost::filesystem;

namespace {

// The process name LibreOffice's office runs under, whatever script started it.
const char kOfficeProcessName[] = "soffice.bin";

// What one look at the processes found.
struct Look {
    bool officeRunning = false;
    pid_t officePid = 0;
    std::set<std::pair<dev_t, ino_t>> heldOpen; // files other processes of ours hold open
};

Look lookAtProcesses()
{
    const uid_t self = ::geteuid();
    const pid_t ownPid = ::getpid();
    Look look;
    const ProcessTable processes = ProcessTable::snapshot();
    for (const auto& p : processes.entries()) {
        if (p.uid != self)
            continue;
        if (!look.officeRunning && p.name == kOfficeProcessName) {
            look.officeRunning = true;
            look.officePid = p.pid;
        }
        // The agent's own short reads and copies are not an application holding the document.
        if (p.pid == ownPid)
            continue;
        ProcessTable::forEachOpenRegularFile(p.pid, [&look](dev_t device, ino_t inode) {
            // Files are told apart by device and inode: one stat per document
            // then answers, whatever link or other name the document goes by.
            look.heldOpen.insert({device, inode});
        });
    }
    return look;
}

} // namespace

struct RunningDocumentProbe::State {
    std::unique_ptr<Look> look; // the kept look (OncePerProbe)

    const Look& currentLook(Looks looks, std::unique_ptr<Look>& fresh)
    {
        if (look)
            return *look;
        fresh.reset(new Look(lookAtProcesses()));
        if (looks == Looks::OncePerProbe) {
            look = std::move(fresh);
            return *look;
        }
        return *fresh;
    }

    bool isOpen(log4cplus::Logger& logger, Looks looks, const fs::path& path, const std::pair<dev_t, ino_t>* identity);
};

RunningDocumentProbe::RunningDocumentProbe(Looks looks)
    : logger_(log4cplus::Logger::getInstance("RunningDocumentProbe")), looks_(looks), state_(new State)
{
}

RunningDocumentProbe::~RunningDocumentProbe() = default;

bool RunningDocumentProbe::contains(const fs::path& path)
{
    return state_->isOpen(logger_, looks_, path, nullptr);
}

bool RunningDocumentProbe::containsFile(const fs::path& path, const FileSignature& signature)
{
    const std::pair<dev_t, ino_t> identity(static_cast<dev_t>(signature.device), static_cast<ino_t>(signature.inode));
    return state_->isOpen(logger_, looks_, path, &identity);
}

bool RunningDocumentProbe::State::isOpen(log4cplus::Logger& logger, Looks looks, const fs::path& path,
                                         const std::pair<dev_t, ino_t>* identity)
{
    std::unique_ptr<Look> fresh;
    const Look& look = currentLook(looks, fresh);

    boost::system::error_code ec;
    if (look.officeRunning && fs::exists(lockFileFor(path), ec)) {
        LOG4CPLUS_TRACE_FMT(logger, "'%s' is open in LibreOffice (process %d)", path.string().c_str(),
                            static_cast<int>(look.officePid));
        return true;
    }
    if (look.heldOpen.empty())
        return false;
    std::pair<dev_t, ino_t> file;
    if (identity) {
        file = *identity;
    } else {
        struct stat info;
        if (::stat(path.c_str(), &info) != 0)
            return false; // a file that is not there is held by nobody
        file = {info.st_dev, info.st_ino};
    }
    if (look.heldOpen.count(file) != 0) {
        LOG4CPLUS_TRACE_FMT(logger, "'%s' is held open by another process of ours", path.string().c_str());
        return true;
    }
    return false;
}

} // namespace yul
