#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/filesystem/path.hpp>
#include <boost/shared_ptr.hpp>

#include <memory>
#include <string>

namespace yul {

class IYulAppLauncher;
class IYulFileWatcher;
class IYulIpcController;
class IYulUiNotification;
class YulFile;
class YulFileDatabase;

// The objects the session controller creates and drives. The agent uses the
// real desktop, transfer and relay objects (YulControllerWorkers); tests of the
// controller's state machine hand in recording fakes, so the decisions can be
// checked without a desktop, a service or a relay.
class IYulControllerWorkers {
public:
    class Transport {
    public:
        virtual ~Transport() = default;
        virtual void download(const boost::shared_ptr<YulFile>& file, bool lockFirst) = 0;
        virtual void lock(const boost::shared_ptr<YulFile>& file) = 0;
        virtual void upload(const boost::shared_ptr<YulFile>& file) = 0;
        virtual void unlock(const boost::shared_ptr<YulFile>& file) = 0;
    };

    class Watcher {
    public:
        virtual ~Watcher() = default;
        virtual void addFile(const boost::shared_ptr<YulFile>& file) = 0;
    };

    class RelayClient {
    public:
        virtual ~RelayClient() = default;
        // False when the connection could not be prepared; `error` holds the
        // error value then.
        virtual bool start(int& error) = 0;
        virtual void stop() = 0;
    };

    // Made afresh for each use, as it keeps no state between calls.
    class Launcher {
    public:
        virtual ~Launcher() = default;
        virtual bool isKnownApp(const boost::filesystem::path& path) = 0;
        // The application's program path ("unknown" when unnamed); empty when it did not start.
        virtual std::string launch(const boost::filesystem::path& path) = 0;
        virtual void asyncNotify(const boost::shared_ptr<YulFile>& file, IYulAppLauncher& listener) = 0;
    };

    virtual ~IYulControllerWorkers() = default;

    virtual std::unique_ptr<IYulUiNotification> makeUiNotification() = 0;
    virtual std::unique_ptr<Transport> makeTransport(IYulIpcController& controller) = 0;
    virtual std::unique_ptr<Watcher> makeWatcher(YulFileDatabase& database, boost::asio::io_context& loop,
                                                 IYulFileWatcher& listener) = 0;
    // Runs on the controller's monitor thread; the client starts connecting at once.
    virtual std::unique_ptr<RelayClient> makeRelayClient(boost::asio::io_context& loop,
                                                         IYulIpcController& controller) = 0;
    virtual std::unique_ptr<Launcher> makeLauncher() = 0;
    // Asks the main thread's message loop to end, so that the agent shuts down
    // once its monitor thread is gone. Called from the monitor thread.
    virtual void endMessageLoop() = 0;
};

} // namespace yul
