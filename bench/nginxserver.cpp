/*
 * Runs nginx as a child process with a configuration it generates. It waits until the port accepts
 * connections and stops nginx with SIGTERM, then SIGKILL. The constructor locates the program and
 * then tries up to five freshly probed ports, because another process can take a probed port
 * before nginx binds it. Every failed step leaves its reason in m_failure. loggedRequests reads
 * back the access log written in the "transfer" format that the configuration defines.
 */
#include "nginxserver.h"

#include <boost/filesystem/operations.hpp>

#include <arpa/inet.h>
#include <chrono>
#include <cstdlib>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <sstream>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace transferbench {

namespace fs = boost::filesystem;

namespace {

constexpr std::chrono::seconds kStartTimeout{10};
constexpr std::chrono::seconds kStopTimeout{10};
// The number of ports start() is tried with before the server counts as not started.
constexpr int kPortAttempts = 5;

// A loopback port that was free a moment ago.
unsigned short freePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    unsigned short port = 0;
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0)
        port = ntohs(address.sin_port);
    if (fd >= 0)
        ::close(fd);
    return port;
}

// Used as the readiness probe: true once a plain TCP connect to the loopback port succeeds. No TLS
// handshake is made.
bool accepts(unsigned short port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    const bool ok = fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    if (fd >= 0)
        ::close(fd);
    return ok;
}

// Returns an empty string when the file cannot be opened.
std::string textOf(const fs::path& file)
{
    std::ifstream in(file.string());
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace

NginxServer::NginxServer(const Options& options) : m_options(options)
{
    const std::string nginx = program();
    if (nginx.empty()) {
        m_failure = "nginx is not installed (scripts/setup.sh installs nginx-light)";
        return;
    }
    boost::system::error_code ec;
    // The error_code overload keeps a failure from throwing. nginx then fails to start and its
    // error is reported.
    fs::create_directories(m_options.prefix / "temp", ec);
    // Stops at the first port on which start() succeeds.
    for (int attempt = 0; attempt < kPortAttempts && !started(); ++attempt)
        start(nginx, freePort());
}

NginxServer::~NginxServer() { stop(); }

std::string NginxServer::program()
{
    // The sbin folders are searched after PATH, because nginx is often installed there outside a
    // user's PATH. An empty entry stands for the current folder, as in PATH.
    std::string path = "/usr/sbin:/sbin";
    if (const char* env = std::getenv("PATH"))
        path = std::string(env) + ":" + path;
    std::istringstream folders(path);
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        const fs::path candidate = fs::path(folder.empty() ? "." : folder) / "nginx";
        if (::access(candidate.c_str(), X_OK) == 0)
            return candidate.string();
    }
    return std::string();
}

