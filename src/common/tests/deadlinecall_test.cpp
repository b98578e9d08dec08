/*
 * Tests callWithDeadline: an answer ready before the deadline is returned. An answer that comes
 * after the deadline is dropped but still freed, and a deleter that fulfils a promise tells the
 * test so.
 */
#include "common/deadlinecall.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>

using std::chrono::steady_clock;

namespace {

// Tells when the answer it belongs to is freed.
struct SignalOnFree {
    std::shared_ptr<std::promise<void>> freed;
    void operator()(int* value) const {
        delete value;
        freed->set_value();
    }
};
typedef std::unique_ptr<int, SignalOnFree> Answer;

TEST(CallWithDeadlineTest, AnswerInTimeElseNoneAndTheLateAnswerIsFreedByItsThread) {
    auto quick = yul::callWithDeadline<std::unique_ptr<int>>(steady_clock::now() + std::chrono::seconds(30),
                                                             [] { return std::make_unique<int>(7); });
    ASSERT_TRUE(quick);
    EXPECT_EQ(*quick, 7);

    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    auto freed = std::make_shared<std::promise<void>>();
    std::future<void> freedSignal = freed->get_future();
    // The call stays blocked on released until the 50 ms deadline has passed and the empty result
    // has been checked. Only then is the answer made.
    Answer late = yul::callWithDeadline<Answer>(steady_clock::now() + std::chrono::milliseconds(50), [released, freed] {
        released.wait();
        return Answer(new int(8), SignalOnFree{freed});
    });
    EXPECT_FALSE(late);
    release.set_value();
    // The deleter's signal turning ready shows that the late answer was deleted, not leaked.
    EXPECT_EQ(freedSignal.wait_for(std::chrono::seconds(30)), std::future_status::ready);
}

} // namespace
