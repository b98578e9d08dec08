/*
 * Tests for YulCompletionQueue, which takes a handler, a boost::shared_ptr document and any extra
 * arguments, and later runs the handler with them on the io_context it was built with. Together
 * the tests pin down its contract. Posting never runs the handler inline, and the queued entry
 * keeps the document alive until its handler has run. A handler posted from inside another runs
 * after it and after anything already queued, and completions from several threads run one at a
 * time on the loop thread in each poster's order. Once the loop is stopped nothing more runs, and
 * exceptions thrown by handlers never escape run().
 */
#include "agent/yulcompletionqueue.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/make_shared.hpp>
#include <boost/weak_ptr.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

// Only the name is read, so each handler can show which document it was given.
struct Doc {
    std::string name;
};

using DocPtr = boost::shared_ptr<Doc>;

TEST(YulCompletionQueue, QueuesInsteadOfRunningAndHoldsTheDocument)
{
    boost::asio::io_context loop;
    yul::YulCompletionQueue queue(loop);
    std::vector<std::string> seen;

    DocPtr doc = boost::make_shared<Doc>(Doc{"a.docx"});
    boost::weak_ptr<Doc> watch = doc;
    // The handler gets back the document plus the extra bool; false is passed, so the expected
    // result ends in ":failed".
    queue.post([&](const DocPtr& d, bool ok) { seen.push_back(d->name + (ok ? ":ok" : ":failed")); }, doc, false);
    // Dropping the test's own reference leaves the queued entry as the only owner, which the
    // weak_ptr checks below observe.
    doc.reset();

    EXPECT_TRUE(seen.empty()) << "handler ran on the posting thread";
    EXPECT_FALSE(watch.expired()) << "queued completion must keep the document alive";

    // No work guard holds this loop, so run() returns as soon as the queue is empty.
    loop.run();
    EXPECT_EQ(seen, std::vector<std::string>{"a.docx:failed"});
    EXPECT_TRUE(watch.expired()) << "document must be released once its handler has run";
}

TEST(YulCompletionQueue, CompletionPostedFromAHandlerRunsAfterThatHandlerReturns)
{
    // A launcher may report synchronously while the controller's own handler is running.
    boost::asio::io_context loop;
    yul::YulCompletionQueue queue(loop);
    std::vector<std::string> events;
    DocPtr doc = boost::make_shared<Doc>(Doc{"x"});

    queue.post(
        [&](const DocPtr& d) {
            events.push_back("outer begins");
            queue.post([&](const DocPtr&, bool ok) { events.push_back(ok ? "launched" : "not launched"); }, d, true);
            events.push_back("outer ends");
        },
        doc);
    queue.post([&](const DocPtr&) { events.push_back("second"); }, doc);
    loop.run();

    // "launched" comes last because the inner post queues behind "second", which was already
    // queued before the outer handler ran.
    EXPECT_EQ(events, (std::vector<std::string>{"outer begins", "outer ends", "second", "launched"}));
}

TEST(YulCompletionQueue, WorkerCompletionsRunOneAtATimeOnTheLoopThreadInPostingOrder)
{
    boost::asio::io_context loop;
    yul::YulCompletionQueue queue(loop);
    // The guard keeps run() from returning while the workers are still posting; resetting it after
    // both joins lets the loop drain and exit.
    auto guard = boost::asio::make_work_guard(loop);
    std::thread loopThread([&] { loop.run(); });

    DocPtr doc = boost::make_shared<Doc>(Doc{"shared"});
    std::atomic<int> inFlight{0};
    std::atomic<bool> overlapped{false};
    std::atomic<bool> wrongThread{false};
    std::mutex mutex;
    std::vector<int> order[2];

    const int perWorker = 500;
    auto worker = [&](int w) {
        for (int i = 0; i < perWorker; ++i) {
            queue.post(
                [&, w](const DocPtr&, int seq) {
                    // Every handler decrements before it returns, so a count above 1 can only mean
                    // two handlers overlapped.
                    if (++inFlight != 1)
                        overlapped = true;
                    if (std::this_thread::get_id() != loopThread.get_id())
                        wrongThread = true;
                    {
                        std::lock_guard<std::mutex> lock(mutex);
                        // The mutex guards the vectors only; interleaving across workers is free,
                        // but each worker's values must come back as 0, 1, ..., 499.
                        order[w].push_back(seq);
                    }
                    --inFlight;
                },
                doc, i);
        }
    };
    std::thread w0(worker, 0), w1(worker, 1);
    w0.join();
    w1.join();
    guard.reset();
    loopThread.join();

    EXPECT_FALSE(overlapped);
    EXPECT_FALSE(wrongThread);
    for (auto& seqs : order) {
        ASSERT_EQ(seqs.size(), size_t(perWorker));
        for (int i = 0; i < perWorker; ++i)
            ASSERT_EQ(seqs[i], i) << "completions of one worker ran out of order";
    }
}

TEST(YulCompletionQueue, NothingRunsAfterTheLoopIsStopped)
{
    boost::weak_ptr<Doc> watch;
    bool ran = false;
    {
        boost::asio::io_context loop;
        yul::YulCompletionQueue queue(loop);
        // Stopped before run(), so run() returns at once and the handler posted next never runs.
        loop.stop();
        DocPtr doc = boost::make_shared<Doc>();
        watch = doc;
        queue.post([&](const DocPtr&) { ran = true; }, doc);
        loop.run();
        EXPECT_FALSE(ran);
    }
    EXPECT_FALSE(ran);
    // Destroying the io_context while the handler is still queued must also release the document
    // it holds.
    EXPECT_TRUE(watch.expired()) << "dropping the loop must release queued documents";
}

// Stopping the loop while a handler runs drops what is queued behind it. (A
// Windows loop runs what was queued before the stop unless the queue sees to it.)
TEST(YulCompletionQueue, HandlersQueuedWhenTheLoopIsStoppedDoNotRun)
{
    boost::asio::io_context loop;
    yul::YulCompletionQueue queue(loop);
    DocPtr doc = boost::make_shared<Doc>();
    std::promise<void> running;
    std::promise<void> release;
    std::atomic<bool> behind{false};
    queue.post(
        [&](const DocPtr&) {
            running.set_value();
            release.get_future().wait();
        },
        doc);
    queue.post([&](const DocPtr&) { behind = true; }, doc);
    std::thread thread([&] { loop.run(); });
    running.get_future().wait();
    // The stop arrives while the first handler is blocked, and releasing it afterwards lets that
    // handler return into a stopped loop, so the handler queued behind it must be skipped.
    loop.stop();
    release.set_value();
    thread.join();
    EXPECT_FALSE(behind);
}

TEST(YulCompletionQueue, AThrowingHandlerDoesNotStopTheLoop)
{
    boost::asio::io_context loop;
    yul::YulCompletionQueue queue(loop);
    DocPtr doc = boost::make_shared<Doc>();
    bool after = false;
    queue.post([](const DocPtr&) { throw std::runtime_error("boom"); }, doc);
    queue.post([](const DocPtr&) { throw 42; }, doc);
    queue.post([&](const DocPtr&) { after = true; }, doc);
    // Both a std::exception and a non-standard throw (an int) are absorbed, so the third handler
    // still runs.
    EXPECT_NO_THROW(loop.run());
    EXPECT_TRUE(after);
}

} // namespace
