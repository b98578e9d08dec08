/*
 * Linux openToOthers: mode 0644 lets every other user read the file.
 */
#include "relaytestenvironment.h"

#include <sys/stat.h>

namespace relaytest {

void openToOthers(const std::string& path) { ::chmod(path.c_str(), 0644); }

} // namespace relaytest
