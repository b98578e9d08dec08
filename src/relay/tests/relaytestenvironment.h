#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace relaytest {

// A TLS identity made by scripts/make-identity.sh for the whole test program;
// TANDREL_SYSCONF_DIR points at it.
const std::string& identityDir();

// Every log line of the program ("<logger> <LEVEL> <message>") from the last
// clearLog on. The root logger is at TRACE.
void clearLog();
std::vector<std::string> logLines();
bool logContains(const std::string& text);
size_t countLog(const std::string& text);
// Waits until at least `count` lines containing the text were logged.
bool waitForLog(const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(5),
                size_t count = 1);

} // namespace relaytest
