/*
 * Keeps issued access tokens in memory, each mapped to the attachment, user and expiry it was
 * issued for. issue drops expired grants before counting, so only live tokens count toward
 * kMaxTokens; find never drops anything, so an expired grant stays in the map until the next
 * issue.
 */
#include "standin/tokenregistry.h"

#include "standin/hextext.h"
#include "standin/standinlimits.h"

#include <log4cplus/loggingmacros.h>
#include <openssl/rand.h>

namespace yul {
namespace standin {

namespace {
constexpr int kTokenBytes = 32;
}

TokenRegistry::TokenRegistry() : m_logger(log4cplus::Logger::getInstance("TokenRegistry")) {}

std::string TokenRegistry::issue(const std::string& attachment, const std::string& user,
                                 std::chrono::seconds ttl, Clock::time_point now)
{
    dropExpired(now);
    if (m_grants.size() >= kMaxTokens) {
        LOG4CPLUS_WARN_FMT(m_logger, "Refused a token for attachment %s: %zu tokens are live",
                           attachment.c_str(), m_grants.size());
        return std::string();
    }
    unsigned char bytes[kTokenBytes];
    if (RAND_bytes(bytes, sizeof bytes) != 1) {
        LOG4CPLUS_ERROR_FMT(m_logger, "No random bytes for a token of attachment %s", attachment.c_str());
        return std::string();
    }
    // The 32 random bytes become a 64-character hex token.
    std::string token = hexText(bytes, sizeof bytes);
    m_grants[token] = Grant{attachment, user, now + ttl};
    // The token itself never reaches the log.
    LOG4CPLUS_DEBUG_FMT(m_logger, "Issued a token for attachment %s, user %s, valid %lld s", attachment.c_str(),
                        user.c_str(), static_cast<long long>(ttl.count()));
    return token;
}

bool TokenRegistry::find(const std::string& token, Clock::time_point now, Grant& grant) const
{
    auto it = m_grants.find(token);
    // A grant ends at its expiry instant: issued at t with a 60 s ttl, it is found at t+59 s but
    // not at t+60 s.
    if (it == m_grants.end() || it->second.expires <= now) {
        return false;
    }
    grant = it->second;
    return true;
}

void TokenRegistry::dropExpired(Clock::time_point now)
{
    for (auto it = m_grants.begin(); it != m_grants.end();) {
        if (it->second.expires <= now) {
            it = m_grants.erase(it);
        } else {
            ++it;
        }
    }
}

} // namespace standin
} // namespace yul
