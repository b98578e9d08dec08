#pragma once

#include <boost/filesystem/path.hpp>
#include <boost/property_tree/ptree.hpp>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace transfertest {

// The stand-in service and the identity script are Linux programs. A Windows
// test program runs them on the Linux host underneath wine (wine's
// __wine_unix_spawnvp), passing the Unix names of the folders it made; outside
// wine they cannot run and the tests that need them fail.

// Runs a Linux program with arguments (no shell) and waits for it; its exit
// code, or -1. Arguments that are paths of this process's file system are
// given as the host names them (hostPath).
int runProgram(const std::vector<std::string>& argv);

// The name of a file or folder of this process as the Linux host knows it: the
// path itself on Linux, the Unix name of a wine path on Windows.
std::string hostPath(const boost::filesystem::path& path);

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
    // Reads the ports from the line the stand-in announces itself with.
    void takePorts(const std::string& line);

    long m_pid = -1;
    int m_outFd = -1;
    boost::filesystem::path m_data;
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
    void accept(unsigned short target);

    boost::asio::io_context m_io;
    boost::asio::ip::tcp::acceptor m_listener;
    unsigned short m_port = 0;
    std::thread m_thread;
};

} // namespace transfertest
