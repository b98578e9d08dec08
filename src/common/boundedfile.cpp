#include "common/boundedfile.h"

#include <boost/nowide/fstream.hpp>

namespace yul {

BoundedFile::Result BoundedFile::read(const std::string& name, std::size_t limit, std::string& text) {
    // A wide name for the system on Windows.
    boost::nowide::ifstream in(name.c_str(), std::ios::binary);
    if (!in)
        return Result::CannotOpen;
    // One byte more than allowed tells a file at the limit from a larger one.
    text.assign(limit + 1, '\0');
    in.read(&text[0], static_cast<std::streamsize>(text.size()));
    if (in.bad())
        return Result::CannotRead;
    text.resize(static_cast<std::size_t>(in.gcount()));
    return text.size() > limit ? Result::TooLarge : Result::Read;
}

} // namespace yul
