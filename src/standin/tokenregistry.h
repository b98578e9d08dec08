#pragma once

#include <log4cplus/logger.h>

#include <chrono>
#include <string>
#include <unordered_map>

namespace yul {
namespace standin {

// Access tokens of the stand-in service. A token is 256 random bits shown as hex,
// issued for one attachment and one user, and valid until it expires. The clock
// is passed in so that expiry is tested without waiting.
class TokenRegistry {
public:
    using Clock = std::chrono::steady_clock;

    struct Grant {
        std::string attachment;
        std::string user;
        Clock::time_point expires;
    };

    TokenRegistry();

    // Empty when no random bytes could be had or too many tokens are live.
    std::string issue(const std::string& attachment, const std::string& user, std::chrono::seconds ttl,
                      Clock::time_point now);
    // False for an unknown or expired token.
    bool find(const std::string& token, Clock::time_point now, Grant& grant) const;

private:
    void dropExpired(Clock::time_point now);

    log4cplus::Logger m_logger;
    std::unordered_map<std::string, Grant> m_grants;
};

} // namespace standin
} // namespace yul
