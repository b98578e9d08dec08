/*
 * Gives service tests two doubles. LogRecorder attaches an appender to the log4cplus root logger
 * for its own lifetime and keeps each event as a "LEVEL message" line. FakePlatform implements the
 * platform interface from public answer fields, appending each call to calls and each reported
 * status to statuses. Its runDispatcher calls ServiceMain synchronously on the caller's thread,
 * and only afterwards feeds controlsToSend to whatever handler registerControlHandler stored, so a
 * test can script a start and a stop without threads.
 */
#pragma once
// Test doubles shared by the service tests: a log recorder and a scripted service manager.

#include "relay/yulwinserviceplatform.h"

#include <log4cplus/appender.h>
#include <log4cplus/logger.h>
#include <log4cplus/loglevel.h>
#include <log4cplus/spi/loggingevent.h>

#include <algorithm>
#include <deque>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace yultest {

// Records every event logged while it is attached to the root logger.
class LogRecorder {
public:
    LogRecorder() : m_appender(new Appender) {
        log4cplus::Logger root = log4cplus::Logger::getRoot();
        // The root level is lowered to TRACE so that every event reaches the recorder, whatever
        // level earlier configuration set; the destructor does not restore it.
        root.setLogLevel(log4cplus::TRACE_LOG_LEVEL);
        // log4cplus appenders carry their own reference count, so wrapping the object that
        // m_appender already holds shares one count, and the appender stays alive while the root
        // logger also holds it.
        root.addAppender(log4cplus::SharedAppenderPtr(m_appender.get()));
    }
    // Removal matches by the appender object, so wrapping the same pointer again detaches exactly
    // this recorder's appender.
    ~LogRecorder() { log4cplus::Logger::getRoot().removeAppender(log4cplus::SharedAppenderPtr(m_appender.get())); }

    // "LEVEL message" lines logged so far.
    std::vector<std::string> lines() const {
        // Returns a copy taken under the appender's lock, so callers can inspect it while other
        // threads still log.
        std::lock_guard<std::mutex> lock(m_appender->mutex);
        return m_appender->lines;
    }
    bool contains(const std::string& line) const {
        auto all = lines();
        return std::find(all.begin(), all.end(), line) != all.end();
    }

private:
    struct Appender : log4cplus::Appender {
        // destructorImpl is called from the most derived destructor, so closing runs while this
        // struct's members still exist.
        ~Appender() override { destructorImpl(); }
        void close() override {}
        // May run on any logging thread, hence the mutex shared with lines().
        void append(const log4cplus::spi::InternalLoggingEvent& event) override {
            std::lock_guard<std::mutex> lock(mutex);
            lines.push_back(log4cplus::getLogLevelManager().toString(event.getLogLevel()) + " " + event.getMessage());
        }
        mutable std::mutex mutex;
        std::vector<std::string> lines;
    };
    log4cplus::helpers::SharedObjectPtr<Appender> m_appender;
};

// A service manager and dispatcher that answers from a script and records calls.
class FakePlatform : public yul::IYulWinServicePlatform {
public:
    // Answers.
    uint32_t moduleError = 0, managerError = 0, createError = 0, openError = 0, stopError = 0, deleteError = 0;
    uint32_t dispatcherError = 0, registerError = 0;
    std::deque<uint32_t> queriedStates; // answers of queryState; empty: the query fails
    std::vector<uint32_t> controlsToSend; // sent after ServiceMain returns

    // Record.
    std::vector<std::string> calls;
    std::vector<yul::ServiceStatus> statuses;
    yul::ServiceConfig created;
    unsigned slept = 0;

    uint32_t moduleFileName(std::string& path) override {
        calls.push_back("moduleFileName");
        path = "/opt/tandrel/bin/TandrelDocumentEditorService";
        return moduleError;
    }
    uint32_t openManager() override { return record("openManager", managerError); }
    uint32_t createService(const yul::ServiceConfig& config) override {
        created = config;
        return record("createService", createError);
    }
    uint32_t openService(const std::string& name) override { return record("openService " + name, openError); }
    uint32_t controlStop(const std::string& name) override { return record("controlStop " + name, stopError); }
    // Each successful query consumes the front answer; once the deque is empty, every later query
    // fails, which ends uninstall's polling loop.
    bool queryState(const std::string& name, uint32_t& state) override {
        calls.push_back("queryState " + name);
        if (queriedStates.empty())
            return false;
        state = queriedStates.front();
        queriedStates.pop_front();
        return true;
    }
    uint32_t deleteService(const std::string& name) override { return record("deleteService " + name, deleteError); }
    void sleepMilliseconds(unsigned milliseconds) override { slept += milliseconds; }

    // ServiceMain runs on the calling thread and returns before any control is delivered; controls
    // are skipped entirely when no handler was stored, for instance when registerError is set.
    uint32_t runDispatcher(const std::string& name, yul::ServiceMainFunction serviceMain) override {
        calls.push_back("runDispatcher " + name);
        if (dispatcherError)
            return dispatcherError;
        std::string argument = name;
        // The argv entry points into a local copy of name, valid only while serviceMain runs.
        char* argv[] = {&argument[0], nullptr};
        serviceMain(1, argv);
        for (uint32_t control : controlsToSend)
            if (handler)
                handler(control);
        return 0;
    }
    uint32_t registerControlHandler(const std::string& name, yul::ServiceControlHandler h) override {
        calls.push_back("registerControlHandler " + name);
        if (registerError)
            return registerError;
        handler = h;
        return 0;
    }
    uint32_t setStatus(const yul::ServiceStatus& status) override {
        statuses.push_back(status);
        return 0;
    }

    // Only the state sequence, e.g. START_PENDING, RUNNING, STOP_PENDING, STOPPED for a scripted
    // start followed by a STOP control.
    std::vector<uint32_t> states() const {
        std::vector<uint32_t> out;
        for (const auto& s : statuses)
            out.push_back(s.currentState);
        return out;
    }

    // Public so tests can invoke the handler directly; set only by a successful
    // registerControlHandler.
    yul::ServiceControlHandler handler = nullptr;

private:
    uint32_t record(const std::string& call, uint32_t error) {
        calls.push_back(call);
        return error;
    }
};

} // namespace yultest
