#pragma once

#include "agent/iyulipccontroller.h"
#include "agent/iyuluinotification.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>

namespace transferbench {

// The session controller and the user interface as the transfer operations see
// them, for a benchmark: completions are counted and can be waited for, and what
// would go to the user is dropped, as the real interface hands it to another
// thread and keeps nothing. (The tests' recording controller keeps every progress
// step, which for a large document is megabytes that the agent never holds.)
class BenchController : public yul::IYulIpcController, public yul::IYulUiNotification {
public:
    bool openDocument(const std::string&, const std::string&, const std::string&, const std::string&,
                      const std::string&) override;
    yul::IYulUiNotification& uiNotification() override { return *this; }
    void downloadFinished(const boost::shared_ptr<yul::YulFile>& file, bool ok) override;
    void uploadFinished(const boost::shared_ptr<yul::YulFile>& file, bool ok) override;
    void lockFinished(const boost::shared_ptr<yul::YulFile>& file, bool ok) override;
    void unlockFinished(const boost::shared_ptr<yul::YulFile>& file, bool ok) override;

    void showNotification(int, const std::string&) override {}
    void openProgress(const std::string&, int, const std::string&) override {}
    void setProgressRange(const std::string&, int64_t, int64_t) override {}
    void setProgress(const std::string&, int64_t) override {}
    void closeProgress(const std::string&) override {}
    void showAlert(int kind, const std::string& text, ALERT_TYPE type) override;

    enum Operation { Download, Upload, Lock, Unlock, kOperations };

    std::size_t finished(Operation operation);
    // Waits until `count` operations of the kind have finished; false on time-out
    // or when the last of them failed.
    bool waitForSuccess(Operation operation, std::size_t count, std::chrono::milliseconds timeout);

private:
    void finish(Operation operation, bool ok);

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::size_t m_finished[kOperations] = {};
    bool m_lastOk[kOperations] = {};
};

} // namespace transferbench
