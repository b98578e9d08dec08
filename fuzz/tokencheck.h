// The fuzz targets' judge of a log form: it is read as a message and fails
// only when a member named authToken shows anything but the mask. Judging the
// spelling instead would be fooled by a member whose name ends in an escaped
// "authToken (one member, not a token).
#pragma once

#include "common/wirejson.h"

#include <cstddef>
#include <string>

namespace fuzzcheck {

// True when some member named authToken, in the message or in a message
// carried as text inside it, shows anything but the mask.
inline bool showsAToken(const yul::WireJson::Tree& tree, size_t depth = 0)
{
    if (depth > yul::WireJson::kMaxDepth)
        return false;
    for (const auto& member : tree) {
        if (member.first == "authToken" && member.second.data() != "***")
            return true;
        if (!member.second.empty()) {
            if (showsAToken(member.second, depth + 1))
                return true;
            continue;
        }
        yul::WireJson::Tree inner;
        if (yul::WireJson::read(member.second.data(), inner) && showsAToken(inner, depth + 1))
            return true;
    }
    return false;
}

// True when the log form of a message shows a token.
inline bool logFormShowsAToken(const std::string& logged)
{
    yul::WireJson::Tree shown;
    return yul::WireJson::read(logged, shown) && showsAToken(shown);
}

} // namespace fuzzcheck
