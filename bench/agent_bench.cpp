// Agent figures, each printed beside its goal:
//   1. one watching cycle over 10 000 watched documents (the real watcher over
//      the real platform: running-document probe, file signatures);
//   2. agent start: database init plus the controller's start-up clean-up with
//      the same 10 000 stored documents;
//   3. resident memory of the idle agent program (--instance), with an empty
//      store and with the 10 000 (Linux: on a private X server and session bus;
//      Windows: the program beside this one in the build tree);
//   4. (measured first) from a save on disk to the new version on the service, median
//      over 20 saves of a 1 MiB document, with the product's 7 s watch period
//      (the controller with its real transfer service and watcher, in process).
// Run by hand: ./bench/agent_bench [documents] [saves]   (defaults 10000, 20);
// TANDREL_BENCH_LOG=<file> writes the agent's log at DEBUG there.
// Windows (under wine): wine build-win/bench/agent_bench.exe [documents] [saves]
// The saves need the stand-in service and the identity script of the Linux
// build; with 0 saves they are left out, which is how the program runs on a
// Windows PC by itself (copied with the DLLs beside it).
// The store writes every value with fsync: with TMPDIR on a tmpfs (/dev/shm)
// making the 10 000 documents takes seconds instead of minutes.
#include "agent/iyulfilewatcher.h"
#include "agent/yulcontrollerworkers.h"
#include "agent/yulipccontroller.h"
#include "common/yulfilestate.h"
#include "desktop/yulfilewatcher.h"
#include "desktop/yulfilewatcherimpl.h"
#include "desktop/yulfilewatcherplatform.h"
#include "store/yulfile.h"
#include "store/yulfiledatabase.h"

#include "agentbenchplatform.h"

#include "agent/tests/controllertestsupport.h"
#include "agent/tests/recordinguinotification.h"
#include "common/deployment.h"
#include "common/tests/scopeddatafolder.h"
#include "common/tests/scratchfiles.h"
#include "hostconditions.h"
#include "standinprocess.h"
#include "transfertestsupport.h"
#include "win/tests/registryscratch.h"

#include <boost/filesystem.hpp>
#include <log4cplus/initializer.h>
#include <log4cplus/logger.h>
#include <log4cplus/consoleappender.h>
#include <log4cplus/fileappender.h>
#include <log4cplus/layout.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace transfertest;
using Clock = std::chrono::steady_clock;
using yul::test::ScopedEnv;

