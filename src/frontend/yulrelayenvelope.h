#pragma once

#include <cstdint>
#include <string>

namespace yul {

// Texts exchanged with the relay's agent endpoint: the registration message and
// the envelope that carries one front-end message (or reply) and the id of the
// browser connection it belongs to.
class YulRelayEnvelope {
public:
    // False when the text is not JSON, `tag` is missing or not an unsigned 32-bit
    // integer, or `payload` is missing.
    static bool read(const std::string& text, uint32_t& tag, std::string& payload);
    static std::string write(uint32_t tag, const std::string& payload);
    static std::string registration(uint32_t desktopSessionId);
};

} // namespace yul
