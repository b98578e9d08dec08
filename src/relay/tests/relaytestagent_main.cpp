// A stand-alone agent for relay tests that need an agent in another process,
// typically running under another user:
//   relay_test_agent <port> <claimed-session> [<tag> <payload>]
// Registers the claimed session, optionally sends one envelope, answers every
// envelope with "agent:" + payload, and prints what happens on standard output:
// "open", "message <text>", "closed <code>" or "failed <http-status>".
// Ends when the relay closes the connection, or after 3 seconds.
#include "relaytestclient.h"

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    if (argc != 3 && argc != 5) {
        std::fprintf(stderr, "usage: %s <port> <claimed-session> [<tag> <payload>]\n", argv[0]);
        return 2;
    }
    relaytest::ClientOptions options;
    options.origin = std::string("agent.tandrel.example");
    relaytest::RelayTestClient agent(options);
    agent.setAutoReply([](const std::string& payload) { return "agent:" + payload; });
    if (!agent.connect(static_cast<uint16_t>(std::atoi(argv[1])))) {
        std::printf("failed %d\n", agent.httpStatus());
        return 1;
    }
    std::printf("open\n");
    std::fflush(stdout);
    agent.registerSession(static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10)));
    if (argc == 5)
        agent.send(relaytest::RelayTestClient::envelope(static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 10)), argv[4]));
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (std::chrono::steady_clock::now() < deadline) {
        if (auto code = agent.waitClosed(std::chrono::milliseconds(50))) {
            std::printf("closed %d\n", *code);
            return 0;
        }
        while (auto text = agent.nextMessage(std::chrono::milliseconds(0)))
            std::printf("message %s\n", text->c_str());
        std::fflush(stdout);
    }
    std::printf("timeout\n");
    return 0;
}
