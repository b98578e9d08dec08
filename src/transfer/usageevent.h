#pragma once

#include <ctime>
#include <string>

namespace yul {

// One usage event reported to the service's statistics endpoint after a save.
class UsageEvent {
public:
    explicit UsageEvent(const std::string& name);

    // The form body the statistics endpoint expects, for the current time. The
    // user id is sent as given (nothing is escaped); an empty one is replaced by
    // anonymousUserId().
    std::string buildPayload(const std::string& userId) const;
    std::string buildPayload(const std::string& userId, std::time_t now) const;

    // SHA-1 of the account name followed by "_", as 40 lower-case hex characters:
    // the same for every report of one user, without naming the user.
    static std::string anonymousUserId();

private:
    std::string m_name;
};

} // namespace yul
