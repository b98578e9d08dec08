/*
 * Maps the service platform onto systemd. Installing writes a unit file and reloads systemd
 * through a spawned systemctl whose output is captured; state queries, stop and delete also go
 * through systemctl. runDispatcher runs ServiceMain on its own thread and polls two pipes: one
 * written by the SIGTERM/SIGINT handler, one written when a handler registers, a status is set or
 * ServiceMain ends. Under m_mutex the loop reads the shared handler, status and end flag, turns a
 * signal into a stop or shutdown control, and ends on a reported STOPPED or a ServiceMain that
 * ended unregistered.
 */
#include "relay/yulwinserviceplatform_linux.h"

#include <boost/filesystem.hpp>
#include <log4cplus/loggingmacros.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Passed to posix_spawnp so that systemctl inherits this process's environment.
extern char** environ;

namespace yul {

namespace fs = boost::filesystem;

namespace {

// Write end of the pipe the signal handler reports SIGTERM and SIGINT on.
volatile int g_signalPipeWrite = -1;

// Runs as a signal handler, so it only writes one byte with write, which is async-signal-safe, and
// restores errno for the interrupted code; on the non-blocking pipe a full buffer just drops the
// byte.
void onStopSignal(int) {
    const int saved = errno;
    const char byte = 's';
    if (g_signalPipeWrite >= 0) {
        ssize_t written = ::write(g_signalPipeWrite, &byte, 1);
        (void)written;
    }
    errno = saved;
}

// e.g. ENOENT gives 3, and an unlisted errno such as 28 gives 0x20010000 | 28 = 0x2001001C.
uint32_t errorFromErrno(int error) {
    switch (error) {
    case EACCES:
    case EPERM:
    case EROFS:
        return kErrorAccessDenied;
    case ENOENT:
    case ENOTDIR:
        return kErrorPathNotFound;
    default:
        return kErrorSystemBase | static_cast<uint32_t>(error);
    }
}

// Resets each descriptor to -1, so calling it again, as the destructor does after restore, closes
// nothing twice.
void closePipe(int (&fds)[2]) {
    for (int& fd : fds) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
}

// Reads until the non-blocking pipe is empty, so bytes from several writes collapse into one
// event.
void drain(int fd, bool& gotData) {
    char buffer[64];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
        gotData = true;
}

// Text for a unit file value: no line breaks, specifiers escaped.
std::string unitValue(const std::string& text) {
    // e.g. "50% a\nb" becomes "50%% a b": a percent sign would start a systemd specifier, and a
    // line break would end the setting.
    std::string out;
    for (char c : text) {
        if (c == '\n' || c == '\r')
            out += ' ';
        else if (c == '%')
            out += "%%";
        else
            out += c;
    }
    return out;
}

// A command-line word for ExecStart: double-quoted, with systemd's escapes.
std::string execWord(const std::string& word) {
    // e.g. a "b" $HOME becomes "a \"b\" $$HOME", so quotes, specifiers and variable expansion stay
    // literal.
    std::string out = "\"";
    for (char c : word) {
        switch (c) {
        case '\\':
        case '"':
            out += '\\';
            out += c;
            break;
        case '%':
            out += "%%";
            break;
        case '$':
            out += "$$";
            break;
        default:
            out += c;
        }
    }
    return out + "\"";
}

std::string unitName(const std::string& name) {
    // A name with any dot is taken as a full unit name; e.g. "net.target" stays, while "relay"
    // becomes "relay.service".
    return name.find('.') == std::string::npos ? name + ".service" : name;
}

std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return std::string();
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

} // namespace

std::shared_ptr<IYulWinServicePlatform> makeWinServicePlatform() {
    return std::make_shared<YulWinServicePlatformLinux>();
}

YulWinServicePlatformLinux::Paths YulWinServicePlatformLinux::defaultPaths() {
    Paths paths;
    const char* unitDir = std::getenv("TANDREL_SYSTEMD_UNIT_DIR");
    // An empty environment variable counts as unset.
    paths.unitDirectory = (unitDir && *unitDir) ? fs::path(unitDir) : fs::path("/etc/systemd/system");
    paths.systemdRunning = "/run/systemd/system";
    paths.systemctl = "systemctl";
    return paths;
}

YulWinServicePlatformLinux::YulWinServicePlatformLinux(Paths paths)
    : m_logger(log4cplus::Logger::getInstance("YulWinServicePlatformLinux")), m_paths(std::move(paths)) {}

YulWinServicePlatformLinux::~YulWinServicePlatformLinux() { closePipe(m_wakePipe); }

// Units are always looked up in the configured directory, even if systemd has the unit elsewhere.
fs::path YulWinServicePlatformLinux::unitPath(const std::string& name) const {
    return m_paths.unitDirectory / unitName(name);
}

std::string YulWinServicePlatformLinux::unitText(const ServiceConfig& config) {
    std::string text = "[Unit]\nDescription=" + unitValue(config.displayName) + "\n";
    for (const std::string& dependency : config.dependencies) {
        // Each dependency yields both Requires and After, so it is pulled in and ordered before
        // this unit.
        text += "Requires=" + unitValue(unitName(dependency)) + "\n";
        text += "After=" + unitValue(unitName(dependency)) + "\n";
    }
    // With Type=notify, systemd treats the start as complete only once setStatus sends READY=1 for
    // RUNNING.
    text += "\n[Service]\nType=notify\nExecStart=" + execWord(config.binaryPath) + "\n";
    // The relay needs no privilege: without an account of its own it runs as its
    // dedicated system user, in a read-only view of the system. It still reads
    // /proc/net and asks the kernel over netlink for socket owners.
    text += "User=" + unitValue(config.account.empty() ? kDefaultAccount : config.account) + "\n";
    text += "NoNewPrivileges=yes\nProtectSystem=strict\nProtectHome=yes\nPrivateTmp=yes\n";
    // Restarted after a crash or a failed start; enough descriptors for every
    // user's connections up to their limits.
    text += "Restart=on-failure\nLimitNOFILE=65536\n";
    text += "\n[Install]\nWantedBy=multi-user.target\n";
    return text;
}

uint32_t YulWinServicePlatformLinux::moduleFileName(std::string& path) {
    boost::system::error_code ec;
    // /proc/self/exe links to the running binary; the error values read_symlink reports here are
    // errno numbers.
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec)
        return errorFromErrno(ec.value());
    path = exe.string();
    return 0;
}

