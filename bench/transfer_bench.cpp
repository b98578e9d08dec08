// Transfer throughput of the agent against two HTTPS servers on loopback, in one run:
// nginx (Debian's nginx-light, a real web server, with a configuration of its own)
// and the stand-in service, each beside curl on the same URLs:
//   download: the product's download (YulFileTransport::download: transfer, then
//             the hash of the document) and its transfer alone (downloadInternal),
//             vs curl -o;
//   upload:   the product's upload (YulFileTransport::upload: copy with hash, then
//             send), its two parts alone, vs curl --data-binary @file and curl -T;
//   hashFile vs sha1sum on the same file;
//   the peak resident memory of this process, which plays the agent.
// The agent logs as the installed agent does (rolling file, its default level).
// Run by hand: ./bench/transfer_bench [MiB] [runs]   (default 512 MiB, best of 3)
// Columns: throughput, wall time, and the processor time of the client (this
// process and the programs it ran) and of the server, in seconds.
// Exits with 1 when a transfer fails or a goal against nginx is missed:
// downloadInternal >= 0.95 x curl -o, upload() >= 0.85 x curl --data-binary,
// hashFile >= 1.0 x sha1sum, peak RSS <= 30 MB.
#include "benchcontroller.h"
#include "discardsink.h"
#include "nginxserver.h"

#include "logging/yullogger.h"
#include "transfer/curlcontext.h"
#include "transfer/yulfiletransport.h"
#include "transfer/yulfiletransportimpl.h"

#include "standinprocess.h"
#include "transfertestsupport.h"

#include <boost/filesystem.hpp>
#include <log4cplus/initializer.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <memory>
#include <sstream>

#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

using namespace transfertest;
using transferbench::BenchController;
using transferbench::DiscardSink;
using transferbench::NginxServer;
using Impl = yul::YulFileTransportImpl;
using FilePtr = yul::YulFileDatabase::FilePtr;

namespace {

const char kStandinHost[] = "www.tandrel.example";
const char kNginxHost[] = "nginx.tandrel.example";
const char kDownloadPath[] = "/ui/doceditor_download_attachment";
const char kUploadPath[] = "/ui/doceditor_upload_attachment";
// One transfer of the largest size on a slow, loaded machine.
constexpr std::chrono::minutes kTransferTimeout{10};

constexpr double kDownloadGoal = 0.95;
constexpr double kUploadGoal = 0.85;
constexpr double kHashGoal = 1.0;
constexpr double kRssGoalMb = 30.0;

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

// A timed step and the fastest of its runs.
struct Measure {
    std::string name;
    std::function<bool()> run;
    // Removes what the run writes, untimed: every run writes a new file, as the
    // first one does. (Here the file system discards the blocks of a truncated
    // file, which takes a quarter of a second for 512 MiB.)
    std::vector<fs::path> outputs{};
    std::vector<pid_t> server{}; // the processes that serve it, if any
    double best = 1e9;
    // Processor time of the fastest run: the client's (this process and the
    // programs it ran) and the server's. On a loaded machine they say more than
    // the wall time.
    double clientCpu = 0, serverCpu = 0;
    bool ok = true;
};

double seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; }

// This process and its children that were waited for.
double clientCpuSeconds()
{
    rusage self{}, children{};
    ::getrusage(RUSAGE_SELF, &self);
    ::getrusage(RUSAGE_CHILDREN, &children);
    return seconds(self.ru_utime) + seconds(self.ru_stime) + seconds(children.ru_utime) + seconds(children.ru_stime);
}

std::vector<pid_t> childrenOf(pid_t pid)
{
    std::vector<pid_t> children;
    boost::system::error_code ec;
    for (fs::directory_iterator it("/proc/" + std::to_string(pid) + "/task", ec), end; !ec && it != end;
         it.increment(ec)) {
        std::ifstream in((it->path() / "children").string());
        pid_t child = 0;
        while (in >> child)
            children.push_back(child);
    }
    return children;
}

