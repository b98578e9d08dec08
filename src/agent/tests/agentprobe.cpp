// A stand-in agent program for the tests of the named mutex and the watchdog.
// Its arguments:
//   try <name>                 exit 0 when it took the mutex, 1 when someone holds it
//   hold <name> <ready file>   takes the mutex, writes the ready file, holds it for 60 s
//   sleep                      runs for 60 s without touching any mutex
//   --instance ...             the watchdog's child: appends its arguments as one line
//                              to the file $TANDREL_PROBE_RUNS, then ends the way the
//                              n-th (n = that line count) comma-separated word of
//                              $TANDREL_PROBE_ENDINGS says: "crash" or an exit code
//                              (0 when there is no such word)
#include "agent/namedmutex.h"

#include <boost/filesystem/fstream.hpp>
#include <boost/nowide/args.hpp>
#include <boost/nowide/filesystem.hpp>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string variable(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

int runAsInstance(int argc, char** argv)
{
    const boost::filesystem::path runs(variable("TANDREL_PROBE_RUNS"));
    std::string line = argv[1];
    for (int i = 2; i < argc; ++i)
        line += std::string(" ") + argv[i];
    boost::filesystem::ofstream(runs, std::ios::app) << line << "\n";
    size_t count = 0;
    boost::filesystem::ifstream in(runs);
    for (std::string read; std::getline(in, read);)
        ++count;
    std::vector<std::string> endings;
    std::istringstream words(variable("TANDREL_PROBE_ENDINGS"));
    for (std::string word; std::getline(words, word, ',');)
        endings.push_back(word);
    const std::string ending = count >= 1 && count <= endings.size() ? endings[count - 1] : "0";
    if (ending == "crash") {
        volatile int* volatile nowhere = nullptr;
        *nowhere = 1;
    }
    return std::atoi(ending.c_str());
}

} // namespace

int main(int argc, char** argv)
{
    boost::nowide::args utf8Arguments(argc, argv);
    boost::nowide::nowide_filesystem();
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "try" && argc == 3)
        return yul::NamedMutex().create(argv[2]) ? 0 : 1;
    if (mode == "hold" && argc == 4) {
        yul::NamedMutex mutex;
        if (!mutex.create(argv[2]))
            return 1;
        boost::filesystem::ofstream(boost::filesystem::path(argv[3])) << "held\n";
        std::this_thread::sleep_for(std::chrono::seconds(60));
        return 0;
    }
    if (mode == "sleep") {
        std::this_thread::sleep_for(std::chrono::seconds(60));
        return 0;
    }
    if (mode == "--instance")
        return runAsInstance(argc, argv);
    return 2;
}