uint32_t YulWinServicePlatformLinux::openManager() {
    boost::system::error_code ec;
    // The directory's presence stands for a running systemd; a stat error also counts as absent.
    if (!fs::is_directory(m_paths.systemdRunning, ec)) {
        LOG4CPLUS_DEBUG_FMT(m_logger, "systemd is not running (%s missing)", m_paths.systemdRunning.string().c_str());
        return kErrorNoServiceManager;
    }
    return 0;
}

uint32_t YulWinServicePlatformLinux::createService(const ServiceConfig& config) {
    const fs::path path = unitPath(config.name);
    // O_EXCL makes an existing unit file an error, reported as kErrorServiceExists instead of
    // overwriting it.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
        return errno == EEXIST ? kErrorServiceExists : errorFromErrno(errno);
    if (!config.password.empty())
        LOG4CPLUS_WARN(m_logger, "Service passwords have no meaning for systemd; ignored");
    const std::string text = unitText(config);
    size_t done = 0;
    int writeError = 0;
    // Loops over short writes and retries on EINTR.
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            writeError = errno;
            break;
        }
        done += static_cast<size_t>(n);
    }
    // A close failure counts only when the writes succeeded, so the first error is the one
    // reported.
    if (::close(fd) != 0 && !writeError)
        writeError = errno;
    if (writeError) {
        ::unlink(path.c_str());
        return errorFromErrno(writeError);
    }
    int status = systemctl({"daemon-reload"});
    // Only SERVICE_AUTO_START enables the unit; a demand start installs it without enabling.
    if (status == 0 && config.startType == SERVICE_AUTO_START)
        status = systemctl({"enable", unitName(config.name)});
    // Any systemctl failure, including -1 when it cannot be run, removes the unit and reloads
    // again so systemd forgets it.
    if (status != 0) {
        LOG4CPLUS_ERROR_FMT(m_logger, "systemctl failed with status %d; unit %s withdrawn", status, path.c_str());
        ::unlink(path.c_str());
        systemctl({"daemon-reload"});
        return kErrorManagerCommand;
    }
    LOG4CPLUS_INFO_FMT(m_logger, "Installed unit %s", path.c_str());
    return 0;
}

