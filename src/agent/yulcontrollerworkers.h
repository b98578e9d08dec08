#pragma once

#include "agent/iyulcontrollerworkers.h"

namespace yul {

// The agent's real workers: YulUiNotification, YulFileTransport,
// YulFileWatcher, IpcClient and YulAppLauncher; the message loop that is ended
// is win::ui::Application's.
class YulControllerWorkers : public IYulControllerWorkers {
public:
    std::unique_ptr<IYulUiNotification> makeUiNotification() override;
    std::unique_ptr<Transport> makeTransport(IYulIpcController& controller) override;
    std::unique_ptr<Watcher> makeWatcher(YulFileDatabase& database, boost::asio::io_context& loop,
                                         IYulFileWatcher& listener) override;
    std::unique_ptr<RelayClient> makeRelayClient(boost::asio::io_context& loop,
                                                 IYulIpcController& controller) override;
    std::unique_ptr<Launcher> makeLauncher() override;
    void endMessageLoop() override;
};

} // namespace yul
