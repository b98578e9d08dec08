/*
 * Tests the dispatch core shared by windows. MessageHandlers maps message numbers to handlers, and
 * BaseWindow::send picks a handler or falls back to the default procedure. Application installs
 * handlers on its message window that create windows and run posted tasks. Posting and creation
 * from a worker are checked while the UI thread runs app.run(), and quit() ends that run.
 */
#include "win/ui/application.h"
#include "win/ui/basewindow.h"
#include "win/ui/messagehandlers.h"
#include "win/ui/messagewindow.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace win::ui;

namespace {

// A window whose unhandled messages are recorded instead of answered by the system.
class RecordingWindow : public BaseWindow {
public:
    RecordingWindow() : BaseWindow(nullptr) {}
    // Counts calls and records the calling thread, so tests can see where Application ran it.
    // createResult lets a test make creation fail.
    bool create() override {
        ++creates;
        createdOn = std::this_thread::get_id();
        return createResult;
    }
    // Records the unhandled message and answers with -7, which no handler here returns, so a
    // default answer can be told apart.
    MessageResult defaultProc(WindowHandle, uint32_t message, MessageParam, MessageData) override {
        defaults.push_back(message);
        return -7;
    }
    int creates = 0;
    std::thread::id createdOn;
    bool createResult = true;
    std::vector<uint32_t> defaults;

protected:
    // There is no system window to destroy.
    void destroyHandle() override {}
};

// Returns a handler that ignores its arguments and answers with value.
MessageHandler returning(MessageResult value) {
    return [value](BaseWindow*, MessageParam, MessageData) { return value; };
}

} // namespace

TEST(MessageHandlersTest, AddKeepsTheFirstHandlerAndFindCopiesItOut) {
    MessageHandlers handlers;
    EXPECT_TRUE(handlers.add(5, returning(1)));
    // The second handler for message 5 is refused, and the first stays, as find shows by answering
    // 1.
    EXPECT_FALSE(handlers.add(5, returning(2)));

    MessageHandler found;
    ASSERT_TRUE(handlers.find(5, found));
    EXPECT_EQ(1, found(nullptr, 0, 0));
    MessageHandler none;
    // A miss returns false and leaves the empty handler empty.
    EXPECT_FALSE(handlers.find(6, none));
    EXPECT_FALSE(none);
}

TEST(MessageHandlersTest, TakeReplacesTheContentsAndEmptiesTheOther) {
    MessageHandlers mine;
    mine.add(1, returning(10));
    MessageHandlers other;
    other.add(2, returning(20));

    // take discards mine's own handler for 1 rather than merging the two sets.
    mine.take(other);
    MessageHandler h;
    EXPECT_FALSE(mine.find(1, h));  // the old contents are gone
    ASSERT_TRUE(mine.find(2, h));
    EXPECT_EQ(20, h(nullptr, 0, 0));
    EXPECT_TRUE(other.empty());
}

TEST(BaseWindowTest, DispatchesToTheHandlerWithTheRawParametersElseToTheDefault) {
    RecordingWindow window;
    MessageHandlers handlers;
    BaseWindow* seenWindow = nullptr;
    MessageParam seenW = 0;
    MessageData seenL = 0;
    handlers.add(WM_COMMAND, [&](BaseWindow* w, MessageParam wp, MessageData lp) -> MessageResult {
        seenWindow = w;
        seenW = wp;
        seenL = lp;
        return 42;
    });
    window.setHandlers(std::move(handlers));

    // makeCommandParam packs the control id and the notification code into wParam, and the two
    // accessors unpack them. lParam arrives unchanged, even when negative.
    EXPECT_EQ(42, window.send(WM_COMMAND, makeCommandParam(1003, BN_CLICKED), -5));
    EXPECT_EQ(&window, seenWindow);
    EXPECT_EQ(1003, commandControlId(seenW));
    EXPECT_EQ(BN_CLICKED, commandNotification(seenW));
    EXPECT_EQ(-5, seenL);

    // WM_CLOSE has no handler, so send falls back to defaultProc.
    EXPECT_EQ(-7, window.send(WM_CLOSE));
    EXPECT_EQ(std::vector<uint32_t>{WM_CLOSE}, window.defaults);
}

