// Relay benchmark. Measures, in one run on this machine:
//  - the round trip of a direct TLS WebSocket echo hop (client <-> echo server);
//  - the relay's round trip (page -> relay -> agent -> relay -> page);
//  - the relay's throughput with many tabs sending at once to one agent;
//  - connection set-up time on an idle machine and with thousands of unrelated
//    TCP sockets open (the session lookup asks the kernel for one socket);
//  - the memory of the relay program with 1000 tabs of four users open while
//    one tab that does not read is fed 1 MB replies by its agent.
// Usage: relay_bench [round-trips=3000] [tabs=50] [messages-per-tab=400] [log-level=INFO]
//                    [unrelated-sockets=5000] [memory-tabs=1000]
// The memory part runs the relay program and opens tabs as other users: it
// needs root (setpriv); without root it is skipped.
#include "relaytestclient.h"

#include "relay/ipcproxy.h"
#include "relay/netlinksessionlookup.h"
#include "relay/procnetsessionlookup.h"

#include <boost/asio/ssl/context.hpp>
#include <boost/filesystem.hpp>
#include <log4cplus/logger.h>
#include <log4cplus/nullappender.h>
#include <openssl/ssl.h>
#include <websocketpp/config/asio.hpp>
#include <websocketpp/server.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using Clock = std::chrono::steady_clock;
using relaytest::RelayTestClient;

// posix_spawnp passes this process's environment on, so children inherit TANDREL_SYSCONF_DIR as
// set in main.
extern char** environ;

namespace {

// A fixed message ending in a newline. measureRoundTrips compares each echoed reply with it byte
// for byte, and its size is printed in the report.
const std::string kMessage =
    R"({"commandId":"17","userId":"4711","event":"openDocument","params":{"docId":"90210",)"
    R"("mimeType":"application/vnd.openxmlformats-officedocument.wordprocessingml.document",)"
    R"("authToken":"0123456789abcdef0123456789abcdef","domain":"us"}})" "\n";

// Trailing line breaks are cut, so the newline at the end of relay.pass does not become part of
// the password.
std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream out;
    out << in.rdbuf();
    std::string text = out.str();
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

// A TLS WebSocket server that sends every message back, with the relay's identity
// and TLS settings, on a thread of its own.
class EchoServer {
public:
    using Server = websocketpp::server<websocketpp::config::asio_tls>;

    // Listens on loopback port 0 and reads the chosen port back before the run thread starts.
    // Logging channels are cleared so nothing mixes with the report. The TLS handler builds a new
    // context for each connection and reads the password file each time.
    explicit EchoServer(const std::string& identity) {
        m_server.clear_access_channels(websocketpp::log::alevel::all);
        m_server.clear_error_channels(websocketpp::log::elevel::all);
        m_server.init_asio();
        m_server.set_reuse_addr(true);
        m_server.set_tls_init_handler([identity](websocketpp::connection_hdl) {
            namespace ssl = boost::asio::ssl;
            auto ctx = std::make_shared<ssl::context>(ssl::context::tls_server);
            // Refuses protocol versions below TLS 1.2.
            SSL_CTX_set_min_proto_version(ctx->native_handle(), TLS1_2_VERSION);
            ctx->set_options(ssl::context::default_workarounds | ssl::context::single_dh_use);
            std::string pass = readFile(identity + "/relay.pass");
            ctx->set_password_callback([pass](std::size_t, ssl::context::password_purpose) { return pass; });
            ctx->use_certificate_chain_file(identity + "/relay-chain.pem");
            ctx->use_private_key_file(identity + "/relay.key", ssl::context::pem);
            SSL_CTX_set_cipher_list(ctx->native_handle(), "DEFAULT:!MD5:!SHA1");
            return ctx;
        });
        // Echoes each payload with the opcode it came with. A send error is caught in `ec` and
        // ignored.
        m_server.set_message_handler([this](websocketpp::connection_hdl hdl, Server::message_ptr msg) {
            websocketpp::lib::error_code ec;
            m_server.send(hdl, msg->get_payload(), msg->get_opcode(), ec);
        });
        m_server.listen(boost::asio::ip::tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0));
        m_server.start_accept();
        boost::system::error_code ec;
        m_port = m_server.get_local_endpoint(ec).port();
        m_thread = std::thread([this] { m_server.run(); });
    }
    // stop() makes run() return, so the join can finish.
    ~EchoServer() {
        m_server.stop();
        m_thread.join();
    }
    uint16_t port() const { return m_port; }

private:
    Server m_server;
    uint16_t m_port = 0;
    std::thread m_thread;
};

