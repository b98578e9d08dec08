/*
 * Makes the lock holder at construction, tries the named instance mutex on each isFirstInstance
 * call, and logs before dropping the holder and its mutex.
 */
#include "agent/yulappinstance.h"

#include <log4cplus/loggingmacros.h>

namespace yul {

YulAppInstance::YulAppInstance()
    : m_logger(log4cplus::Logger::getInstance(LOG4CPLUS_TEXT("YulAppInstance"))), m_lock(new Lock(this))
{
}

YulAppInstance::~YulAppInstance()
{
    LOG4CPLUS_DEBUG(m_logger, LOG4CPLUS_TEXT("~YulAppInstance"));
    m_lock.reset();
}

bool YulAppInstance::isFirstInstance()
{
    return m_lock->mutex.create(kMutexName);
}

} // namespace yul