namespace {

double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t mid = values.size() / 2;
    return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

std::string bytesOf(size_t size, unsigned seed)
{
    std::string data(size, '\0');
    unsigned state = seed * 2654435761u + 1;
    for (auto& c : data)
        c = static_cast<char>((state = state * 1103515245u + 12345u) >> 16);
    return data;
}

// Counts what the watcher reports; watches what the controller would.
class CountingListener : public yul::IYulFileWatcher {
public:
    void fileChanged(const boost::shared_ptr<yul::YulFile>&) override { ++changed; }
    void unlockFile(const boost::shared_ptr<yul::YulFile>&) override { ++unlocked; }
    bool isWatched(const boost::shared_ptr<yul::YulFile>& file) override
    {
        return isWatchedState(file->state(), file->lastModifiedTime());
    }
    int changed = 0;
    int unlocked = 0;
};

// The store as the agent leaves it after many edits: `count` documents, most
// "ready" with a fresh file, one in a hundred left "edited". Drawings, a type
// without a known application here (text goes to LibreOffice on this desktop),
// so that the watcher reports each change.
bool makeStore(int count)
{
    yul::YulFileDatabase database;
    if (!database.init())
        return false;
    for (int i = 0; i < count; ++i) {
        const std::string id = "a" + std::to_string(i) + "/plan" + std::to_string(i) + ".dwg";
        auto file = database.add("https://www.tandrel.example/", id, "image/vnd.dwg", "token-" + std::to_string(i), "42");
        if (!file)
            return false;
        writeFile(file->path(), "document " + std::to_string(i) + "\n");
        if (!file->setState(i % 100 == 0 ? yul::FileState::Edited : yul::FileState::Ready))
            return false;
    }
    return true;
}

struct CycleFigures {
    double firstMs = 0, medianMs = 0, bestMs = 0, worstMs = 0;
    int cycles = 0, watched = 0, changed = 0, saved = 0;
    double signaturesMs = 0;   // one signature read of every document, for comparison
    double timesAndSizesMs = 0; // the look at a quiet folder's document, every document
};

// Runs the watching cycle directly, as the timer would: one first look, one
// cycle that tells what a cycle costs, then up to `maxCycles` timed cycles
// within about a minute; the last one follows a
// save of one document in a hundred, which only the file notification tells
// (the sweep's share of each cycle looks at other documents than those).
CycleFigures measureWatcherCycle(int maxCycles)
{
    CycleFigures figures;
    yul::YulFileDatabase database;
    if (!database.init())
        return figures;
    boost::asio::io_context loop;
    CountingListener listener;
    auto platform = std::make_shared<yul::YulFileWatcherPlatform>();
    yul::YulFileWatcher owner(database, loop, listener, platform);
    yul::YulFileWatcherImpl watcher(owner, loop, platform, yul::YulFileWatcher::Intervals());
    const auto files = database.files();
    for (const auto& f : files)
        figures.watched += listener.isWatched(f);

    const auto first = Clock::now();
    watcher.timeout({}); // the first look takes every file's signature
    figures.firstMs = msSince(first);
    // The first look reads every signature whole; later cycles cost far less.
    const auto second = Clock::now();
    watcher.timeout({});
    const double typicalMs = msSince(second);
    const int cycles = std::max(2, std::min(maxCycles, static_cast<int>(60000 / std::max(typicalMs, 1.0))));
    figures.cycles = cycles;
    std::vector<double> times;
    for (int i = 0; i < cycles; ++i) {
        if (i == cycles - 1) {
            // Not the documents whose turn of the sweep this cycle is: these
            // saves must come through the notification.
            const size_t sweep = static_cast<size_t>(yul::YulFileWatcher::Intervals().sweepCycles);
            const size_t turn = static_cast<size_t>(i + 2) % sweep; // after the first look and the second cycle
            for (size_t k = 0; k < files.size(); k += 100) {
                const size_t saved = k % sweep == turn ? k + 1 : k;
                if (saved < files.size()) {
                    writeFile(files[saved]->path(), "saved again\n");
                    ++figures.saved;
                }
            }
        }
        const int before = listener.changed;
        const auto start = Clock::now();
        watcher.timeout({});
        times.push_back(msSince(start));
        figures.changed = listener.changed - before;
    }
    figures.medianMs = median(times);
    figures.bestMs = *std::min_element(times.begin(), times.end());
    figures.worstMs = *std::max_element(times.begin(), times.end());
    // What the system charges for the watcher's look at one document, all of them.
    const auto reads = Clock::now();
    yul::FileSignature signature;
    for (const auto& f : files)
        platform->readSignature(f->path(), signature);
    figures.signaturesMs = msSince(reads);
    const auto quick = Clock::now();
    for (const auto& f : files)
        platform->readTimeAndSize(f->path(), signature);
    figures.timesAndSizesMs = msSince(quick);
    return figures;
}

// The agent's workers except the user interface (recorded), the relay (left
// out) and the application (a text editor that has the document at once).
class BenchWorkers : public yul::YulControllerWorkers {
public:
    std::unique_ptr<yul::IYulUiNotification> makeUiNotification() override
    {
        return std::make_unique<RecordingUiNotification>();
    }
    std::unique_ptr<RelayClient> makeRelayClient(boost::asio::io_context&, yul::IYulIpcController&) override
    {
        return std::make_unique<NoRelay>();
    }
    std::unique_ptr<Launcher> makeLauncher() override { return std::make_unique<OpensAtOnce>(); }
    void endMessageLoop() override {}

private:
    struct NoRelay : RelayClient {
        bool start(int&) override { return true; }
        void stop() override {}
    };
    struct OpensAtOnce : Launcher {
        bool isKnownApp(const boost::filesystem::path&) override { return false; }
        std::string launch(const boost::filesystem::path&) override { return "/usr/bin/editor"; }
        void asyncNotify(const boost::shared_ptr<yul::YulFile>& f, yul::IYulAppLauncher& listener) override
        {
            listener.appLaunched(f, true);
        }
    };
};

// init() plus the clean-up, which is the first task of the controller's loop:
// a task queued after init runs once the clean-up is done.
double measureAgentStart(size_t& documents)
{
    const auto start = Clock::now();
    yul::YulIpcController controller(std::make_shared<BenchWorkers>());
    if (!controller.init())
        return -1;
    documents = controllertest::onLoop(controller, [&] { return controller.database()->files().size(); });
    return msSince(start);
}

// Past the watcher's first cycle (7 s after start), which takes in every document.
const int kSettleSeconds = 10;

struct SaveFigures {
    std::vector<double> ms;
    bool ok = false;
};

// Opens a 1 MiB drawing through the controller, then saves it `saves`
// times. Each save waits a different part of the watch period after the
// previous version arrived, so the saves fall evenly over the cycle.
SaveFigures measureSaves(const fs::path& work, int saves)
{
    SaveFigures figures;
    const fs::path identity = work / "identity";
    fs::create_directories(work);
    if (runProgram({MAKE_IDENTITY_SCRIPT, hostPath(identity), "www.tandrel.example"}) != 0) {
        std::cerr << "cannot make an identity\n";
        return figures;
    }
    StandinProcess standin(STANDIN_PROGRAM, identity, work / "standin-data");
    if (!standin.started()) {
        std::cerr << "the stand-in did not start\n";
        return figures;
    }
    // The deployment values of this process: the service host goes to the
    // stand-in, whose CA is trusted.
    keepCertificateStoresOpen();
    win::test::RegistryScratch settings;
    useDirectConnections();
    settings.set(win::RegistryRoot::LocalMachine, yul::Deployment::kSettingsKey, "ServiceCaFile",
                 (identity / "ca.pem").string());
    settings.set(win::RegistryRoot::LocalMachine, yul::Deployment::kSettingsKey, "ConnectTo",
                 "www.tandrel.example:443:127.0.0.1:" + std::to_string(standin.port()));
    yul::test::ScopedDataFolder data(work / "save-data");

    StandinControl control(standin.controlPort());
    const size_t size = 1 << 20;
    const std::string id = control.addAttachment("Plan.dwg", bytesOf(size, 0));
    const std::string token = control.token(id, "42", 3600);
    if (id.empty() || token.empty())
        return figures;

    yul::YulIpcController controller(std::make_shared<BenchWorkers>());
    if (!controller.init())
        return figures;
    const std::string docId = id + "/Plan.dwg";
    if (!controllertest::onLoop(controller, [&] {
            return controller.openDocument("https://www.tandrel.example/", docId, "image/vnd.dwg", "42", token);
        }))
        return figures;
    controllertest::FilePtr file;
    const auto watched = [&] {
        file = controllertest::findRecord(controller, docId);
        return file && controllertest::onLoop(controller, [&] { return controller.isWatched(file); });
    };
    if (!eventually(watched, std::chrono::seconds(60)))
        return figures;

    const auto versions = [&] { return control.attachment(id).get_child("versions").size(); };
    const int periodMs = static_cast<int>(yul::YulFileWatcher::Intervals().period.count());
    for (int i = 0; i < saves; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(i * periodMs / saves));
        const size_t before = versions();
        const std::string content = bytesOf(size, static_cast<unsigned>(i + 1));
        const auto start = Clock::now();
        {
            std::ofstream out(file->path().string(), std::ios::binary | std::ios::trunc);
            out << content;
        }
        if (!eventually([&] { return versions() > before; }, std::chrono::seconds(60)))
            return figures;
        figures.ms.push_back(msSince(start));
        // The next save only once the controller has the document back.
        if (!eventually(watched, std::chrono::seconds(60)))
            return figures;
    }
    figures.ok = true;
    return figures;
}

