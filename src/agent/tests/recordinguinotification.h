#pragma once

#include "agent/iyuluinotification.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

// Records every user notification, from any thread, in call order. Tests that
// wait for a notification made on another thread use waitFor.
class RecordingUiNotification : public yul::IYulUiNotification {
public:
    struct Call {
        std::string op;        // "notification", "openProgress", "range", "progress", "closeProgress", "alert"
        int kind = 0;          // notification or alert kind
        std::string text;      // name, key or alert text
        int64_t a = 0, b = 0;  // range minimum/maximum, progress position
        ALERT_TYPE type = ALERT_WARNING;
        std::string name;      // openProgress: the document name
    };

    void showNotification(int kind, const std::string& name) override { record(make("notification", kind, name)); }
    void openProgress(const std::string& key, int, const std::string& name) override
    {
        Call c = make("openProgress", 0, key);
        c.name = name;
        record(c);
    }
    void setProgressRange(const std::string& key, int64_t minimum, int64_t maximum) override
    {
        record(make("range", 0, key, minimum, maximum));
    }
    void setProgress(const std::string& key, int64_t position) override
    {
        record(make("progress", 0, key, position));
    }
    void closeProgress(const std::string& key) override { record(make("closeProgress", 0, key)); }
    void showAlert(int kind, const std::string& text, ALERT_TYPE type) override
    {
        Call c = make("alert", kind, text);
        c.type = type;
        record(c);
    }

    std::vector<Call> calls()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_calls;
    }
    // Calls of one operation ("alert", "notification", ...).
    std::vector<Call> calls(const std::string& op)
    {
        std::vector<Call> out;
        for (const auto& c : calls())
            if (c.op == op)
                out.push_back(c);
        return out;
    }
    // Waits until at least count calls of op were made, or the time-out passed.
    bool waitFor(const std::string& op, size_t count, std::chrono::milliseconds timeout)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, timeout, [&] {
            size_t n = 0;
            for (const auto& c : m_calls)
                n += c.op == op ? 1 : 0;
            return n >= count;
        });
    }

private:
    static Call make(const char* op, int kind, const std::string& text, int64_t a = 0, int64_t b = 0)
    {
        Call c;
        c.op = op;
        c.kind = kind;
        c.text = text;
        c.a = a;
        c.b = b;
        return c;
    }
    void record(const Call& c)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_calls.push_back(c);
        }
        m_changed.notify_all();
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Call> m_calls;
};
