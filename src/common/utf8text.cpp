#include "utf8text.h"

#include <glib.h>

namespace yul {

namespace {

// GLib treats NUL as the end of text; in our strings it is an ordinary (valid)
// character, so each run between NULs is handled on its own.
template <typename Piece>
void forEachRun(const std::string& text, Piece piece) {
    size_t start = 0;
    while (true) {
        size_t nul = text.find('\0', start);
        size_t end = nul == std::string::npos ? text.size() : nul;
        piece(text.data() + start, end - start, nul != std::string::npos);
        if (nul == std::string::npos)
            return;
        start = nul + 1;
    }
}

} // namespace

std::string Utf8Text::sanitize(const std::string& text) {
    if (isValid(text))
        return text;
    // Each byte that cannot start or continue a valid sequence becomes one U+FFFD.
    std::string out;
    forEachRun(text, [&out](const char* data, size_t size, bool nulFollows) {
        gchar* fixed = g_utf8_make_valid(data, static_cast<gssize>(size));
        out += fixed;
        g_free(fixed);
        if (nulFollows)
            out += '\0';
    });
    return out;
}

bool Utf8Text::isValid(const std::string& text) {
    bool valid = true;
    forEachRun(text, [&valid](const char* data, size_t size, bool) {
        valid = valid && g_utf8_validate_len(data, size, nullptr);
    });
    return valid;
}

} // namespace yul
