// The main of every test program: paths convert to and from UTF-8 on every platform
// (boost::filesystem::path is wide on Windows), and the arguments arrive as UTF-8.
#include <boost/nowide/args.hpp>
#include <boost/nowide/filesystem.hpp>
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    boost::nowide::args utf8Arguments(argc, argv);
    boost::nowide::nowide_filesystem();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
