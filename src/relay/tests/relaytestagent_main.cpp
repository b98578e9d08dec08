// A stand-alone agent (or browser) for relay tests that need a peer in another
// process, typically running under another user:
//   relay_test_agent <port> <claimed-session> [<tag> <payload>]
//     registers the claimed session ("own": the session it runs in), optionally
//     sends one envelope, and answers every envelope with "agent:" + payload;
//     ends when the relay closes the connection, or after 3 seconds (or
//     $RELAY_TEST_AGENT_SECONDS);
//   relay_test_agent browser <port> <text>
//     sends the text as a browser page and waits up to 3 seconds for one answer.
// What happens is printed on standard output: "open", "message <text>",
// "closed <code>", "failed <http-status>" or "timeout".
#include "relaytestclient.h"
#include "testsessionlookup.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

int runBrowser(uint16_t port, const std::string& text) {
    relaytest::RelayTestClient page;
    if (!page.connect(port)) {
        std::printf("failed %d\n", page.httpStatus());
        return 1;
    }
    std::printf("open\n");
    page.send(text);
    if (auto reply = page.nextMessage(std::chrono::seconds(3)))
        std::printf("message %s\n", reply->c_str());
    else if (auto code = page.waitClosed(std::chrono::milliseconds(0)))
        std::printf("closed %d\n", *code);
    else
        std::printf("timeout\n");
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "browser")
        return runBrowser(static_cast<uint16_t>(std::atoi(argv[2])), argv[3]);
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
    const std::string claimed = argv[2];
    agent.registerSession(claimed == "own" ? relaytest::ownSession()
                                           : static_cast<uint32_t>(std::strtoul(claimed.c_str(), nullptr, 10)));
    if (argc == 5)
        agent.send(relaytest::RelayTestClient::envelope(static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 10)), argv[4]));
    const char* seconds = std::getenv("RELAY_TEST_AGENT_SECONDS");
    const long lifetime = seconds && std::atol(seconds) > 0 ? std::atol(seconds) : 3;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(lifetime);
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
