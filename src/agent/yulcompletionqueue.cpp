/*
 * Holds the loop that handlers are posted to, and writes one error line per throwing handler
 * through the logger copy it carries.
 */
#include "agent/yulcompletionqueue.h"

#include <log4cplus/loggingmacros.h>

namespace yul {

YulCompletionQueue::YulCompletionQueue(boost::asio::io_context& loop)
    : m_logger(log4cplus::Logger::getInstance("YulCompletionQueue")), m_loop(loop)
{
}

void YulCompletionQueue::logHandlerFailure(const log4cplus::Logger& logger, const char* what)
{
    LOG4CPLUS_ERROR_FMT(logger, "Completion handler failed: %s", what);
}

} // namespace yul