struct Latency {
    double meanUs = 0;
    double medianUs = 0;
    double p99Us = 0;
};

// Sequential round trips: send one message, wait for its answer, repeat.
bool measureRoundTrips(RelayTestClient& client, int count, Latency& result) {
    // 200 untimed round trips come before any measurement.
    for (int i = 0; i < 200; ++i) {  // warm-up
        if (!client.send(kMessage) || !client.nextMessage())
            return false;
    }
    std::vector<double> samples;
    samples.reserve(static_cast<size_t>(count));
    auto begin = Clock::now();
    // Each round trip is timed on its own for the percentiles. The mean comes from the total wall
    // time of the loop.
    for (int i = 0; i < count; ++i) {
        auto start = Clock::now();
        if (!client.send(kMessage))
            return false;
        auto reply = client.nextMessage();
        if (!reply || *reply != kMessage)
            return false;
        samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    double total = std::chrono::duration<double, std::micro>(Clock::now() - begin).count();
    std::sort(samples.begin(), samples.end());
    result.meanUs = total / count;
    // The percentiles are indexes into the sorted samples: with 3000 samples the median is
    // samples[1500] and p99 is samples[2970].
    result.medianUs = samples[samples.size() / 2];
    result.p99Us = samples[samples.size() * 99 / 100];
    return true;
}

uint16_t connectToFrontEnd(RelayTestClient& client) {
    // Tries 22112, 22113 and 22114 in this order and returns the first port that connects, or 0
    // when none does.
    for (uint16_t port = 22112; port <= 22114; ++port)
        if (client.connect(port))
            return port;
    return 0;
}


// Mean time of `count` new tabs to connect (TCP, TLS and WebSocket handshakes).
double meanSetupMs(uint16_t port, int count) {
    double total = 0;
    for (int i = 0; i < count; ++i) {
        // Each tab is destroyed at the end of its iteration, so only one set-up is open at a time.
        // -1 means one of them failed.
        RelayTestClient tab;
        auto start = Clock::now();
        if (!tab.connect(port))
            return -1;
        total += std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    }
    return total / count;
}

// Loopback connections that have nothing to do with the relay: 2 sockets each.
class UnrelatedSockets {
public:
    // Each pair is a client socket connected to the listener and its accepted server end, made one
    // after the other without async work. An odd count rounds down: 5001 gives 5000. std::deque
    // keeps references stable when growing, so back() can be passed to accept.
    explicit UnrelatedSockets(int sockets) : m_acceptor(m_io) {
        using boost::asio::ip::tcp;
        m_acceptor.open(tcp::v4());
        m_acceptor.bind(tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0));
        m_acceptor.listen(4096);
        for (int i = 0; i + 1 < sockets; i += 2) {
            m_sockets.emplace_back(m_io);
            m_sockets.back().connect(m_acceptor.local_endpoint());
            m_sockets.emplace_back(m_io);
            m_acceptor.accept(m_sockets.back());
        }
    }
    size_t size() const { return m_sockets.size(); }
    // The accepted server-side socket of the last pair, a live connection whose endpoints the
    // session lookup is asked about.
    const boost::asio::ip::tcp::socket& last() const { return m_sockets.back(); }

private:
    boost::asio::io_context m_io;
    boost::asio::ip::tcp::acceptor m_acceptor;
    std::deque<boost::asio::ip::tcp::socket> m_sockets;
};

// Mean time of one session lookup for a live connection, in microseconds.
double meanLookupUs(yul::IpcSessionLookup& lookup, const boost::asio::ip::tcp::socket& accepted, int count) {
    auto self = accepted.local_endpoint();
    auto peer = accepted.remote_endpoint();
    auto start = Clock::now();
    for (int i = 0; i < count; ++i)
        if (lookup.sessionOf(self, peer) == yul::IpcSessionLookup::kUnknownSession)
            return -1;
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / count;
}

// A child process with its standard output on a pipe.
struct Child {
    pid_t pid = 0;
    FILE* out = nullptr;

