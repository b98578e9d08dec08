#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/shared_ptr.hpp>
#include <log4cplus/logger.h>

#include <exception>
#include <tuple>
#include <utility>

namespace yul {

// Queues completion handlers on the controller's event loop.
//
// post() never runs the handler on the caller's thread: it binds the handler
// with a copy of the shared document reference (so the document stays alive
// until the handler has run) and any further arguments, posts it and returns.
// Handlers therefore run one at a time on the thread that runs the loop, in the
// order in which they were posted. A handler that has not begun when the loop
// is stopped does not run, also where the loop itself would still run what was
// queued before the stop (Boost.Asio on a Windows completion port). An
// exception leaving a handler is logged and does not stop the loop. Safe to
// call from any thread.
class YulCompletionQueue {
public:
    explicit YulCompletionQueue(boost::asio::io_context& loop);

    template <typename Doc, typename Handler, typename... Args>
    void post(Handler handler, const boost::shared_ptr<Doc>& doc, Args... args)
    {
        boost::asio::post(m_loop, [&loop = m_loop, logger = m_logger, handler = std::move(handler), doc,
                                   args = std::make_tuple(std::move(args)...)]() mutable {
            if (loop.stopped())
                return;
            try {
                std::apply([&](auto&... a) { handler(doc, a...); }, args);
            } catch (const std::exception& e) {
                logHandlerFailure(logger, e.what());
            } catch (...) {
                logHandlerFailure(logger, "unknown exception");
            }
        });
    }

    boost::asio::io_context& loop() { return m_loop; }

private:
    static void logHandlerFailure(const log4cplus::Logger& logger, const char* what);

    log4cplus::Logger m_logger;
    boost::asio::io_context& m_loop;
};

} // namespace yul
