#pragma once

#include <boost/shared_ptr.hpp>

#include <string>

namespace yul {

class YulFile;
class IYulUiNotification;

// What the front-end protocol and the transfer operations report to the session
// controller. The *Finished operations may be called from any thread: they only
// queue the controller's handler on its event loop (see YulCompletionQueue) and
// return at once.
class IYulIpcController {
public:
    virtual ~IYulIpcController() = default;

    // A request from the web front end to open a document for editing. Runs
    // synchronously on the controller's event-loop thread. True when handled
    // (also when ignored or answered with an alert), false when it failed.
    // Mind the order: userId comes before authToken here, while
    // YulFileDatabase::add takes authToken before userId.
    virtual bool openDocument(const std::string& url, const std::string& docId, const std::string& mimeType,
                              const std::string& userId, const std::string& authToken) = 0;
    // Callable from any thread.
    virtual IYulUiNotification& uiNotification() = 0;

    virtual void downloadFinished(const boost::shared_ptr<YulFile>& file, bool ok) = 0;
    virtual void uploadFinished(const boost::shared_ptr<YulFile>& file, bool ok) = 0;
    virtual void lockFinished(const boost::shared_ptr<YulFile>& file, bool ok) = 0;
    virtual void unlockFinished(const boost::shared_ptr<YulFile>& file, bool ok) = 0;
};

} // namespace yul
