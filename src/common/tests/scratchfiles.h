#pragma once
// Scratch folders, environment changes and whole-file reads and writes for
// tests and benchmarks of every subsystem.

#include "common/tests/environment.h"
#include "common/tests/scratchfolder.h"

#include <boost/filesystem.hpp>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

namespace yul {
namespace test {

} // namespace test
} // namespace yul
