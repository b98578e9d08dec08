/*
 * Converts between relay envelope texts and (tag, payload) pairs, and builds the registration
 * text, all through `WireJson`. `read` parses into locals and assigns its outputs only after every
 * field has been read, so the caller's values stay unchanged on failure.
 */
#include "frontend/yulrelayenvelope.h"

#include "common/wirejson.h"

#include <utility>

namespace yul {

bool YulRelayEnvelope::read(const std::string& text, uint32_t& tag, std::string& payload)
{
    WireJson::Tree tree;
    uint32_t readTag = 0;
    std::string readPayload;
    if (!WireJson::read(text, tree) || !WireJson::getUInt(tree, "tag", readTag) ||
        !WireJson::getText(tree, "payload", readPayload))
        return false;
    tag = readTag;
    payload = std::move(readPayload);
    return true;
}

std::string YulRelayEnvelope::write(uint32_t tag, const std::string& payload)
{
    WireJson::Tree tree;
    // The tag is written as a decimal string; `read` accepts it either quoted or bare.
    tree.put("tag", std::to_string(tag));
    tree.put("payload", payload);
    return WireJson::write(tree);
}

std::string YulRelayEnvelope::registration(uint32_t desktopSessionId)
{
    WireJson::Tree tree;
    tree.put("desktopSessionId", std::to_string(desktopSessionId));
    return WireJson::write(tree);
}

} // namespace yul
