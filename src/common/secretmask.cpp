#include "common/secretmask.h"

#include "common/wirejson.h"

#include <exception>

namespace yul {

namespace {

const char* const kHidden = "***";
const char* const kTokenName = "authToken";

std::string placeholder(size_t bytes) {
    return "<unparsable message, " + std::to_string(bytes) + " bytes>";
}

// A text value that is itself a JSON message (an envelope's payload).
bool looksLikeJson(const std::string& text) {
    size_t first = text.find_first_not_of(" \t\r\n");
    return first != std::string::npos && (text[first] == '{' || text[first] == '[');
}

std::string maskText(const std::string& text, bool* parsed, bool* hidden);

// Hides every token in the tree; true when there was one.
bool hideTokens(WireJson::Tree& tree) {
    bool hid = false;
    for (auto& member : tree) {
        if (member.first == kTokenName) {
            member.second = WireJson::Tree(kHidden);
            hid = true;
        } else if (!member.second.empty()) {
            hid = hideTokens(member.second) || hid;
        } else if (looksLikeJson(member.second.data()) ||
                   member.second.data().find(kTokenName) != std::string::npos) {
            // A message inside a message: read and masked on its own, whatever
            // escapes spell its member names, and kept as it came when it holds
            // no token; text that names a token but cannot be read is not shown.
            const std::string& inner = member.second.data();
            bool parsed = false;
            bool innerHid = false;
            std::string masked = looksLikeJson(inner) ? maskText(inner, &parsed, &innerHid) : std::string();
            if (parsed && !innerHid)
                continue;
            if (!parsed && inner.find(kTokenName) == std::string::npos)
                continue;
            member.second.data() = parsed ? masked : placeholder(inner.size());
            hid = true;
        }
    }
    return hid;
}

std::string maskText(const std::string& text, bool* parsed, bool* hidden) {
    *parsed = false;
    *hidden = false;
    WireJson::Tree tree;
    if (!WireJson::read(text, tree))
        return placeholder(text.size());
    try {
        *hidden = hideTokens(tree);
        std::string shown = WireJson::write(tree);
        if (!shown.empty() && shown.back() == '\n')
            shown.pop_back();
        *parsed = true;
        return shown;
    } catch (const std::exception&) {
        return placeholder(text.size());
    }
}

} // namespace

std::string SecretMask::forLog(const std::string& jsonText) {
    bool parsed = false;
    bool hidden = false;
    return maskText(jsonText, &parsed, &hidden);
}

} // namespace yul
