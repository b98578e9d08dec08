// The window library first: its message names are macros once the Windows
// headers (which Boost.Asio brings) are in.
#include "win/ui/application.h"

#include "agent/yulcontrollerworkers.h"

#include "desktop/browsertrust.h"
#include "desktop/yulapplauncher.h"
#include "desktop/yulfilewatcher.h"
#include "desktop/yuluinotification.h"
#include "frontend/ipcclient.h"
#include "transfer/yulfiletransport.h"

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

#include <exception>

namespace yul {

namespace {

class RealTransport : public IYulControllerWorkers::Transport {
public:
    explicit RealTransport(IYulIpcController& controller) : m_transport(controller) {}
    void download(const boost::shared_ptr<YulFile>& file, bool lockFirst) override
    {
        m_transport.download(file, lockFirst);
    }
    void lock(const boost::shared_ptr<YulFile>& file) override { m_transport.lock(file); }
    void upload(const boost::shared_ptr<YulFile>& file) override { m_transport.upload(file); }
    void unlock(const boost::shared_ptr<YulFile>& file) override { m_transport.unlock(file); }

private:
    YulFileTransport m_transport;
};

class RealWatcher : public IYulControllerWorkers::Watcher {
public:
    RealWatcher(YulFileDatabase& database, boost::asio::io_context& loop, IYulFileWatcher& listener)
        : m_watcher(database, loop, listener)
    {
    }
    void addFile(const boost::shared_ptr<YulFile>& file) override { m_watcher.addFile(file); }

private:
    YulFileWatcher m_watcher;
};

class RealRelayClient : public IYulControllerWorkers::RelayClient {
public:
    RealRelayClient(boost::asio::io_context& loop, IYulIpcController& controller)
        : m_logger(log4cplus::Logger::getInstance("RealRelayClient")),
          m_client(loop, controller, Deployment::instance(), [this] { refreshBrowserTrust(); })
    {
    }
    bool start(int& error) override
    {
        websocketpp::lib::error_code ec;
        const bool ok = m_client.start(ec);
        error = ec.value();
        return ok;
    }
    void stop() override { m_client.stop(); }

private:
    // The relay's identity was renewed: the browsers must trust its new CA, or
    // every page would be refused by the relay. certutil takes a while per
    // database, so this runs beside the controller's loop, one refresh at a time.
    void refreshBrowserTrust()
    {
        boost::asio::post(m_trustWorker, [this] {
            try {
                BrowserTrust().trustRelayCa();
            } catch (const std::exception& e) {
                LOG4CPLUS_ERROR_FMT(m_logger, "Browser trust not renewed: %s", e.what());
            }
        });
    }

    log4cplus::Logger m_logger;
    // Declared before the client so that it outlives it: its destructor lets a
    // refresh under way finish and drops those not yet begun.
    boost::asio::thread_pool m_trustWorker{1};
    IpcClient m_client;
};

class RealLauncher : public IYulControllerWorkers::Launcher {
public:
    bool isKnownApp(const boost::filesystem::path& path) override { return m_launcher.isKnownApp(path); }
    std::string launch(const boost::filesystem::path& path) override { return m_launcher.launch(path); }
    void asyncNotify(const boost::shared_ptr<YulFile>& file, IYulAppLauncher& listener) override
    {
        m_launcher.asyncNotify(file, listener);
    }

private:
    YulAppLauncher m_launcher;
};

} // namespace

std::unique_ptr<IYulUiNotification> YulControllerWorkers::makeUiNotification()
{
    return std::make_unique<YulUiNotification>();
}

std::unique_ptr<IYulControllerWorkers::Transport> YulControllerWorkers::makeTransport(IYulIpcController& controller)
{
    return std::make_unique<RealTransport>(controller);
}

std::unique_ptr<IYulControllerWorkers::Watcher> YulControllerWorkers::makeWatcher(YulFileDatabase& database,
                                                                                  boost::asio::io_context& loop,
                                                                                  IYulFileWatcher& listener)
{
    return std::make_unique<RealWatcher>(database, loop, listener);
}

std::unique_ptr<IYulControllerWorkers::RelayClient>
YulControllerWorkers::makeRelayClient(boost::asio::io_context& loop, IYulIpcController& controller)
{
    return std::make_unique<RealRelayClient>(loop, controller);
}

std::unique_ptr<IYulControllerWorkers::Launcher> YulControllerWorkers::makeLauncher()
{
    return std::make_unique<RealLauncher>();
}

void YulControllerWorkers::endMessageLoop()
{
    // The application was made on the main thread before the controller; quit
    // is itself a posted task, so it reaches the main thread's own loop.
    win::ui::Application::instance().quit();
}

} // namespace yul
