#pragma once

#include <boost/dll/runtime_symbol_info.hpp>
#include <boost/filesystem/path.hpp>

namespace win {
namespace test {

// The test child program, built beside the test program.
inline boost::filesystem::path testChildProgram() {
    const boost::filesystem::path self = boost::dll::program_location();
    return self.parent_path() / ("win_test_child" + self.extension().string());
}

} // namespace test
} // namespace win