// A process and its descendants, as the kernel counts them so far.
double processTreeCpuSeconds(pid_t pid)
{
    if (pid <= 0)
        return 0;
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Fields after the command name, which may hold blanks: state is field 3, utime 14, stime 15.
    std::istringstream fields(text.substr(text.rfind(')') + 1));
    std::string field;
    double ticks = 0;
    for (int n = 3; n <= 15 && fields >> field; ++n)
        if (n >= 14)
            ticks += std::atof(field.c_str());
    double total = ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
    for (pid_t child : childrenOf(pid))
        total += processTreeCpuSeconds(child);
    return total;
}

double processTreeCpuSeconds(const std::vector<pid_t>& pids)
{
    double total = 0;
    for (pid_t pid : pids)
        total += processTreeCpuSeconds(pid);
    return total;
}

// The child of this process that runs `program` (by its command name).
pid_t childRunning(const std::string& program)
{
    for (pid_t child : childrenOf(::getpid())) {
        std::ifstream in("/proc/" + std::to_string(child) + "/comm");
        std::string name;
        if (std::getline(in, name) && name == program.substr(0, 15))
            return child;
    }
    return -1;
}

// The first two processors this process may run on, or fewer.
std::vector<int> twoCpus()
{
    std::vector<int> cpus;
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0)
        for (int cpu = 0; cpu < CPU_SETSIZE && cpus.size() < 2; ++cpu)
            if (CPU_ISSET(cpu, &allowed))
                cpus.push_back(cpu);
    return cpus;
}

// Every thread of this process to one processor; threads and programs started
// later inherit it.
void runOn(int cpu)
{
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    boost::system::error_code ec;
    for (fs::directory_iterator it("/proc/self/task", ec), end; !ec && it != end; it.increment(ec))
        ::sched_setaffinity(static_cast<pid_t>(std::atoi(it->path().filename().c_str())), sizeof one, &one);
}

// Runs every measure once per round, round after round, so that a change in the
// machine's load touches all of them alike; keeps the fastest run of each.
void measureAll(std::vector<Measure*> measures, int rounds)
{
    for (int round = 0; round < rounds; ++round)
        for (Measure* m : measures) {
            boost::system::error_code ec;
            for (const fs::path& output : m->outputs)
                fs::remove(output, ec);
            // Written data of earlier runs goes to the disk now, not during a run.
            ::sync();
            const double client = clientCpuSeconds();
            const double server = processTreeCpuSeconds(m->server);
            const auto start = std::chrono::steady_clock::now();
            const bool ok = m->run();
            const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            m->ok = m->ok && ok;
            if (!ok) {
                std::cerr << m->name << ": run " << round + 1 << " failed\n";
            } else if (wall < m->best) {
                m->best = wall;
                m->clientCpu = clientCpuSeconds() - client;
                m->serverCpu = processTreeCpuSeconds(m->server) - server;
            }
        }
}

void makeFile(const fs::path& file, long long bytes)
{
    FileHandle out(std::fopen(file.c_str(), "wb"));
    std::vector<char> block(1 << 20);
    unsigned state = 12345;
    for (long long done = 0; done < bytes; done += static_cast<long long>(block.size())) {
        for (auto& c : block)
            c = static_cast<char>(state = state * 1103515245u + 12345u);
        std::fwrite(block.data(), 1, static_cast<size_t>(std::min<long long>(block.size(), bytes - done)), out.get());
    }
}

std::string loadAverage()
{
    std::ifstream in("/proc/loadavg");
    std::string one, five;
    in >> one >> five;
    return one + " (5 min: " + five + ")";
}

double peakRssMb()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024.0;
}

// One server as the agent and curl reach it.
struct Server {
    std::string name;
    std::string host;
    unsigned short port = 0;
    std::vector<pid_t> processes; // what serves it
    std::string token;
    FilePtr file; // the agent's document on this server

    std::string url(const char* path) const { return std::string("https://") + host + path; }
    std::string connectTo() const { return host + ":443:127.0.0.1:" + std::to_string(port); }
};

// The timed steps against one server.
struct ServerMeasures {
    Measure download, downloadInternal, curlDownload;
    Measure upload, copyWithHash, uploadInternal, curlUpload, curlStreamedUpload;
};

