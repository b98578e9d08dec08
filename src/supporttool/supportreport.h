#pragma once

#include "supporttool/idumpedinfo.h"

#include <string>

namespace yul {

// The collectors of the tool, in report order: product, system, event logs.
DumpedInfoList makeCollectors();

// Runs collect on each collector in order.
void collectAll(const DumpedInfoList& collectors);

// The dialog's report: per collector its title, ":", a line of 64 hyphens, its
// section and an empty line, all with CR LF line breaks.
std::string buildReport(const DumpedInfoList& collectors);

} // namespace yul
