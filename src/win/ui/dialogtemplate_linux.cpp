/*
 * Keeps the Linux dialog templates in one process-wide map keyed by id, behind a single mutex. add
 * keeps the first template for each id, and find copies a template out, so callers never hold a
 * reference into the map.
 */
#include "win/ui/dialogtemplate.h"

#include <map>

namespace win {
namespace ui {

namespace {

std::mutex g_mutex;

std::map<uint16_t, DialogTemplate>& templates() {
    static std::map<uint16_t, DialogTemplate> all;
    return all;
}

} // namespace

bool DialogTemplates::add(const DialogTemplate& dialogTemplate) {
    std::lock_guard<std::mutex> lock(g_mutex);
    // emplace never replaces an existing entry, so .second is false for a duplicate id and the
    // stored template stays unchanged.
    return templates().emplace(dialogTemplate.id, dialogTemplate).second;
}

bool DialogTemplates::find(uint16_t id, DialogTemplate& out) {
    std::lock_guard<std::mutex> lock(g_mutex);
    auto it = templates().find(id);
    if (it == templates().end())
        return false;
    out = it->second;
    return true;
}

} // namespace ui
} // namespace win