class Bench {
public:
    // `sha1`: the content's digest, which every download must arrive with.
    Bench(const fs::path& root, const fs::path& ca, long long bytes, const std::string& sha1)
        : m_root(root), m_ca(ca.string()), m_bytes(bytes), m_sha1(sha1), m_transport(m_controller),
          m_impl(new Impl(&m_transport))
    {
    }

    FilePtr addDocument(Server& server, const std::string& name)
    {
        return m_store.add("https://" + server.host + "/", name, server.token);
    }

    ServerMeasures measuresFor(Server& s)
    {
        ServerMeasures m;
        const fs::path curlTarget = m_root / ("curl-" + s.name + ".bin");
        const fs::path staged = m_root / ("staged-" + s.name + ".bin");
        const std::string auth = "Authorization: token " + s.token;
        const std::string type = "Content-Type: application/octet-stream";
        const Server* server = &s;
        m.download = {"download() " + s.name, [this, server] { return productDownload(*server); }};
        m.downloadInternal = {"downloadInternal " + s.name, [this, server] {
            yul::YulNet::CurlContext context;
            FileHandle out(std::fopen(server->file->path().c_str(), "wbe"));
            std::setvbuf(out.get(), nullptr, _IONBF, 0);
            return context.init(server->file->url()) &&
                   m_impl->downloadInternal(context, server->file, out.get()) == Impl::TRANSFER_OK &&
                   hasAllBytes(server->file->path());
        }};
        m.curlDownload = {"curl -o " + s.name, [=] {
            return runProgram({"curl", "-sSf", "-X", "POST", "--data-binary", "", "-H", auth, "-H", type,
                               "--connect-to", server->connectTo(), "--cacert", m_ca, "--noproxy", "*", "-o",
                               curlTarget.string(), server->url(kDownloadPath)}) == 0 &&
                   hasAllBytes(curlTarget);
        }};
        m.upload = {"upload() " + s.name, [this, server] { return productUpload(*server); }};
        m.copyWithHash = {"copyFileWithHash " + s.name, [server, staged] {
            std::string hash;
            return Impl::copyFileWithHash(server->file->path(), staged, hash);
        }};
        m.uploadInternal = {"uploadInternal " + s.name, [this, server, staged] {
            yul::YulNet::CurlContext context;
            FileHandle in(std::fopen(staged.c_str(), "rbe"));
            if (!in)
                return false;
            std::setvbuf(in.get(), nullptr, _IONBF, 0);
            return context.init(server->file->url()) &&
                   m_impl->uploadInternal(context, server->file, in.get()) == Impl::TRANSFER_OK;
        }};
        m.curlUpload = {"curl --data-binary " + s.name, [=] {
            return runProgram({"curl", "-sSf", "-o", "/dev/null", "-H", auth, "-H", type, "-H", "Expect:",
                               "--data-binary", "@" + curlTarget.string(), "--connect-to", server->connectTo(),
                               "--cacert", m_ca, "--noproxy", "*", server->url(kUploadPath)}) == 0;
        }};
        // curl reads a --data-binary file whole into memory before it sends; -T
        // sends from the file as it reads, as the agent does.
        m.curlStreamedUpload = {"curl -T " + s.name, [=] {
            return runProgram({"curl", "-sSf", "-o", "/dev/null", "-X", "POST", "-H", auth, "-H", type, "-H", "Expect:",
                               "-T", curlTarget.string(), "--connect-to", server->connectTo(), "--cacert", m_ca,
                               "--noproxy", "*", server->url(kUploadPath)}) == 0;
        }};
        for (Measure* measure : {&m.download, &m.downloadInternal, &m.curlDownload, &m.upload, &m.uploadInternal,
                                 &m.curlUpload, &m.curlStreamedUpload})
            measure->server = s.processes;
        m.download.outputs = m.downloadInternal.outputs = {s.file->path()};
        m.curlDownload.outputs = {curlTarget};
        m.copyWithHash.outputs = {staged};
        return m;
    }

private:
    bool hasAllBytes(const fs::path& file) const
    {
        boost::system::error_code ec;
        return fs::file_size(file, ec) == static_cast<uintmax_t>(m_bytes) && !ec;
    }