uint32_t YulWinServicePlatformLinux::openService(const std::string& name) {
    boost::system::error_code ec;
    return fs::exists(unitPath(name), ec) ? 0 : kErrorServiceDoesNotExist;
}

uint32_t YulWinServicePlatformLinux::controlStop(const std::string& name) {
    uint32_t state = SERVICE_STOPPED;
    if (!queryState(name, state))
        return kErrorManagerCommand;
    // Answers follow the Windows meanings; uninstall waits for the stop only when this returns 0.
    if (state == SERVICE_STOPPED)
        return kErrorServiceNotActive;
    if (state == SERVICE_STOP_PENDING)
        return kErrorCannotAcceptControl; // already stopping
    // --no-block returns without waiting for the unit to stop; callers poll queryState.
    return systemctl({"stop", "--no-block", unitName(name)}) == 0 ? 0 : kErrorManagerCommand;
}

bool YulWinServicePlatformLinux::queryState(const std::string& name, uint32_t& state) {
    std::string output;
    // Only a failure to run systemctl is tested, because is-active also exits non-zero for units
    // that are not active; the answer comes from the printed word.
    if (systemctl({"is-active", unitName(name)}, &output) < 0)
        return false;
    const std::string word = trimmed(output);
    if (word == "active" || word == "reloading")
        state = SERVICE_RUNNING;
    else if (word == "activating")
        state = SERVICE_START_PENDING;
    else if (word == "deactivating")
        state = SERVICE_STOP_PENDING;
    else if (word == "inactive" || word == "failed")
        state = SERVICE_STOPPED;
    else
        return false;
    return true;
}

uint32_t YulWinServicePlatformLinux::deleteService(const std::string& name) {
    // A missing unit file fails here, before any reload.
    if (::unlink(unitPath(name).c_str()) != 0)
        return errorFromErrno(errno);
    return systemctl({"daemon-reload"}) == 0 ? 0 : kErrorManagerCommand;
}

void YulWinServicePlatformLinux::sleepMilliseconds(unsigned milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

int YulWinServicePlatformLinux::systemctl(const std::vector<std::string>& arguments, std::string* output) {
    // argv points into words, which must stay alive until the spawn has happened.
    std::vector<std::string> words{m_paths.systemctl};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(&word[0]);
    argv.push_back(nullptr);

    int out[2] = {-1, -1};
    // O_CLOEXEC keeps the pipe out of other children; the dup2 action still gives systemctl its
    // own descriptor as stdout.
    if (::pipe2(out, O_CLOEXEC) != 0) {
        LOG4CPLUS_ERROR_FMT(m_logger, "Cannot run %s: %s", m_paths.systemctl.c_str(), std::strerror(errno));
        return -1;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    // systemctl's error messages go to /dev/null, so they do not mix into this process's output.
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    int rc = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (rc != 0) {
        ::close(out[0]);
        LOG4CPLUS_ERROR_FMT(m_logger, "Cannot run %s: %s", m_paths.systemctl.c_str(), std::strerror(rc));
        return -1;
    }
    std::string text;
    char buffer[512];
    // Reads to end of file, retrying on EINTR; any other error ends reading with what was gathered
    // so far.
    for (;;) {
        ssize_t n = ::read(out[0], buffer, sizeof buffer);
        if (n > 0)
            text.append(buffer, static_cast<size_t>(n));
        else if (n == 0 || errno != EINTR)
            break;
    }
    ::close(out[0]);
    int status = 0;
    // Reaps the child; a wait failure other than EINTR returns -1, like a spawn failure.
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    if (output)
        *output = text;
    // A child killed by a signal becomes 128 plus its number, e.g. 143 for SIGTERM, so only a
    // normal exit with 0 counts as success.
    const int exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    LOG4CPLUS_DEBUG_FMT(m_logger, "systemctl %s: status %d", arguments.empty() ? "" : arguments[0].c_str(),
                        exitStatus);
    return exitStatus;
}

void YulWinServicePlatformLinux::notifySystemd(const char* text) {
    const char* socketPath = std::getenv("NOTIFY_SOCKET");
    // Without NOTIFY_SOCKET, nothing is sent.
    if (!socketPath || !*socketPath)
        return;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const size_t length = std::strlen(socketPath);
    // Only absolute paths or '@' abstract names are accepted, and the path must leave room in
    // sun_path.
    if ((socketPath[0] != '/' && socketPath[0] != '@') || length >= sizeof address.sun_path) {
        LOG4CPLUS_WARN_FMT(m_logger, "Unusable NOTIFY_SOCKET %s", socketPath);
        return;
    }
    std::memcpy(address.sun_path, socketPath, length);
    if (socketPath[0] == '@')
        address.sun_path[0] = '\0'; // abstract name
    // The length counts the name bytes with no terminator; for an abstract name the leading byte
    // is the zero that replaced '@', e.g. "@x" gives the offset plus 2.
    const socklen_t addressLength = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + length);
    int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        LOG4CPLUS_WARN_FMT(m_logger, "Cannot notify systemd: %s", std::strerror(errno));
        return;
    }
    // MSG_NOSIGNAL keeps a failed send from raising SIGPIPE; failures are only logged.
    if (::sendto(fd, text, std::strlen(text), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&address),
                 addressLength) < 0)
        LOG4CPLUS_WARN_FMT(m_logger, "Cannot notify systemd: %s", std::strerror(errno));
    ::close(fd);
}

