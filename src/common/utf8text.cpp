#include "utf8text.h"

#include <glib.h>

namespace yul {

std::string Utf8Text::sanitize(const std::string& text) {
    if (isValid(text))
        return text;
    // GLib replaces each maximal invalid subsequence, as the Unicode standard
    // recommends. It stops at an embedded NUL, so NULs (valid UTF-8) are kept by hand.
    std::string out;
    size_t start = 0;
    while (true) {
        size_t nul = text.find('\0', start);
        std::string piece = text.substr(start, nul == std::string::npos ? std::string::npos : nul - start);
        gchar* fixed = g_utf8_make_valid(piece.data(), static_cast<gssize>(piece.size()));
        out += fixed;
        g_free(fixed);
        if (nul == std::string::npos)
            break;
        out += '\0';
        start = nul + 1;
    }
    return out;
}

bool Utf8Text::isValid(const std::string& text) {
    return g_utf8_validate_len(text.data(), text.size(), nullptr);
}

} // namespace yul