    // As the controller asks for a document: posted to the transfer pool, done
    // when the completion is reported (after the hash of the new content).
    bool productDownload(const Server& s)
    {
        const size_t before = m_controller.finished(BenchController::Download);
        m_transport.download(s.file, false);
        return m_controller.waitForSuccess(BenchController::Download, before + 1, kTransferTimeout) &&
               hasAllBytes(s.file->path()) && s.file->hash() == m_sha1;
    }

    // As the watcher asks after a save: the content counts as changed.
    bool productUpload(const Server& s)
    {
        s.file->setHash("");
        const size_t before = m_controller.finished(BenchController::Upload);
        m_transport.upload(s.file);
        return m_controller.waitForSuccess(BenchController::Upload, before + 1, kTransferTimeout) &&
               !s.file->hash().empty();
    }

    fs::path m_root;
    std::string m_ca;
    long long m_bytes;
    std::string m_sha1;
    TestStore m_store;
    BenchController m_controller;
    yul::YulFileTransport m_transport;
    boost::shared_ptr<Impl> m_impl;
};

// Runs a program with its output thrown away; its exit code, or -1.
int runQuietly(const std::vector<std::string>& args)
{
    std::vector<std::string> copy = args;
    std::vector<char*> argv;
    for (auto& a : copy)
        argv.push_back(&a[0]);
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int rc = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    if (rc != 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

double rate(double mib, const Measure& m) { return m.ok ? mib / m.best : 0.0; }

void row(const char* what, double mib, const Measure& nginx, const Measure& standin)
{
    std::printf("  %-40s %7.1f %6.2f %6.2f %6.2f   %7.1f %6.2f %6.2f %6.2f\n", what, rate(mib, nginx), nginx.best,
                nginx.clientCpu, nginx.serverCpu, rate(mib, standin), standin.best, standin.clientCpu,
                standin.serverCpu);
}

// ours / theirs as throughput; false when the goal (against nginx; none when 0)
// is missed.
bool ratioRow(const char* what, const Measure& oursNginx, const Measure& theirsNginx, const Measure& oursStandin,
              const Measure& theirsStandin, double goal = 0)
{
    const double nginx = theirsNginx.best / oursNginx.best;
    const double standin = theirsStandin.best / oursStandin.best;
    char goalText[32] = "";
    if (goal > 0)
        std::snprintf(goalText, sizeof goalText, "(goal >= %.2f)", goal);
    std::printf("  %-40s %7.2f %-21s %7.2f\n", what, nginx, goalText, standin);
    return nginx >= goal;
}

// Every upload nginx took was read whole: the upstream counted all its bytes.
bool nginxReadEveryBody(const NginxServer& nginx, long long bytes, int uploads)
{
    int whole = 0;
    for (const auto& request : nginx.loggedRequests()) {
        if (request.uri != kUploadPath)
            continue;
        if (request.status == 200 && request.upstreamReceived == bytes && request.requestLength > bytes)
            ++whole;
        else
            std::cerr << "nginx logged an upload with status " << request.status << ", " << request.upstreamReceived
                      << " body bytes received\n";
    }
    std::printf("nginx: %d of %d uploads received whole (%lld body bytes each, counted by its upstream)\n", whole,
                uploads, bytes);
    return whole == uploads;
}

bool standinStoredEveryBody(StandinControl& control, long long bytes, int uploads)
{
    int whole = 0;
    for (const auto& request : control.requests())
        if (request.endpoint == "upload" && request.status == 200 && request.length == bytes)
            ++whole;
    std::printf("stand-in: %d of %d uploads stored whole\n", whole, uploads);
    return whole == uploads;
}

} // namespace

int main(int argc, char** argv)
{
    // The servers run on one processor and the agent side (with the programs it
    // runs) on another, so that where the scheduler happens to put a client
    // beside its server does not decide a comparison.
    const std::vector<int> cpus = twoCpus();
    if (cpus.size() == 2)
        runOn(cpus[0]);
    // Before any thread: the sink is a child process made with fork.
    DiscardSink sink;
    log4cplus::Initializer logging;
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const long long mib = argc > 1 ? std::atoll(argv[1]) : 512;
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    const long long bytes = mib << 20;
    for (const char* name : {"http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY"})
        ::unsetenv(name);
    if (!sink.started()) {
        std::cerr << "cannot start the upload sink\n";
        return 1;
    }
    const std::string loadBefore = loadAverage();

    TempFolder root("transfer-bench");
    const fs::path identity = root.path() / "identity";
    if (runQuietly({MAKE_IDENTITY_SCRIPT, identity.string(), kStandinHost, kNginxHost}) != 0) {
        std::cerr << "cannot make an identity\n";
        return 1;
    }
    const fs::path source = root.path() / "source.bin";
    makeFile(source, bytes);

    NginxServer nginx({root.path() / "nginx", identity, source, sink.port()});
    if (!nginx.started()) {
        std::cerr << "nginx did not start: " << nginx.failure() << "\n";
        return 1;
    }
    StandinProcess standin(STANDIN_PROGRAM, identity, root.path() / "standin-data");
    if (!standin.started()) {
        std::cerr << "the stand-in did not start\n";
        return 1;
    }
    StandinControl control(standin.controlPort());
    const std::string id = control.addAttachmentFile("Big.bin", source);
    Server standinServer{"stand-in", kStandinHost, standin.port(),
                         {childRunning(fs::path(STANDIN_PROGRAM).filename().string())},
                         control.token(id, "42", 3600), nullptr};
    // nginx and the upstream that takes its upload bodies.
    Server nginxServer{"nginx", kNginxHost, nginx.port(), {nginx.pid(), sink.pid()}, "bench", nullptr};
    if (id.empty() || standinServer.token.empty()) {
        std::cerr << "cannot create the attachment on the stand-in\n";
        return 1;
    }

    if (cpus.size() == 2)
        runOn(cpus[1]);

    // The deployment as the tests set it: both hosts pinned to loopback, our CA trusted.
    fs::create_directories(root.path() / "sysconf");
    writeFile(root.path() / "sysconf" / "registry.ini",
              "[SOFTWARE\\Tandrel\\TandrelDocumentEditor\\Deployment]\n"
              "ServiceCaFile=" + (identity / "ca.pem").string() + "\n"
              "ConnectTo=" + standinServer.connectTo() + ";" + nginxServer.connectTo() + "\n"
              "StatisticsUrl=" + standinServer.url("/stat/documenteditor_win") + "\n");
    ::setenv("TANDREL_SYSCONF_DIR", (root.path() / "sysconf").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root.path() / "agent-data").c_str(), 1);
    yul::YulLogger::initLogging(yul::YulLogger::Program::Agent, "", "transfer_bench.log");
    yul::YulNet::CurlContext::globalInit();

    int rc = 0;
    {
        std::string sha1;
        Impl::hashFile(source, sha1);
        Bench bench(root.path(), identity / "ca.pem", bytes, sha1);
        standinServer.file = bench.addDocument(standinServer, "standin/Big.bin");
        nginxServer.file = bench.addDocument(nginxServer, "nginx/Big.bin");
        ServerMeasures n = bench.measuresFor(nginxServer);
        ServerMeasures s = bench.measuresFor(standinServer);
        control.clearRequests();
        // Downloads first: they make the documents that the uploads send.
        measureAll({&n.download, &s.download, &n.downloadInternal, &s.downloadInternal, &n.curlDownload,
                    &s.curlDownload},
                   runs);
        measureAll({&n.upload, &s.upload, &n.copyWithHash, &s.copyWithHash, &n.uploadInternal, &s.uploadInternal,
                    &n.curlUpload, &s.curlUpload, &n.curlStreamedUpload, &s.curlStreamedUpload},
                   runs);
        Measure hashFile{"hashFile", [&] {
            std::string hash;
            return Impl::hashFile(source, hash);
        }};
        Measure sha1sum{"sha1sum", [&] { return runQuietly({"sha1sum", source.string()}) == 0; }};
        measureAll({&hashFile, &sha1sum}, runs);
        const double rss = peakRssMb();

        const double m = static_cast<double>(mib);
        std::printf("transfer_bench: %lld MiB over HTTPS on loopback, best of %d runs; load average %s before, %s "
                    "after\n",
                    mib, runs, loadBefore.c_str(), loadAverage().c_str());
        if (cpus.size() == 2)
            std::printf("servers on processor %d, the agent side and curl on processor %d\n", cpus[0], cpus[1]);
        std::printf("  %-40s %-30s   %s\n", "", "nginx", "stand-in");
        std::printf("  %-40s %7s %6s %6s %6s   %7s %6s %6s %6s\n", "", "MiB/s", "wall s", "client", "server", "MiB/s",
                    "wall s", "client", "server");
        std::printf("download\n");
        row("agent: download() (transfer + hash)", m, n.download, s.download);
        row("agent: downloadInternal (transfer only)", m, n.downloadInternal, s.downloadInternal);
        row("curl -o", m, n.curlDownload, s.curlDownload);
        // curl -o does what downloadInternal does; download() hashes the document after it.
        bool goals = ratioRow("ratio downloadInternal / curl -o", n.downloadInternal, n.curlDownload,
                              s.downloadInternal, s.curlDownload, kDownloadGoal);
        ratioRow("ratio download() / curl -o", n.download, n.curlDownload, s.download, s.curlDownload);
        std::printf("upload\n");
        row("agent: upload() (copy with hash + send)", m, n.upload, s.upload);
        row("agent: copyFileWithHash only", m, n.copyWithHash, s.copyWithHash);
        row("agent: uploadInternal only (send)", m, n.uploadInternal, s.uploadInternal);
        row("curl --data-binary @file", m, n.curlUpload, s.curlUpload);
        row("curl -T file -X POST (sent as read)", m, n.curlStreamedUpload, s.curlStreamedUpload);
        goals = ratioRow("ratio upload() / curl --data-binary", n.upload, n.curlUpload, s.upload, s.curlUpload,
                         kUploadGoal) && goals;
        ratioRow("ratio upload() / curl -T", n.upload, n.curlStreamedUpload, s.upload, s.curlStreamedUpload);
        ratioRow("ratio uploadInternal / curl -T", n.uploadInternal, n.curlStreamedUpload, s.uploadInternal,
                 s.curlStreamedUpload);
        std::printf("the stand-in beside nginx (curl -o, curl -T): throughput, and the server's processor time\n");
        std::printf("  %-40s %7.2f x nginx's, processor time %.2f x nginx's\n", "download",
                    n.curlDownload.best / s.curlDownload.best, s.curlDownload.serverCpu / n.curlDownload.serverCpu);
        std::printf("  %-40s %7.2f x nginx's, processor time %.2f x nginx's\n", "upload",
                    n.curlStreamedUpload.best / s.curlStreamedUpload.best,
                    s.curlStreamedUpload.serverCpu / n.curlStreamedUpload.serverCpu);
        std::printf("hashing\n");
        std::printf("  %-40s %7.1f MiB/s, sha1sum %.1f MiB/s: ratio %.2f (goal >= %.2f)\n", "hashFile",
                    rate(m, hashFile), rate(m, sha1sum), sha1sum.best / hashFile.best, kHashGoal);
        goals = sha1sum.best / hashFile.best >= kHashGoal && goals;
        std::printf("  %-40s %.1f MB (goal <= %.0f MB)\n", "peak RSS of the agent side", rss, kRssGoalMb);
        goals = rss <= kRssGoalMb && goals;

        bool ok = nginxReadEveryBody(nginx, bytes, 4 * runs) && standinStoredEveryBody(control, bytes, 4 * runs);
        for (const Measure* measure : {&n.download, &s.download, &n.downloadInternal, &s.downloadInternal,
                                       &n.curlDownload, &s.curlDownload, &n.upload, &s.upload, &n.copyWithHash,
                                       &s.copyWithHash, &n.uploadInternal, &s.uploadInternal, &n.curlUpload,
                                       &s.curlUpload, &n.curlStreamedUpload, &s.curlStreamedUpload, &hashFile,
                                       &sha1sum})
            ok = ok && measure->ok;
        if (!ok) {
            std::cerr << "a transfer failed; the figures are not valid\n";
            rc = 1;
        } else if (!goals) {
            std::printf("a goal against nginx is missed\n");
            rc = 1;
        }
    }
    yul::YulLogger::shutdown();
    return rc;
}
