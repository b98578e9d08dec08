#pragma once

#include <boost/filesystem.hpp>
#include <log4cplus/appender.h>
#include <log4cplus/logger.h>
#include <log4cplus/spi/loggingevent.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace storetest {

namespace fs = boost::filesystem;

// Points XDG_DATA_HOME at a fresh temporary directory for one test.
class TempDataHome {
public:
    TempDataHome() {
        base_ = fs::temp_directory_path() / fs::unique_path("store-test-%%%%-%%%%-%%%%");
        fs::create_directories(base_);
        const char* old = std::getenv("XDG_DATA_HOME");
        hadOld_ = old != nullptr;
        if (old)
            old_ = old;
        ::setenv("XDG_DATA_HOME", base_.c_str(), 1);
    }
    ~TempDataHome() {
        if (hadOld_)
            ::setenv("XDG_DATA_HOME", old_.c_str(), 1);
        else
            ::unsetenv("XDG_DATA_HOME");
        boost::system::error_code ec;
        fs::remove_all(base_, ec);
    }
    const fs::path& base() const { return base_; }
    fs::path agentFolder() const { return base_ / "TandrelDocumentEditor"; }
    fs::path metadataRoot() const { return agentFolder() / "db" / "metadata"; }
    fs::path dataRoot() const { return agentFolder() / "db" / "data"; }

private:
    fs::path base_;
    bool hadOld_ = false;
    std::string old_;
};

inline std::string readFile(const fs::path& file) {
    std::ifstream in(file.string(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void writeFile(const fs::path& file, const std::string& content) {
    std::ofstream out(file.string(), std::ios::binary | std::ios::trunc);
    out << content;
}

inline unsigned modeOf(const fs::path& p) {
    struct stat st{};
    if (::stat(p.c_str(), &st) != 0)
        return 0xFFFFFFFFu;
    return st.st_mode & 07777;
}

inline std::vector<std::string> namesIn(const fs::path& dir) {
    std::vector<std::string> names;
    boost::system::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        names.push_back(it->path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Collects the messages logged through one logger while it lives.
class LogCapture {
public:
    explicit LogCapture(const std::string& loggerName)
        : logger_(log4cplus::Logger::getInstance(loggerName)), appender_(new Sink) {
        logger_.addAppender(appender_);
    }
    ~LogCapture() { logger_.removeAppender(appender_); }

    std::vector<std::string> messages() const { return static_cast<Sink*>(appender_.get())->messages(); }
    bool contains(const std::string& message) const {
        const auto all = messages();
        return std::find(all.begin(), all.end(), message) != all.end();
    }

private:
    class Sink : public log4cplus::Appender {
    public:
        ~Sink() override { destructorImpl(); }
        void close() override {}
        std::vector<std::string> messages() const {
            std::lock_guard<std::mutex> lock(mutex_);
            return messages_;
        }

    protected:
        void append(const log4cplus::spi::InternalLoggingEvent& event) override {
            std::lock_guard<std::mutex> lock(mutex_);
            messages_.push_back(event.getMessage());
        }

    private:
        mutable std::mutex mutex_;
        std::vector<std::string> messages_;
    };

    log4cplus::Logger logger_;
    log4cplus::SharedAppenderPtr appender_;
};

} // namespace storetest
