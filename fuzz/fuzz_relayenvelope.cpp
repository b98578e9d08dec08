// Relay envelopes as they arrive from the relay: reading, writing back and the
// log form of the message.
#include "common/secretmask.h"
#include "frontend/yulrelayenvelope.h"
#include "tokencheck.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);

    uint32_t tag = 0;
    std::string payload;
    if (yul::YulRelayEnvelope::read(text, tag, payload)) {
        // What we write must read back to the same values.
        uint32_t tag2 = 0;
        std::string payload2;
        const std::string written = yul::YulRelayEnvelope::write(tag, payload);
        if (!yul::YulRelayEnvelope::read(written, tag2, payload2) || tag2 != tag || payload2 != payload)
            abort();
        if (written.empty() || written.back() != '\n')
            abort();
    }
    // The log form never shows a token it was given.
    const std::string logged = yul::SecretMask::forLog(text);
    if (fuzzcheck::logFormShowsAToken(logged))
        abort();
    return 0;
}
