/*
 * Builds the body of a usage-statistics report: an events array holding one event (UTC timestamp,
 * fixed group, path and value fields, the event name) and a profile holding device, product
 * version and user id, joined into one string.
 */
#include "transfer/usageevent.h"

#include "common/utctime.h"
#include "common/version.h"
#include "common/yulutils.h"
#include "transfer/sha1digest.h"

namespace yul {

namespace {

// Joins key and value as a quoted pair: pair("a", "b") gives "a":"b".
std::string pair(const std::string& key, const std::string& value) { return "\"" + key + "\":\"" + value + "\""; }

} // namespace

UsageEvent::UsageEvent(const std::string& name) : m_name(name) {}

std::string UsageEvent::anonymousUserId() { return Sha1Digest::ofText(userName() + "_"); }

std::string UsageEvent::buildPayload(const std::string& userId) const { return buildPayload(userId, std::time(nullptr)); }

std::string UsageEvent::buildPayload(const std::string& userId, std::time_t now) const {
    const std::tm utc = utcCalendar(now);
    // Zeroed so the buffer is still an empty string if strftime fails.
    char timestamp[32] = {0};
    std::strftime(timestamp, sizeof timestamp, "%Y-%m-%dT%H:%M:%S", &utc);

    std::string osName, osVersion;
    osInfo(osName, osVersion);
    // Keeps a trailing underscore: "Linux" and "6" give "Linux_6_".
    const std::string device = osName + "_" + osVersion + "_";

    std::string payload = "events=[{";
    payload += pair("timestamp", timestamp) + ",";
    payload += pair("group", "group") + ",";
    payload += pair("path", "/DocumentEditor") + ",";
    payload += pair("event", m_name) + ",";
    payload += pair("value", "value");
    payload += "}]";
    payload += "&profile={";
    payload += pair("device", device) + ",";
    payload += pair("version", kProductVersion) + ",";
    payload += pair("userId", userId.empty() ? anonymousUserId() : userId);
    payload += "}";
    return payload;
}

} // namespace yul
