/*
 * A thread-safe test double of the IPC controller. openDocument appends its five arguments as a
 * Call under the mutex and returns the settable result. recorded() copies the list under the same
 * mutex, so a test thread can read it while another thread is calling. The file callbacks do
 * nothing, and uiNotification() hands out the member notification.
 */
#pragma once

#include "agent/iyulipccontroller.h"
#include "agent/tests/recordinguinotification.h"

#include <mutex>
#include <string>
#include <vector>

// Records every openDocument call; answers with `result`.
class RecordingController : public yul::IYulIpcController {
public:
    // Compared field by field, so a test can match a whole call at once.
    struct Call {
        std::string url, docId, mimeType, userId, authToken;
        bool operator==(const Call& o) const
        {
            return url == o.url && docId == o.docId && mimeType == o.mimeType && userId == o.userId &&
                   authToken == o.authToken;
        }
    };

    bool openDocument(const std::string& url, const std::string& docId, const std::string& mimeType,
                      const std::string& userId, const std::string& authToken) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        calls.push_back({url, docId, mimeType, userId, authToken});
        return result;
    }
    yul::IYulUiNotification& uiNotification() override { return notification; }
    void downloadFinished(const boost::shared_ptr<yul::YulFile>&, bool) override {}
    void uploadFinished(const boost::shared_ptr<yul::YulFile>&, bool) override {}
    void lockFinished(const boost::shared_ptr<yul::YulFile>&, bool) override {}
    void unlockFinished(const boost::shared_ptr<yul::YulFile>&, bool) override {}

    std::vector<Call> recorded()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return calls;
    }

    // Set it before the calls it should affect, because openDocument reads it without the lock.
    bool result = true;
    std::mutex mutex;
    std::vector<Call> calls;
    RecordingUiNotification notification;
};
