#pragma once

#include <cstddef>
#include <string>

namespace yul {

// Reads a small file from outside (a certificate, a setting) whole, refusing
// one larger than the reader's limit instead of reading it all into memory.
class BoundedFile {
public:
    enum class Result { Read, CannotOpen, CannotRead, TooLarge };

    // `name` is UTF-8 on every system. On success `text` holds the whole file.
    static Result read(const std::string& name, std::size_t limit, std::string& text);
};

} // namespace yul
