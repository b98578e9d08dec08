#pragma once

#include <sys/types.h>

namespace transferbench {

// A plain-HTTP upstream on a loopback port that reads each request's whole body
// (Content-Length only), throws the bytes away and answers 200 with the count in
// an "X-Received" header, then closes the connection. It runs in a child process
// of its own so that it adds nothing to the memory or the threads of the process
// that plays the agent; make it before that process starts any thread.
class DiscardSink {
public:
    DiscardSink();
    // Ends the child.
    ~DiscardSink();

    DiscardSink(const DiscardSink&) = delete;
    DiscardSink& operator=(const DiscardSink&) = delete;

    bool started() const { return m_pid > 0; }
    unsigned short port() const { return m_port; }
    pid_t pid() const { return m_pid; }

private:
    pid_t m_pid = -1;
    unsigned short m_port = 0;
};

} // namespace transferbench
