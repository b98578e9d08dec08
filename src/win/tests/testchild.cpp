// A small program the process tests start. Its first argument says what it does:
//   exit <n>           ends with exit code n
//   crash              writes through a null pointer
//   sleep              sleeps for 60 seconds
//   args <file> ...    writes every further argument followed by "|" to the file
#include <boost/filesystem/fstream.hpp>
#include <boost/nowide/args.hpp>
#include <boost/nowide/filesystem.hpp>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

int main(int argc, char** argv) {
    boost::nowide::args utf8Arguments(argc, argv);
    boost::nowide::nowide_filesystem();
    if (argc < 2)
        return 100;
    const std::string mode = argv[1];
    if (mode == "exit" && argc == 3)
        return std::atoi(argv[2]);
    if (mode == "crash") {
        // The compiler cannot know the pointer is null, so this is a real access violation.
        volatile int* volatile nowhere = nullptr;
        *nowhere = 1;
        return 101;
    }
    if (mode == "sleep") {
        std::this_thread::sleep_for(std::chrono::seconds(60));
        return 0;
    }
    if (mode == "args" && argc >= 3) {
        boost::filesystem::ofstream out(boost::filesystem::path(argv[2]), std::ios::binary);
        for (int i = 3; i < argc; ++i)
            out << argv[i] << "|";
        return out ? 0 : 102;
    }
    return 100;
}
