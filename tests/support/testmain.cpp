// The main of every test program: paths convert to and from UTF-8 on every platform
// (boost::filesystem::path is wide on Windows), and the arguments arrive as UTF-8.
#include <boost/nowide/args.hpp>
#include <boost/nowide/filesystem.hpp>
#include <gtest/gtest.h>
#include <log4cplus/initializer.h>

int main(int argc, char** argv)
{
    // log4cplus is set up here and shut down before the program's static objects
    // go, with every appender and thread of its own closed first.
    log4cplus::Initializer logging;
    boost::nowide::args utf8Arguments(argc, argv);
    boost::nowide::nowide_filesystem();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
