#include "standinprocess.h"

#include <boost/filesystem/operations.hpp>
#include <boost/property_tree/json_parser.hpp>
#include <curl/curl.h>

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <regex>
#include <spawn.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace transfertest {

namespace fs = boost::filesystem;
namespace pt = boost::property_tree;

namespace {

std::vector<char*> argvOf(std::vector<std::string>& args)
{
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(&a[0]);
    argv.push_back(nullptr);
    return argv;
}

size_t collect(char* data, size_t size, size_t count, void* out)
{
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

int loopbackSocket(unsigned short port, bool connectTo)
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    const int rc = connectTo ? ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address)
                             : ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    if (rc != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

int runProgram(const std::vector<std::string>& args)
{
    std::vector<std::string> copy = args;
    std::vector<char*> argv = argvOf(copy);
    pid_t pid = -1;
    if (::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

StandinProcess::StandinProcess(const fs::path& program, const fs::path& identity, const fs::path& data)
{
    fs::create_directories(data);
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0)
        return;
    std::vector<std::string> args{program.string(), "--port", "0", "--control-port", "0", "--identity",
                                  identity.string(), "--data", data.string()};
    std::vector<char*> argv = argvOf(args);
    const std::string logFile = (data / "standin.log").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    const int rc = ::posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (rc != 0) {
        m_pid = -1;
        ::close(out[0]);
        return;
    }
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        pollfd p{out[0], POLLIN, 0};
        if (::poll(&p, 1, 200) <= 0)
            continue;
        char buffer[256];
        const ssize_t got = ::read(out[0], buffer, sizeof buffer);
        if (got <= 0)
            break;
        line.append(buffer, static_cast<size_t>(got));
    }
    // The read end stays open until the child ends, so a later write cannot kill it.
    m_outFd = out[0];
    std::smatch match;
    static const std::regex announced(
        R"(tandrel-standin listening https://127\.0\.0\.1:(\d+)/ control http://127\.0\.0\.1:(\d+)/)");
    if (std::regex_search(line, match, announced)) {
        m_port = static_cast<unsigned short>(std::stoi(match[1]));
        m_controlPort = static_cast<unsigned short>(std::stoi(match[2]));
    }
}

StandinProcess::~StandinProcess()
{
    if (m_pid > 0) {
        ::kill(m_pid, SIGTERM);
        int status = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (::waitpid(m_pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                ::kill(m_pid, SIGKILL);
                ::waitpid(m_pid, &status, 0);
                break;
            }
            ::usleep(20000);
        }
    }
    if (m_outFd >= 0)
        ::close(m_outFd);
}

std::string StandinControl::call(const std::string& method, const std::string& path, const std::string& body,
                                 long& status)
{
    status = 0;
    std::string answer;
    CURL* curl = curl_easy_init();
    if (!curl)
        return answer;
    const std::string url = "http://127.0.0.1:" + std::to_string(m_port) + path;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROXY, "");
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
    if (method == "POST") {
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    }
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
    if (curl_easy_perform(curl) == CURLE_OK)
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    return answer;
}

pt::ptree StandinControl::json(const std::string& method, const std::string& path, const pt::ptree& body)
{
    std::ostringstream text;
    if (!body.empty())
        pt::write_json(text, body, false);
    long status = 0;
    std::istringstream answer(call(method, path, text.str(), status));
    pt::ptree tree;
    if (status >= 200 && status < 300) {
        try {
            pt::read_json(answer, tree);
        } catch (const std::exception&) {
            tree.clear();
        }
    }
    return tree;
}

std::string StandinControl::addAttachment(const std::string& name, const std::string& content)
{
    pt::ptree body;
    body.put("name", name);
    body.put("content", content);
    return json("POST", "/control/attachments", body).get<std::string>("id", "");
}

std::string StandinControl::addAttachmentFile(const std::string& name, const fs::path& file)
{
    pt::ptree body;
    body.put("name", name);
    body.put("file", file.string());
    return json("POST", "/control/attachments", body).get<std::string>("id", "");
}

std::string StandinControl::token(const std::string& attachment, const std::string& user, int ttlSeconds)
{
    pt::ptree body;
    body.put("attachment", attachment);
    body.put("user", user);
    body.put("ttlSeconds", std::to_string(ttlSeconds));
    return json("POST", "/control/tokens", body).get<std::string>("token", "");
}

pt::ptree StandinControl::attachment(const std::string& id)
{
    return json("GET", "/control/attachments/" + id, pt::ptree());
}

std::vector<StandinControl::Request> StandinControl::requests()
{
    std::vector<Request> out;
    const pt::ptree tree = json("GET", "/control/requests", pt::ptree());
    if (auto list = tree.get_child_optional("requests")) {
        for (const auto& item : *list) {
            Request r;
            r.endpoint = item.second.get<std::string>("endpoint", "");
            r.attachment = item.second.get<std::string>("attachment", "");
            r.status = std::stoi(item.second.get<std::string>("status", "0"));
            r.length = std::stoll(item.second.get<std::string>("length", "0"));
            out.push_back(r);
        }
    }
    return out;
}

void StandinControl::clearRequests()
{
    long status = 0;
    call("DELETE", "/control/requests", "", status);
}

std::vector<std::string> StandinControl::stats()
{
    std::vector<std::string> out;
    const pt::ptree tree = json("GET", "/control/stats", pt::ptree());
    if (auto list = tree.get_child_optional("events"))
        for (const auto& item : *list)
            out.push_back(item.second.get_value<std::string>());
    return out;
}

bool StandinControl::fault(const std::string& endpoint, int count, const std::string& action, int status,
                           int delayMs, long long length)
{
    pt::ptree body;
    body.put("endpoint", endpoint);
    body.put("count", std::to_string(count));
    body.put("action", action);
    body.put("status", std::to_string(status));
    body.put("delayMs", std::to_string(delayMs));
    if (length != 0)
        body.put("length", std::to_string(length));
    std::ostringstream text;
    pt::write_json(text, body, false);
    long answered = 0;
    call("POST", "/control/faults", text.str(), answered);
    return answered == 200;
}

void StandinControl::clearFaults()
{
    long status = 0;
    call("DELETE", "/control/faults", "", status);
}

TcpGate::TcpGate()
{
    m_listener = loopbackSocket(0, false);
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (m_listener >= 0 && ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        m_port = ntohs(address.sin_port);
}

TcpGate::~TcpGate()
{
    m_stopping = true;
    if (m_thread.joinable())
        m_thread.join();
    for (auto& pipe : m_pipes)
        pipe.join();
    if (m_listener >= 0)
        ::close(m_listener);
}

void TcpGate::open(unsigned short target)
{
    ::listen(m_listener, 16);
    m_thread = std::thread([this, target] { acceptLoop(target); });
}

void TcpGate::acceptLoop(unsigned short target)
{
    while (!m_stopping) {
        pollfd p{m_listener, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0)
            continue;
        const int client = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            continue;
        const int server = loopbackSocket(target, true);
        if (server < 0) {
            ::close(client);
            continue;
        }
        m_pipes.emplace_back([this, client, server] {
            char buffer[65536];
            pollfd ends[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
            while (!m_stopping) {
                if (::poll(ends, 2, 100) <= 0)
                    continue;
                bool closed = false;
                for (int i = 0; i < 2 && !closed; ++i) {
                    if (!(ends[i].revents & (POLLIN | POLLHUP | POLLERR)))
                        continue;
                    const ssize_t got = ::read(ends[i].fd, buffer, sizeof buffer);
                    closed = got <= 0 || ::send(ends[1 - i].fd, buffer, static_cast<size_t>(got), MSG_NOSIGNAL) != got;
                }
                if (closed)
                    break;
            }
            ::close(client);
            ::close(server);
        });
    }
}

} // namespace transfertest