// Wakes the poll loop in runDispatcher; the byte is dropped when the pipe is closed or full, since
// one pending byte is enough.
void YulWinServicePlatformLinux::wakeDispatcher() {
    if (m_wakePipe[1] >= 0) {
        const char byte = 'w';
        ssize_t written = ::write(m_wakePipe[1], &byte, 1);
        (void)written;
    }
}

uint32_t YulWinServicePlatformLinux::registerControlHandler(const std::string& name, ServiceControlHandler handler) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Registration is refused unless runDispatcher is running for the same name.
        if (!m_dispatching || name != m_dispatchedName)
            return kErrorServiceNotInProcess;
        m_handler = handler;
    }
    // Waking the loop lets a stop signal that arrived before registration be delivered now.
    wakeDispatcher();
    return 0;
}

uint32_t YulWinServicePlatformLinux::setStatus(const ServiceStatus& status) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Read by runDispatcher's loop, which ends once a reported state is STOPPED.
        m_status = status;
        m_statusReported = true;
    }
    if (status.currentState == SERVICE_RUNNING)
        notifySystemd("READY=1");
    else if (status.currentState == SERVICE_STOP_PENDING)
        notifySystemd("STOPPING=1");
    wakeDispatcher();
    return 0;
}

uint32_t YulWinServicePlatformLinux::runDispatcher(const std::string& name, ServiceMainFunction serviceMain) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Only one dispatcher can run per process, because the signal pipe's write end is a single
        // global.
        if (m_dispatching || g_signalPipeWrite >= 0)
            return kErrorControllerConnect;
    }
    int signalPipe[2] = {-1, -1};
    // Both pipes are non-blocking, so drain can empty them and the writers never block.
    if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0 || ::pipe2(m_wakePipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        const uint32_t error = errorFromErrno(errno);
        closePipe(signalPipe);
        closePipe(m_wakePipe);
        return error;
    }
    g_signalPipeWrite = signalPipe[1];

    struct sigaction action{};
    action.sa_handler = &onStopSignal;
    sigemptyset(&action.sa_mask);
    // SA_RESTART lets system calls that the signal interrupts resume where the system allows; an
    // interrupted poll is handled below.
    action.sa_flags = SA_RESTART;
    struct sigaction oldTerm{}, oldInt{};
    if (::sigaction(SIGTERM, &action, &oldTerm) != 0 || ::sigaction(SIGINT, &action, &oldInt) != 0) {
        const uint32_t error = errorFromErrno(errno);
        ::sigaction(SIGTERM, &oldTerm, nullptr);
        g_signalPipeWrite = -1;
        closePipe(signalPipe);
        closePipe(m_wakePipe);
        return error;
    }
    // Puts the old handlers back and clears the global before the pipes close, so the signal
    // handler stops writing, then resets the shared dispatch state.
    auto restore = [&]() {
        ::sigaction(SIGTERM, &oldTerm, nullptr);
        ::sigaction(SIGINT, &oldInt, nullptr);
        g_signalPipeWrite = -1;
        closePipe(signalPipe);
        closePipe(m_wakePipe);
        std::lock_guard<std::mutex> lock(m_mutex);
        m_dispatching = false;
        m_handler = nullptr;
    };

    // Written by the service thread and read by the loop, both under m_mutex.
    bool mainEnded = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_dispatching = true;
        m_dispatchedName = name;
        m_handler = nullptr;
        m_statusReported = false;
        m_status = ServiceStatus();
    }
    std::thread mainThread;
    try {
        // Captures name by value and mainEnded by reference; the thread is joined before mainEnded
        // goes out of scope.
        mainThread = std::thread([this, name, serviceMain, &mainEnded]() {
            std::string argument = name;
            char* argv[] = {&argument[0], nullptr};
            // Exceptions are caught so the thread still sets mainEnded and wakes the loop.
            try {
                serviceMain(1, argv);
            } catch (const std::exception& e) {
                LOG4CPLUS_ERROR_FMT(m_logger, "ServiceMain failed: %s", e.what());
            } catch (...) {
                LOG4CPLUS_ERROR(m_logger, "ServiceMain failed");
            }
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                mainEnded = true;
            }
            wakeDispatcher();
        });
    } catch (const std::system_error& e) {
        LOG4CPLUS_ERROR_FMT(m_logger, "Cannot start the service thread: %s", e.what());
        restore();
        return errorFromErrno(e.code().value());
    }

    // A signal is remembered until it can be delivered, across iterations where no handler is
    // registered yet or the state is still START_PENDING.
    bool stopRequested = false;
    for (;;) {
        pollfd fds[2] = {{signalPipe[0], POLLIN, 0}, {m_wakePipe[0], POLLIN, 0}};
        // EINTR from a signal just runs the checks again.
        if (::poll(fds, 2, -1) < 0 && errno != EINTR)
            break;
        bool gotSignal = false, woken = false;
        drain(signalPipe[0], gotSignal);
        drain(m_wakePipe[0], woken);
        if (gotSignal)
            stopRequested = true;

        ServiceControlHandler handler;
        ServiceStatus status;
        bool reported, ended;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            handler = m_handler;
            status = m_status;
            reported = m_statusReported;
            ended = mainEnded;
        }
        // Ends on a reported STOPPED even if ServiceMain is still running; the join below waits
        // for it.
        if (reported && status.currentState == SERVICE_STOPPED)
            break;
        // ServiceMain returned without registering a handler, so no STOPPED can come.
        if (ended && !handler)
            break;
        // Controls wait until some status other than START_PENDING is reported; clearing the flag
        // makes one signal yield one control.
        if (stopRequested && handler && reported && status.currentState != SERVICE_START_PENDING) {
            stopRequested = false;
            uint32_t control = 0;
            // STOP is preferred and SHUTDOWN is next, e.g. 0x5 gives STOP; when neither is
            // accepted, the signal is dropped.
            if (status.controlsAccepted & SERVICE_ACCEPT_STOP)
                control = SERVICE_CONTROL_STOP;
            else if (status.controlsAccepted & SERVICE_ACCEPT_SHUTDOWN)
                control = SERVICE_CONTROL_SHUTDOWN;
            if (control) {
                LOG4CPLUS_DEBUG_FMT(m_logger, "Stop signal: control %u", control);
                // The handler runs on this thread outside m_mutex, so it may call setStatus, which
                // takes the lock.
                handler(control);
            }
        }
    }
    // Waits for ServiceMain to return even after STOPPED; restore runs only afterwards.
    mainThread.join();
    restore();
    return 0;
}

} // namespace yul
