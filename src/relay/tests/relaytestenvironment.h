#pragma once

#include "testsessionlookup.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace relaytest {

// The relay's TLS identity for the whole test program (relay-chain.pem,
// relay.key and relay.pass in this folder), in use from the start.
const std::string& identityDir();

// Points the relay's settings (the Deployment values) at other values, until
// the next call; an empty map restores the test identity's settings.
void useSettings(const std::map<std::string, std::string>& values);

// Lets every user of the machine read the file.
void openToOthers(const std::string& path);

// The session lookup the relay tests run with (see testSessionLookup).
inline std::shared_ptr<yul::IpcSessionLookup> sessionLookup() { return testSessionLookup(); }

// Every log line of the program ("<logger> <LEVEL> <message>") from the last
// clearLog on. The root logger is at TRACE.
void clearLog();
std::vector<std::string> logLines();
bool logContains(const std::string& text);
size_t countLog(const std::string& text);
// Waits until at least `count` lines containing the text were logged. The
// default wait is long enough for a loaded machine (and wine) to get there.
bool waitForLog(const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(20),
                size_t count = 1);

} // namespace relaytest