// "25.1 MiB (peak 25.1 MiB; own 4.1 MiB, library pages 21.0 MiB)", with what
// the system does not tell left out.
std::string describe(const agentbench::ProcessMemory& memory)
{
    const auto mib = [](long kb) {
        char text[32];
        std::snprintf(text, sizeof text, "%.1f MiB", kb / 1024.0);
        return std::string(text);
    };
    std::string text = mib(memory.residentKb) + " (peak " + mib(memory.peakKb);
    text += "; own " + (memory.ownKb >= 0 ? mib(memory.ownKb) : std::string("not told"));
    text += ", library pages " + (memory.sharedKb >= 0 ? mib(memory.sharedKb) : std::string("not told")) + ")";
    return text;
}

} // namespace

int main(int argc, char** argv)
{
    log4cplus::Initializer logging;
    // Only errors of the agent's code reach the output: they say why a figure is missing.
    log4cplus::SharedAppenderPtr errors(new log4cplus::ConsoleAppender(true));
    errors->setThreshold(log4cplus::ERROR_LOG_LEVEL);
    log4cplus::Logger::getRoot().addAppender(errors);
    // TANDREL_BENCH_LOG=<file>: the agent's whole log, to see where a figure's time went.
    if (const char* logFile = std::getenv("TANDREL_BENCH_LOG")) {
        log4cplus::SharedAppenderPtr file(new log4cplus::FileAppender(logFile));
        file->setLayout(std::unique_ptr<log4cplus::Layout>(new log4cplus::PatternLayout("%D{%H:%M:%S.%q} %-5p %c - %m%n")));
        log4cplus::Logger::getRoot().addAppender(file);
        log4cplus::Logger::getRoot().setLogLevel(log4cplus::DEBUG_LOG_LEVEL);
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const int documents = argc > 1 ? std::atoi(argv[1]) : 10000;
    const int saves = argc > 2 ? std::atoi(argv[2]) : 20;
    for (const char* name : {"http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY"})
        yul::test::unsetEnvironment(name);

    TempFolder root("agent-bench");
    const fs::path storeHome = root.path() / "store-data";
    ScopedEnv home("HOME", root.path().string());
    yul::test::ScopedDataFolder data(storeHome);
    fs::create_directories(root.path() / "Desktop");
    yul::test::ScopedDesktopFolder desktop(root.path() / "Desktop", root.path() / "config");
    std::printf("agent_bench on %s\n", agentbench::machine().c_str());

    // First: the deployment values (the service's address) are read once per
    // process, and only this part has a service.
    const SaveFigures save = saves > 0 ? measureSaves(root.path() / "saves", saves) : SaveFigures();
    if (saves <= 0)
        std::printf("%-44s not measured (0 saves asked)\n", "save of 1 MiB to new version on the service");
    else if (save.ok && !save.ms.empty())
        std::printf("%-44s median %.0f ms, best %.0f ms, worst %.0f ms over %d saves (watch period 7000 ms)\n",
                    "save of 1 MiB to new version on the service", median(save.ms),
                    *std::min_element(save.ms.begin(), save.ms.end()),
                    *std::max_element(save.ms.begin(), save.ms.end()), saves);

    const auto made = Clock::now();
    if (!makeStore(documents)) {
        std::cerr << "cannot make the store\n";
        return 1;
    }
    std::printf("%-44s %.1f s (set-up, no goal)\n", ("storing " + std::to_string(documents) + " documents").c_str(),
                msSince(made) / 1000);

    const CycleFigures cycle = measureWatcherCycle(20);
    std::printf("%-44s median %.1f ms, best %.1f ms, worst %.1f ms of %d cycles (first look %.1f ms) over %d "
                "watched, %d of %d saves seen (goal <= 20 ms)\n",
                "watcher cycle", cycle.medianMs, cycle.bestMs, cycle.worstMs, cycle.cycles, cycle.firstMs,
                cycle.watched, cycle.changed, cycle.saved);
    std::printf("%-44s %.1f ms (%.1f us each; for comparison, no goal)\n", "signature read of every document",
                cycle.signaturesMs, cycle.signaturesMs * 1000 / std::max(1, documents));
    std::printf("%-44s %.1f ms (%.1f us each; for comparison, no goal)\n", "time and size read of every document",
                cycle.timesAndSizesMs, cycle.timesAndSizesMs * 1000 / std::max(1, documents));

    size_t loaded = 0;
    const double startMs = measureAgentStart(loaded);
    std::printf("%-44s %.0f ms with %zu documents (goal <= 2000 ms)\n", "agent start (database init + clean-up)",
                startMs, loaded);

    const agentbench::ProcessMemory empty =
        agentbench::idleAgentMemory(root.path() / "rss-empty", root.path() / "rss-empty-data", kSettleSeconds);
    std::printf("%-44s %s (goal <= 30 MB)\n", "idle agent RSS, empty store", describe(empty).c_str());
    const agentbench::ProcessMemory full =
        agentbench::idleAgentMemory(root.path() / "rss-full", storeHome, kSettleSeconds);
    std::printf("%-44s %s (goal <= 30 MB)\n", ("idle agent RSS, " + std::to_string(loaded) + " documents").c_str(),
                describe(full).c_str());



    const bool ok = cycle.watched == documents && cycle.saved > 0 && cycle.changed == cycle.saved && startMs >= 0 &&
                    loaded == static_cast<size_t>(documents) && empty.residentKb > 0 && full.residentKb > 0 &&
                    (saves <= 0 || save.ok);
    if (!ok) {
        std::cerr << "a measurement failed; the figures are not valid\n";
        return 1;
    }
    return 0;
}