std::string NginxServer::configuration(unsigned short port) const
{
    const fs::path& p = m_options.prefix;
    const fs::path& id = m_options.identity;
    std::ostringstream conf;
    // "daemon off" keeps the master in the foreground, so the pid from posix_spawn is the master
    // itself and waitpid can watch it.
    conf << "daemon off;\n"
            "master_process on;\n"
            "worker_processes 1;\n";
    // Run as root, nginx would hand its worker to "nobody", who may not read our files.
    if (::geteuid() == 0)
        conf << "user root;\n";
    conf << "pid " << (p / "nginx.pid").string() << ";\n"
         << "error_log " << (p / "error.log").string() << " warn;\n"
         << "events { worker_connections 64; }\n"
            "http {\n"
            "  default_type application/octet-stream;\n"
            "  log_format transfer '$request_uri $status $request_length $upstream_http_x_received';\n"
            "  access_log off;\n";
    // Every temporary folder goes under the prefix, so no default path of the system set-up is
    // used.
    for (const char* kind : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"})
        conf << "  " << kind << "_temp_path " << (p / "temp" / kind).string() << ";\n";
    conf << "  server {\n"
            "    listen 127.0.0.1:" << port << " ssl;\n"
         << "    ssl_certificate " << (id / "relay-chain.pem").string() << ";\n"
         << "    ssl_certificate_key " << (id / "relay.key").string() << ";\n"
         << "    ssl_password_file " << (id / "relay.pass").string() << ";\n"
         << "    access_log " << (p / "access.log").string() << " transfer;\n"
         << "    client_max_body_size 0;\n"
            "    client_body_buffer_size 512k;\n"
            // The static handler refuses POST with 405; the redirect to a named
            // file turns the request into a GET of that file.
            "    location = /ui/doceditor_download_attachment {\n"
            "      error_page 405 = /attachment;\n"
            "      return 405;\n"
            "    }\n"
            "    location = /attachment {\n"
            "      internal;\n"
         << "      alias " << m_options.downloadFile.string() << ";\n"
         << "    }\n"
            // Streamed as it arrives (no temporary file) to an upstream that counts it.
            "    location = /ui/doceditor_upload_attachment {\n"
            "      proxy_request_buffering off;\n"
            "      proxy_http_version 1.1;\n"
            "      proxy_pass http://127.0.0.1:" << m_options.upstreamPort << ";\n"
         << "    }\n"
            "  }\n"
            "}\n";
    return conf.str();
}

bool NginxServer::start(const std::string& nginx, unsigned short port)
{
    if (port == 0)
        return false;
    const fs::path conf = m_options.prefix / "nginx.conf";
    const fs::path errorLog = m_options.prefix / "error.log";
    {
        std::ofstream out(conf.string(), std::ios::trunc);
        out << configuration(port);
    }
    // "-p" sets the prefix with a trailing slash. "-e" sends errors logged before the
    // configuration is read to our own file.
    std::vector<std::string> args{nginx, "-p", m_options.prefix.string() + "/", "-c", conf.string(),
                                  "-e", errorLog.string()};
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(&a[0]);
    argv.push_back(nullptr);
    const std::string output = (m_options.prefix / "nginx.out").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // nginx's standard output is appended to nginx.out, and standard error is duplicated onto it.
    // A start failure is reported with that text.
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    // The path is already absolute (from program()), so posix_spawn is used without a PATH search.
    const int rc = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        m_failure = "cannot run " + nginx;
        return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        // An exit before the port answers is a failure. WNOHANG reaps the child without blocking.
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            m_failure = "nginx stopped at once: " + textOf(errorLog) + textOf(output);
            return false;
        }
        if (accepts(port)) {
            m_pid = pid;
            m_port = port;
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // m_pid is set so that stop() can kill and reap an nginx that started but never listened.
    m_pid = pid;
    stop();
    m_failure = "nginx did not listen within the time-out: " + textOf(errorLog);
    return false;
}

void NginxServer::stop()
{
    if (m_pid <= 0)
        return;
    ::kill(m_pid, SIGTERM);
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + kStopTimeout;
    // waitpid returns 0 while the master runs. After 10 s it is killed with SIGKILL and reaped
    // with a blocking wait.
    while (::waitpid(m_pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The reset makes started() false and makes a second stop(), e.g. from the destructor, a
    // no-op.
    m_pid = -1;
    m_port = 0;
}

std::vector<NginxServer::LoggedRequest> NginxServer::loggedRequests() const
{
    std::vector<LoggedRequest> requests;
    std::istringstream lines(textOf(m_options.prefix / "access.log"));
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        LoggedRequest request;
        std::string received;
        // Lines that do not give all four fields are skipped.
        if (!(fields >> request.uri >> request.status >> request.requestLength >> received))
            continue;
        // nginx writes "-" for requests that were not proxied, such as downloads. These are kept
        // as -1.
        request.upstreamReceived = received == "-" ? -1 : std::atoll(received.c_str());
        requests.push_back(request);
    }
    return requests;
}

} // namespace transferbench