    bool spawn(const std::vector<std::string>& words) {
        // The words are copied because argv needs mutable char pointers.
        std::vector<std::string> copy(words);
        std::vector<char*> argv;
        for (auto& w : copy)
            argv.push_back(&w[0]);
        argv.push_back(nullptr);
        int fds[2];
        // Both pipe ends are close-on-exec. The child's stdout still receives the write end,
        // because dup2 does not carry that flag to the new descriptor.
        if (::pipe2(fds, O_CLOEXEC) != 0)
            return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        int rc = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        out = ::fdopen(fds[0], "r");
        return rc == 0;
    }
    std::string line() {
        char buffer[256];
        // Reads one line of at most 255 characters. Returns an empty string at EOF or when there
        // is no pipe.
        return out && std::fgets(buffer, sizeof buffer, out) ? std::string(buffer) : std::string();
    }
    // Sends SIGTERM and waits for the child without a time-out, then closes the pipe. pid and out
    // are reset, so the destructor's second call does nothing.
    void stop() {
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
            pid = 0;
        }
        if (out)
            ::fclose(out);
        out = nullptr;
    }
    ~Child() { stop(); }
};

long statusKb(pid_t pid, const char* field) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    const std::string key = std::string(field) + ":";
    while (std::getline(in, line))
        if (line.compare(0, key.size(), key) == 0)
            return std::atol(line.c_str() + key.size());
    return -1;
}

// Worker mode: `relay_bench --tabs <port> <count>` opens the tabs, prints
// "ready", and keeps them open until it is terminated.
int runTabs(uint16_t port, int count) {
    std::vector<std::unique_ptr<RelayTestClient>> tabs;
    for (int i = 0; i < count; ++i) {
        tabs.push_back(std::make_unique<RelayTestClient>());
        if (!tabs.back()->connect(port, std::chrono::seconds(30))) {
            std::printf("failed at tab %d\n", i);
            std::fflush(stdout);
            return 1;
        }
    }
    std::printf("ready\n");
    // stdout is a pipe here and is buffered, so it must be flushed or the parent's line() blocks.
    // pause() keeps every tab open until a signal ends the process.
    std::fflush(stdout);
    ::pause();
    return 0;
}

