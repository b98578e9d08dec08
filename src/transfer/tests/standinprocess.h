#pragma once

#include <boost/filesystem/path.hpp>
#include <boost/property_tree/ptree.hpp>

#include <atomic>
#include <memory>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

namespace transfertest {

// Runs a program with arguments (no shell) and waits for it; its exit code, or -1.
int runProgram(const std::vector<std::string>& argv);

// The stand-in service as a child process on ephemeral loopback ports.
class StandinProcess {
public:
    StandinProcess(const boost::filesystem::path& program, const boost::filesystem::path& identity,
                   const boost::filesystem::path& data);
    // Stops it with SIGTERM.
    ~StandinProcess();

    // False when it did not announce its ports within the time-out.
    bool started() const { return m_pid > 0 && m_port != 0; }
    unsigned short port() const { return m_port; }
    unsigned short controlPort() const { return m_controlPort; }

private:
    pid_t m_pid = -1;
    int m_outFd = -1;
    unsigned short m_port = 0;
    unsigned short m_controlPort = 0;
};

// The stand-in's control interface (plain HTTP, JSON).
class StandinControl {
public:
    explicit StandinControl(unsigned short controlPort) : m_port(controlPort) {}

    // An attachment with this content; its id.
    std::string addAttachment(const std::string& name, const std::string& content);
    std::string addAttachmentFile(const std::string& name, const boost::filesystem::path& file);
    std::string token(const std::string& attachment, const std::string& user, int ttlSeconds = 600);
    // GET /control/attachments/<id>.
    boost::property_tree::ptree attachment(const std::string& id);
    // The endpoints and statuses seen since the last clear, in arrival order.
    struct Request {
        std::string endpoint, attachment;
        int status = 0;
        long long length = 0;
    };
    std::vector<Request> requests();
    void clearRequests();
    std::vector<std::string> stats();
    // An order for the next `count` requests of `endpoint`; `length` (the length an
    // oversize answer declares) is sent when not 0. False when the order was refused.
    bool fault(const std::string& endpoint, int count, const std::string& action, int status = 500,
               int delayMs = 0, long long length = 0);
    void clearFaults();

    // One request; the answer's body, empty with status 0 on failure.
    std::string call(const std::string& method, const std::string& path, const std::string& body, long& status);

private:
    boost::property_tree::ptree json(const std::string& method, const std::string& path,
                                     const boost::property_tree::ptree& body);

    unsigned short m_port;
};

// A loopback port that refuses connections until `open` makes it forward every
// connection to another port: a service that is down and comes back.
class TcpGate {
public:
    TcpGate();
    ~TcpGate();
    unsigned short port() const { return m_port; }
    void open(unsigned short target);

private:
    void acceptLoop(unsigned short target);

    int m_listener = -1;
    unsigned short m_port = 0;
    std::atomic<bool> m_stopping{false};
    std::thread m_thread;
    std::vector<std::thread> m_pipes;
};

} // namespace transfertest
