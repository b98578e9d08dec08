#pragma once

#include "desktop/irunningdocumentprobe.h"

#include <boost/filesystem/path.hpp>
#include <log4cplus/logger.h>

#include <memory>

namespace yul {

// "Is this document open in an application?" as this desktop tells it.
//
// Linux: a document is open while LibreOffice's lock file lies beside it and
// a LibreOffice process of ours is alive, or while any other process of ours
// holds the file open. A lock file without a living LibreOffice is stale (a
// crashed or killed office leaves it behind) and counts as released.
//
// Windows: a document is open while the system's Running Object Table holds
// a moniker whose display name is exactly the document's full path.
class RunningDocumentProbe : public IRunningDocumentProbe {
public:
    enum class Looks {
        // Every call looks afresh: the launcher asks the same probe again and
        // again while an application starts.
        EveryCall,
        // What is open is read once, at the first call: the watcher asks about
        // every document in one cycle, and looking again for each of thousands
        // of documents would take seconds.
        OncePerProbe,
    };

    explicit RunningDocumentProbe(Looks looks = Looks::EveryCall);
    ~RunningDocumentProbe() override;

    RunningDocumentProbe(const RunningDocumentProbe&) = delete;
    RunningDocumentProbe& operator=(const RunningDocumentProbe&) = delete;

    bool contains(const boost::filesystem::path& path) override;
    bool containsFile(const boost::filesystem::path& path, const FileSignature& signature) override;

    // ".~lock.<file name>#" beside the document, where LibreOffice marks a
    // document it has open.
    static boost::filesystem::path lockFileFor(const boost::filesystem::path& document)
    {
        return document.parent_path() / (".~lock." + document.filename().string() + "#");
    }

private:
    struct State; // what the desktop's look needs, kept between calls

    log4cplus::Logger logger_;
    const Looks looks_;
    std::unique_ptr<State> state_;
};

} // namespace yul