// The relay program with `tabs` tabs of four users open, one of them not reading
// while its agent sends it 1 MB replies. Prints the program's memory.
bool measureMemory(int tabs) {
    namespace fs = boost::filesystem;
    // The tab workers run as other users and need a program they can execute.
    fs::path dir = fs::temp_directory_path() / fs::unique_path("relay-bench-bin-%%%%%%%%");
    fs::create_directories(dir);
    ::chmod(dir.c_str(), 0755);
    fs::copy_file(fs::read_symlink("/proc/self/exe"), dir / "relay_bench");
    ::chmod((dir / "relay_bench").c_str(), 0755);

    Child relay;
    if (!relay.spawn({RELAY_SERVICE_PROGRAM})) {
        std::fprintf(stderr, "cannot start the relay program\n");
        return false;
    }
    relaytest::ClientOptions agentOptions;
    agentOptions.origin = std::string("agent.tandrel.example");
    std::unique_ptr<RelayTestClient> agent;
    // Tries up to 100 times, 50 ms apart (about 5 s), until the relay program accepts the agent on
    // 23112.
    for (int attempt = 0; attempt < 100 && !agent; ++attempt) {
        agent = std::make_unique<RelayTestClient>(agentOptions);
        if (!agent->connect(23112)) {
            agent.reset();
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    if (!agent || !agent->registerSession(static_cast<uint32_t>(::getuid()))) {
        std::fprintf(stderr, "agent could not register with the relay program\n");
        return false;
    }
    // Waits 200 ms after registration before the idle reading.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const long idleKb = statusKb(relay.pid, "VmRSS");

    // Tabs of four users (this one and three others), at most 250 each.
    const uid_t users[] = {::getuid(), 65534, 60001, 60002};
    // Rounds up: 1000 tabs give 250 per user and 1001 give 251. The report prints perUser * 4,
    // which can be more than requested.
    const int perUser = (tabs + 3) / 4;
    std::vector<std::unique_ptr<Child>> workers;
    auto begin = Clock::now();
    for (uid_t uid : users) {
        workers.push_back(std::make_unique<Child>());
        std::vector<std::string> words{(dir / "relay_bench").string(), "--tabs", "22112", std::to_string(perUser)};
        // Other uids are run through setpriv with real and effective uid and gid changed and
        // supplementary groups cleared. This process's own uid runs the copy directly.
        if (uid != ::getuid())
            words.insert(words.begin(), {"setpriv", "--reuid=" + std::to_string(uid), "--regid=" + std::to_string(uid),
                                         "--clear-groups"});
        if (!workers.back()->spawn(words)) {
            std::fprintf(stderr, "cannot start tab worker\n");
            return false;
        }
    }
    // Waits for every worker's "ready" in turn. Any other line, including a "failed at tab" report
    // or EOF, ends the measurement with false.
    for (auto& worker : workers) {
        std::string answer = worker->line();
        if (answer != "ready\n") {
            std::fprintf(stderr, "tab worker: %s\n", answer.c_str());
            return false;
        }
    }
    const double openSeconds = std::chrono::duration<double>(Clock::now() - begin).count();
    // RSS with all worker tabs open. It is one of the figures checked against the 64 MB goal.
    const long tabsKb = statusKb(relay.pid, "VmRSS");

    // The tab that does not read, fed by its own agent.
    RelayTestClient slow;
    // The "hello" reaches the agent wrapped in an envelope, which carries the tag the relay gave
    // this tab. The agent's replies use that tag, so they go to this tab.
    if (!slow.connect(22112) || !slow.send("hello")) {
        std::fprintf(stderr, "slow tab could not connect\n");
        return false;
    }
    auto first = agent->nextMessage();
    uint32_t tag = 0;
    std::string payload;
    if (!first || !RelayTestClient::parseEnvelope(*first, tag, payload))
        return false;
    // Reading is paused before the flood, so the replies pile up on the relay's side of this tab.
    slow.pauseReading();
    std::atomic<long> peakKb{0};
    std::atomic<bool> sampling{true};
    // Samples the relay program's VmRSS every 20 ms and keeps the largest value. That value is
    // printed but does not count for the result.
    std::thread sampler([&] {
        while (sampling) {
            peakKb = std::max(peakKb.load(), statusKb(relay.pid, "VmRSS"));
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    // Sends 1 MiB replies, up to 200 of them, and stops at the first failed send. `sent` tells how
    // many went.
    const std::string reply(1u << 20, 'r');
    int sent = 0;
    for (; sent < 200; ++sent)
        if (!agent->send(RelayTestClient::envelope(tag, reply)))
            break;
    // Sampling continues for 2 s after the last send before it stops.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    sampling = false;
    sampler.join();
    slow.resumeReading();
    // After reading resumes, the tab gets up to 10 s to be closed. The memory part passes only if
    // the relay closed it.
    const bool slowClosed = slow.waitClosed(std::chrono::seconds(10)).has_value();
    // VmHWM is the highest RSS since the relay program started, so it also catches peaks that fall
    // between the 20 ms samples.
    const long hwmKb = statusKb(relay.pid, "VmHWM");

    std::printf("  relay program memory (VmRSS): idle %.1f MB; %d tabs of 4 users open (in %.1f s) %.1f MB;\n",
                idleKb / 1024.0, perUser * 4, openSeconds, tabsKb / 1024.0);
    std::printf("    while %d replies of 1 MB went to a tab that does not read: peak %.1f MB, high-water mark "
                "%.1f MB (goal <= 64 MB); that tab %s\n",
                sent, peakKb / 1024.0, hwmKb / 1024.0, slowClosed ? "was closed" : "was NOT closed");
    workers.clear();
    relay.stop();
    fs::remove_all(dir);
    // The limit is 64 × 1024 = 65536 KiB. It applies to the RSS with tabs open and to the
    // high-water mark.
    return slowClosed && tabsKb <= 64 * 1024 && hwmKb <= 64 * 1024;
}
} // namespace

int main(int argc, char** argv) {
    // Worker mode is checked first, before an identity is made or a relay is started.
    if (argc == 4 && std::string(argv[1]) == "--tabs")
        return runTabs(static_cast<uint16_t>(std::atoi(argv[2])), std::atoi(argv[3]));
    const int unrelated = argc > 5 ? std::atoi(argv[5]) : 5000;
    const int memoryTabs = argc > 6 ? std::atoi(argv[6]) : 1000;
    // As much as the service unit allows: thousands of sockets and tabs.
    rlimit files{};
    ::getrlimit(RLIMIT_NOFILE, &files);
    // Raises the soft limit on open files to 65536, or to the hard limit when that is lower, for
    // the thousands of sockets and tabs.
    files.rlim_cur = std::min<rlim_t>(files.rlim_max, 65536);
    ::setrlimit(RLIMIT_NOFILE, &files);
    const int roundTrips = argc > 1 ? std::atoi(argv[1]) : 3000;
    const int tabs = argc > 2 ? std::atoi(argv[2]) : 50;
    const int perTab = argc > 3 ? std::atoi(argv[3]) : 400;
    const std::string level = argc > 4 ? argv[4] : "INFO";

    namespace fs = boost::filesystem;
    fs::path identity = fs::temp_directory_path() / fs::unique_path("relay-bench-%%%%%%%%");
    // The identity folder is passed in single quotes, and the script's output is dropped. A
    // non-zero exit ends the benchmark.
    std::string command = std::string(MAKE_IDENTITY_SCRIPT) + " '" + identity.string() + "' >/dev/null";
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "cannot make an identity\n");
        return 1;
    }
    ::setenv("TANDREL_SYSCONF_DIR", identity.c_str(), 1);

    // The relay logs into a sink that drops everything, at the chosen level.
    log4cplus::Logger root = log4cplus::Logger::getRoot();
    // Every log record goes to an appender that drops it. The level string chooses how much of the
    // relay's logging code still runs.
    root.addAppender(log4cplus::SharedAppenderPtr(new log4cplus::NullAppender()));
    root.setLogLevel(log4cplus::getLogLevelManager().fromString(level));

    int rc = 0;
    {
        // Direct hop.
        EchoServer echo(identity.string());
        relaytest::ClientOptions plain;
        // Default client options are used for the direct hop, with no origin set.
        RelayTestClient direct(plain);
        Latency directLatency;
        if (!direct.connect(echo.port()) || !measureRoundTrips(direct, roundTrips, directLatency)) {
            std::fprintf(stderr, "direct echo failed\n");
            return 1;
        }

        // Relay round trip.
        yul::IpcProxy proxy;
        // The relay runs inside this process. waitUntilServing gives it up to 10 s.
        proxy.start();
        if (!proxy.waitUntilServing(std::chrono::seconds(10))) {
            std::fprintf(stderr, "relay did not start (ports 22112-22114/23112 in use?)\n");
            return 1;
        }
        relaytest::ClientOptions agentOptions;
        agentOptions.origin = std::string("agent.tandrel.example");
        RelayTestClient agent(agentOptions);
        // The agent returns each payload unchanged, so the page gets kMessage back and the round
        // trip check compares it the same way.
        agent.setAutoReply([](const std::string& payload) { return payload; });
        if (!agent.connect(23112) || !agent.registerSession(static_cast<uint32_t>(::getuid()))) {
            std::fprintf(stderr, "agent could not register\n");
            return 1;
        }
        // Waits 200 ms after registration before the page connects.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        RelayTestClient page;
        uint16_t frontPort = connectToFrontEnd(page);
        Latency relayLatency;
        if (!frontPort || !measureRoundTrips(page, roundTrips, relayLatency)) {
            std::fprintf(stderr, "relay round trip failed\n");
            return 1;
        }

        // Throughput: every tab sends its messages at once, then collects the replies.
        std::vector<std::unique_ptr<RelayTestClient>> pages;
        // Every tab connects before timing starts, so set-up is not part of the throughput figure.
        for (int i = 0; i < tabs; ++i) {
            pages.push_back(std::make_unique<RelayTestClient>());
            if (!pages.back()->connect(frontPort)) {
                std::fprintf(stderr, "tab %d could not connect\n", i);
                return 1;
            }
        }
        std::vector<int> received(static_cast<size_t>(tabs), 0);
        auto begin = Clock::now();
        std::vector<std::thread> senders;
        for (int i = 0; i < tabs; ++i) {
            // Each thread uses only its own tab and its own slot in `received`, so no lock is
            // needed. Results of the sends are not checked. Lost replies show up as a lower count.
            senders.emplace_back([&, i] {
                for (int m = 0; m < perTab; ++m)
                    pages[static_cast<size_t>(i)]->send(kMessage);
                for (int m = 0; m < perTab; ++m) {
                    // A reply that does not come within 30 s ends the count for that tab.
                    if (!pages[static_cast<size_t>(i)]->nextMessage(std::chrono::seconds(30)))
                        break;
                    ++received[static_cast<size_t>(i)];
                }
            });
        }
        for (auto& t : senders)
            t.join();
        double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
        long replies = 0;
        for (int r : received)
            replies += r;
        // For example, 20000 replies in 2 s give 10000 round trips/s, which is 20000 forwarded
        // messages/s, exactly the goal.
        double roundTripsPerSecond = replies / seconds;

        std::printf("relay_bench: %d sequential round trips, message of %zu bytes, relay log level %s\n", roundTrips,
                    kMessage.size(), level.c_str());
        std::printf("  direct TLS WebSocket echo hop : mean %8.1f us  median %8.1f us  p99 %8.1f us\n",
                    directLatency.meanUs, directLatency.medianUs, directLatency.p99Us);
        std::printf("  relay round trip              : mean %8.1f us  median %8.1f us  p99 %8.1f us\n",
                    relayLatency.meanUs, relayLatency.medianUs, relayLatency.p99Us);
        std::printf("  ratio relay / direct (mean)   : %.2f (goal <= 2.00)\n",
                    relayLatency.meanUs / directLatency.meanUs);
        std::printf("  throughput, %d tabs x %d messages, one agent: %ld of %ld replies in %.2f s\n", tabs, perTab,
                    replies, static_cast<long>(tabs) * perTab, seconds);
        std::printf("    %.0f round trips/s = %.0f forwarded messages/s (each round trip is forwarded twice; "
                    "goal >= 20000)\n",
                    roundTripsPerSecond, 2 * roundTripsPerSecond);
        // Every goal counts for the exit code, not only lost replies.
        if (replies != static_cast<long>(tabs) * perTab || relayLatency.meanUs > 2 * directLatency.meanUs ||
            2 * roundTripsPerSecond < 20000)
            rc = 1;
        // The throughput tabs are closed before set-up times are measured.
        pages.clear();

        // Set-up time: idle, then with unrelated sockets in the machine's TCP table.
        const int setups = unrelated > 0 ? 200 : 0;
        if (setups > 0) {
        const double idleMs = meanSetupMs(frontPort, setups);
        // The idle time is taken before the unrelated sockets exist. The busy time is taken while
        // they stay open.
        UnrelatedSockets busy(unrelated);
        const double busyMs = meanSetupMs(frontPort, setups);
        yul::NetlinkSessionLookup netlink;
        yul::ProcNetSessionLookup tables;
        // A /proc/net/tcp scan is far slower than a netlink lookup, so it gets 20 tries against
        // netlink's 200. Lookup times are printed only and do not count for the exit code.
        const double netlinkUs = meanLookupUs(netlink, busy.last(), 200);
        const double tablesUs = meanLookupUs(tables, busy.last(), 20);
        std::printf("  tab set-up (TCP+TLS+WebSocket), mean of %d: idle %.2f ms; with %zu unrelated TCP sockets "
                    "%.2f ms; ratio %.2f (goal <= 2.00)\n",
                    setups, idleMs, busy.size(), busyMs, busyMs / idleMs);
        std::printf("    one session lookup with those sockets: netlink %.1f us, /proc/net/tcp %.1f us\n", netlinkUs,
                    tablesUs);
        // A failed set-up (-1) or a busy mean above twice the idle mean fails the run.
        if (idleMs < 0 || busyMs < 0 || busyMs > 2 * idleMs)
            rc = 1;
        }
    }
    // The block above has ended, so the in-process relay and the echo server are gone before the
    // relay program is started on the ports that measureMemory connects to. The memory part runs
    // only with effective uid 0 and memory-tabs above 0.
    if (::geteuid() == 0 && memoryTabs > 0) {
        if (!measureMemory(memoryTabs))
            rc = 1;
    } else {
        std::printf("  relay program memory: skipped (needs root to open tabs as other users)\n");
    }
    // The identity folder made for this run is removed before the exit code is returned.
    fs::remove_all(identity);
    return rc;
}
