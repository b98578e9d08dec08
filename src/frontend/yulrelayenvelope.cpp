#include "frontend/yulrelayenvelope.h"

#include "common/wirejson.h"

#include <exception>
#include <utility>

namespace yul {

namespace {

const char* const kHidden = "***";

bool mentionsToken(const std::string& text)
{
    return text.find("authToken") != std::string::npos;
}

// Hides every member named authToken, wherever it is (params.authToken is the
// one the front end sends; duplicates and nested copies are hidden as well).
void hideTokens(WireJson::Tree& tree)
{
    for (auto& member : tree) {
        if (member.first == "authToken")
            member.second = WireJson::Tree(kHidden);
        else
            hideTokens(member.second);
    }
}

std::string withoutLineFeed(std::string text)
{
    if (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text;
}

// The front-end message for the log: tokens hidden; a text that is not JSON but
// mentions a token is hidden as a whole.
std::string maskPayload(const std::string& payload)
{
    if (!mentionsToken(payload))
        return payload;
    WireJson::Tree message;
    if (!WireJson::read(payload, message))
        return kHidden;
    hideTokens(message);
    try {
        return withoutLineFeed(WireJson::write(message));
    } catch (const std::exception&) {
        return kHidden;
    }
}

} // namespace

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

std::string YulRelayEnvelope::maskedForLog(const std::string& text)
{
    if (!mentionsToken(text))
        return text;

    WireJson::Tree envelope;
    if (!WireJson::read(text, envelope))
        return kHidden;

    // A fresh tree, member by member: payloads with their tokens hidden, other
    // members as they came, minus any token.
    WireJson::Tree shown;
    for (const auto& member : envelope) {
        WireJson::Tree copy = member.second;
        if (member.first == "authToken")
            copy = WireJson::Tree(kHidden);
        else if (member.first == "payload" && copy.empty())
            copy = WireJson::Tree(maskPayload(copy.data()));
        else
            hideTokens(copy);
        shown.push_back(std::make_pair(member.first, copy));
    }
    try {
        return withoutLineFeed(WireJson::write(shown));
    } catch (const std::exception&) {
        return kHidden;
    }
}

} // namespace yul
