#pragma once

#include <log4cplus/appender.h>
#include <log4cplus/logger.h>
#include <log4cplus/spi/loggingevent.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

// Collects "LEVEL message" lines of one logger for the life of the object.
class LogCapture {
public:
    explicit LogCapture(const std::string& loggerName)
        : m_logger(log4cplus::Logger::getInstance(loggerName)), m_appender(new Sink(*this))
    {
        m_logger.setLogLevel(log4cplus::TRACE_LOG_LEVEL);
        m_logger.addAppender(m_appender);
    }
    ~LogCapture() { m_logger.removeAppender(m_appender); }

    std::vector<std::string> lines() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lines;
    }
    bool contains(const std::string& line) const
    {
        auto all = lines();
        return std::find(all.begin(), all.end(), line) != all.end();
    }
    bool containsText(const std::string& part) const
    {
        for (const auto& l : lines())
            if (l.find(part) != std::string::npos)
                return true;
        return false;
    }
    void clear()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lines.clear();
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
            std::lock_guard<std::mutex> lock(m_owner.m_mutex);
            m_owner.m_lines.push_back(log4cplus::getLogLevelManager().toString(event.getLogLevel()) + " " +
                                      event.getMessage());
        }

    private:
        LogCapture& m_owner;
    };

    log4cplus::Logger m_logger;
    log4cplus::SharedAppenderPtr m_appender;
    mutable std::mutex m_mutex;
    std::vector<std::string> m_lines;
};
