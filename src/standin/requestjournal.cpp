/*
 * Keeps only the newest kMaxJournalEntries records. Adding a record at the cap drops the oldest
 * one from the list, but a session that still holds that record keeps it alive.
 */
#include "standin/requestjournal.h"

#include "standin/standinlimits.h"

namespace yul {
namespace standin {

std::shared_ptr<RequestRecord> RequestJournal::add(const std::string& endpoint)
{
    if (m_records.size() >= kMaxJournalEntries) {
        m_records.pop_front();
    }
    auto record = std::make_shared<RequestRecord>();
    record->endpoint = endpoint;
    m_records.push_back(record);
    return record;
}

} // namespace standin
} // namespace yul
