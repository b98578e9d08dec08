// A second process for the named-mutex tests. Its arguments:
//   try <name>                 exit 0 when it took the mutex, 1 when someone holds it
//   hold <name> <ready file>   takes the mutex, writes the ready file, holds it for 60 s
//   sleep                      runs for 60 s without touching any mutex
#include "agent/namedmutex.h"

#include <boost/filesystem/fstream.hpp>
#include <boost/nowide/args.hpp>
#include <boost/nowide/filesystem.hpp>

#include <chrono>
#include <string>
#include <thread>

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
    return 2;
}
