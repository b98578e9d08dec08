#pragma once

#include <log4cplus/appender.h>
#include <log4cplus/logger.h>
#include <log4cplus/loglevel.h>
#include <log4cplus/spi/loggingevent.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

// Collects what one logger logs, at every level, for the life of the object;
// an empty name collects what every logger logs (the root logger). Safe to read
// and to wait on while other threads log.
class LogCapture {
public:
    explicit LogCapture(const std::string& loggerName)
        : m_logger(loggerName.empty() ? log4cplus::Logger::getRoot() : log4cplus::Logger::getInstance(loggerName)),
          m_appender(new Sink(*this))
    {
        m_logger.setLogLevel(log4cplus::TRACE_LOG_LEVEL);
        m_logger.addAppender(m_appender);
    }
    ~LogCapture() { m_logger.removeAppender(m_appender); }

    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    log4cplus::Logger& logger() { return m_logger; }

    // The messages as logged.
    std::vector<std::string> messages() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_messages;
    }
    // "LEVEL message" for each message.
    std::vector<std::string> lines() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lines;
    }
    // A whole message, or a whole "LEVEL message" line, was logged.
    bool contains(const std::string& text) const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return std::find(m_messages.begin(), m_messages.end(), text) != m_messages.end() ||
               std::find(m_lines.begin(), m_lines.end(), text) != m_lines.end();
    }
    // Some line holds `part`.
    bool containsText(const std::string& part) const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return std::any_of(m_lines.begin(), m_lines.end(),
                           [&](const std::string& line) { return line.find(part) != std::string::npos; });
    }
    // "logger LEVEL message" for each message.
    std::vector<std::string> namedLines() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_namedLines;
    }
    // How many "logger LEVEL message" lines hold `part`.
    size_t count(const std::string& part) const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return countLocked(part);
    }
    // Waits until `count` "logger LEVEL message" lines hold `part`.
    bool waitFor(const std::string& part, std::chrono::milliseconds timeout, size_t count = 1)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_logged.wait_for(lock, timeout, [&] { return countLocked(part) >= count; });
    }
    void clear()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_messages.clear();
        m_lines.clear();
        m_namedLines.clear();
    }

private:
    class Sink : public log4cplus::Appender {
    public:
        explicit Sink(LogCapture& owner) : m_owner(owner) {}
        ~Sink() override { destructorImpl(); }
        void close() override {}

    protected:
        void append(const log4cplus::spi::InternalLoggingEvent& event) override
        {
            const std::string line =
                log4cplus::getLogLevelManager().toString(event.getLogLevel()) + " " + event.getMessage();
            {
                std::lock_guard<std::mutex> lock(m_owner.m_mutex);
                m_owner.m_messages.push_back(event.getMessage());
                m_owner.m_lines.push_back(line);
                m_owner.m_namedLines.push_back(event.getLoggerName() + " " + line);
            }
            m_owner.m_logged.notify_all();
        }

    private:
        LogCapture& m_owner;
    };

    size_t countLocked(const std::string& part) const
    {
        return static_cast<size_t>(std::count_if(m_namedLines.begin(), m_namedLines.end(), [&](const std::string& line) {
            return line.find(part) != std::string::npos;
        }));
    }

    log4cplus::Logger m_logger;
    log4cplus::SharedAppenderPtr m_appender;
    mutable std::mutex m_mutex;
    std::condition_variable m_logged;
    std::vector<std::string> m_messages;
    std::vector<std::string> m_lines;
    std::vector<std::string> m_namedLines;
};