TEST(BaseWindowTest, AHandlerMayChangeTheMapItCameFromAndAThrowingOneYieldsZero) {
    RecordingWindow window;
    MessageHandlers handlers;
    handlers.add(1, [](BaseWindow* w, MessageParam, MessageData) -> MessageResult {
        // Would deadlock if the map's lock were held while handlers run.
        w->handlers().add(2, returning(22));
        return 1;
    });
    handlers.add(3, [](BaseWindow*, MessageParam, MessageData) -> MessageResult { throw std::runtime_error("boom"); });
    window.setHandlers(std::move(handlers));

    // Message 1's handler adds one for message 2 during dispatch, and that handler answers 22 on
    // the next send.
    EXPECT_EQ(1, window.send(1));
    EXPECT_EQ(22, window.send(2));
    // The exception does not leave send, and the answer is 0.
    EXPECT_EQ(0, window.send(3));
}

TEST(ApplicationTest, MessageWindowHandlersCreateWindowsAndRunAndFreeTasks) {
    MessageWindow window;
    window.setHandlers(Application::makeMessageHandlers());
    window.create();

    RecordingWindow target;
    // kCreateWindowMessage calls create() on the BaseWindow in lParam and answers 1 on success or
    // 0 on failure. A null lParam answers 0 without any call, hence two creates.
    EXPECT_EQ(1, window.send(Application::kCreateWindowMessage, 0, reinterpret_cast<MessageData>(&target)));
    target.createResult = false;
    EXPECT_EQ(0, window.send(Application::kCreateWindowMessage, 0, reinterpret_cast<MessageData>(&target)));
    EXPECT_EQ(0, window.send(Application::kCreateWindowMessage, 0, 0));
    EXPECT_EQ(2, target.creates);

    auto held = std::make_shared<int>(0);
    // The task is heap-allocated and handed over by pointer. Its copy of held raises the count to
    // 2.
    auto* task = new Application::Task([held] { ++*held; });
    EXPECT_EQ(2, held.use_count());
    // The handler runs the task and answers 1.
    EXPECT_EQ(1, window.send(Application::kRunTaskMessage, 0, reinterpret_cast<MessageData>(task)));
    EXPECT_EQ(1, *held);
    EXPECT_EQ(1, held.use_count());  // the task was freed after it ran
    // A null task pointer is also answered with 1.
    EXPECT_EQ(1, window.send(Application::kRunTaskMessage, 0, 0));
}

TEST(ApplicationTest, PostedTasksRunOnTheUiThreadInPostingOrder) {
    Application& app = Application::instance();
    const std::thread::id ui = std::this_thread::get_id();
    std::vector<int> order;
    bool allOnUi = true;
    // Every task holds a reference; a task that is freed after it ran lets it go.
    auto held = std::make_shared<int>(0);
    auto record = [&](int i) {
        allOnUi = allOnUi && std::this_thread::get_id() == ui;
        order.push_back(i);
    };

    std::thread worker([&] {
        // All 50 posts are queued before app.run() starts, because the worker is joined first.
        for (int i = 0; i < 50; ++i)
            app.post([&, i, held] {
                record(i);
                // Posted from the loop itself: queued behind the others, never run inline.
                if (i == 0)
                    app.post([&] {
                        // Runs after task 49, so 1000 ends the order, and quit() stops the loop
                        // there.
                        record(1000);
                        app.quit();
                    });
            });
    });
    worker.join();
    app.run();

    std::vector<int> expected;
    for (int i = 0; i < 50; ++i)
        expected.push_back(i);
    expected.push_back(1000);
    EXPECT_EQ(expected, order);
    EXPECT_TRUE(allOnUi);
    // Every task, each of which held a copy of held, has been freed.
    EXPECT_EQ(1, held.use_count());
}

TEST(ApplicationTest, CreateWindowFromAWorkerWaitsAndFromTheUiThreadRunsInline) {
    Application& app = Application::instance();
    const std::thread::id ui = std::this_thread::get_id();
    RecordingWindow fromWorker, fromUi;
    bool workerResult = false, uiResult = false;
    int createsSeenInline = -1;

    std::thread worker([&] {
        // Blocks until the loop on the UI thread has called create(), then returns the result.
        workerResult = app.createWindow(&fromWorker);
        app.post([&] {
            uiResult = app.createWindow(&fromUi);
            createsSeenInline = fromUi.creates;
        });
        // The checks below show that the task posted just before quit() still runs before
        // app.run() returns.
        app.quit();
    });
    app.run();
    worker.join();

    EXPECT_TRUE(workerResult);
    EXPECT_EQ(ui, fromWorker.createdOn);
    EXPECT_TRUE(uiResult);
    // create() had already run once when createWindow returned, so a call from the UI thread runs
    // it inline.
    EXPECT_EQ(1, createsSeenInline);
    EXPECT_EQ(ui, fromUi.createdOn);

    // Once the loop has ended, creating a window from the UI thread still works.
    MessageWindow* messages = createMessageWindow(MessageHandlers());
    ASSERT_NE(nullptr, messages);
    messages->destroy();
}

