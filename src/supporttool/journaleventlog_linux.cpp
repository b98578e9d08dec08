/*
 * Implements the event-log interface on Linux by running journalctl once per channel, with its
 * standard output going into the export file. available() only checks that a journal folder
 * exists, and channels() is the fixed relay and user pair. exportArguments() builds the command
 * line, and exportChannel() creates the file, spawns journalctl and waits for it.
 */
#include "journaleventlog_linux.h"

#include <boost/filesystem.hpp>
#include <glib.h>
#include <log4cplus/loggingmacros.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = boost::filesystem;

namespace yul {

std::unique_ptr<IEventLog> systemEventLog() { return std::unique_ptr<IEventLog>(new JournalEventLog()); }

JournalEventLog::JournalEventLog(std::vector<fs::path> journalFolders, fs::path directory)
    : m_logger(log4cplus::Logger::getInstance("JournalEventLog")),
      m_journalFolders(std::move(journalFolders)),
      m_directory(std::move(directory)) {}

bool JournalEventLog::available() {
    boost::system::error_code ec;
    for (const fs::path& folder : m_journalFolders)
        if (fs::is_directory(folder, ec))
            return true;
    return false;
}

std::vector<std::string> JournalEventLog::channels() { return {kRelayChannel, kUserChannel}; }

std::vector<std::string> JournalEventLog::exportArguments(const std::string& channel) const {
    std::vector<std::string> args = {"journalctl", "--no-pager", "--quiet", "-o", "export"};
    if (!m_directory.empty())
        args.push_back("--directory=" + m_directory.string());
    if (channel == kRelayChannel)
        args.push_back(std::string("SYSLOG_IDENTIFIER=") + kRelayChannel);
    else if (channel == kUserChannel)
        args.push_back(m_directory.empty() ? std::string("--user") : "_UID=" + std::to_string(::getuid()));
    else
        return {};
    return args;
}

bool JournalEventLog::exportChannel(const std::string& channel, const fs::path& file) {
    std::vector<std::string> args = exportArguments(channel);
    if (args.empty())
        return false;
    // O_NOFOLLOW refuses to write through a link at the export path; the file is created
    // owner-only and truncated.
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        LOG4CPLUS_WARN_FMT(m_logger, "Cannot create %s", file.string().c_str());
        return false;
    }
    std::vector<char*> argv;
    // argv points into args, so args must stay unchanged until the spawn call has returned.
    for (std::string& arg : args)
        argv.push_back(&arg[0]);
    argv.push_back(nullptr);

    GPid pid = 0;
    GError* error = nullptr;
    bool started = g_spawn_async_with_fds(
        nullptr, argv.data(), nullptr,
        GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDERR_TO_DEV_NULL), nullptr, nullptr,
        &pid, -1, fd, -1, &error);
    ::close(fd);
    if (!started) {
        LOG4CPLUS_WARN_FMT(m_logger, "Cannot run journalctl: %s", error ? error->message : "");
        if (error)
            g_error_free(error);
        return false;
    }
    int status = 0;
    // DO_NOT_REAP_CHILD leaves reaping to this loop, which retries waitpid when a signal
    // interrupts it.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    g_spawn_close_pid(pid);
    // Only a normal exit with status 0 counts; a journalctl killed by a signal fails.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace yul
