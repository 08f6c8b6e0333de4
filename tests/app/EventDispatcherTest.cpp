// labels: thread
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <zorvo/app/Event.h>
#include <zorvo/app/EventDispatcher.h>
#include <zorvo/app/EventListener.h>

using namespace zorvo;

namespace {

// Exposes the protected hooks a derived dispatcher uses.
class TestDispatcher : public EventDispatcher {
public:
    using EventDispatcher::EventDispatcher;
    using EventDispatcher::getEventListenerID;
    using EventDispatcher::setPriorityDirty;
};

// Casts a plain number to the priority enum, so the tests can use values such as -3 or 100 that
// need no enumerator of their own.
EventListener::Priority Prio(int p) { return static_cast<EventListener::Priority>(p); }

// Runs `body` on a worker thread; a body that does not return in time ends the process with a
// failure so a lock-up is reported instead of hanging the run.
void RunWithWatchdog(const std::function<void()>& body) {
    // The task stores an exception thrown by the body in the future, and done.get() below throws
    // it again on the test's own thread.
    std::packaged_task<void()> task(body);
    std::future<void> done = task.get_future();
    std::thread worker(std::move(task));
    if (done.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        std::fprintf(stderr, "watchdog: dispatcher call did not return (deadlock)\n");
        std::fflush(stderr);
        // The worker is still stuck here, so it cannot be joined, and destroying a joinable
        // std::thread calls std::terminate. _Exit ends the process at once, without destructors or
        // exit handlers that could block on the same lock.
        std::_Exit(1);
    }
    // The future becomes ready before the thread itself has ended, so the join is still needed
    // before the worker object is destroyed.
    worker.join();
    done.get();
}

// One scripted step against the dispatcher. A step reads just the fields its kind needs; the
// helpers and table rows fill the others with empty strings, 0 or false.
struct Op {
    enum Kind { Add, AddNoCallback, Remove, RemoveAll, MarkDirty } kind;
    const char* name; // listener name (Add*, Remove)
    const char* id;   // listener id (Add*), id to mark (MarkDirty)
    int priority;     // Add*
    bool stops;       // Add: calls stop() on the event
};

// One row of the table: the steps run in order, then a single event is dispatched and the names of
// the called listeners are compared in call order. The event kind is an int, so that rows can also
// pass 7 and -1. The label becomes part of the test's name, so it must be unique and hold just
// letters, digits and underscores.
struct DispatchCase {
    const char* label;
    std::vector<Op> ops;
    bool enabled;
    int eventKind;
    bool preStopped;
    std::vector<std::string> expectedCalls;
};

class DispatchTable : public ::testing::TestWithParam<DispatchCase> {};

TEST_P(DispatchTable, CallsListenersInOrder) {
    const DispatchCase& c = GetParam();
    TestDispatcher dispatcher;
    dispatcher.SetEnable(c.enabled);
    std::vector<std::string> calls;
    // Keeps each listener by its script name, also after its removal from the dispatcher, so later
    // steps can refer to the same object.
    std::vector<std::pair<std::string, std::shared_ptr<EventListener>>> made;
    // Gives a null pointer for a name that was not added before, which the add step takes as the
    // sign to create the listener.
    auto find = [&](const std::string& name) {
        for (auto& m : made)
            if (m.first == name) return m.second;
        return std::shared_ptr<EventListener>();
    };
    for (const Op& op : c.ops) {
        switch (op.kind) {
        case Op::Add:
        case Op::AddNoCallback: {
            // A name seen before gives the same object again, so adding a, b, a registers one
            // listener twice. The id and priority of the later step are then ignored.
            auto l = find(op.name);
            if (!l) {
                l = std::make_shared<EventListener>(EventListener::CUSTOM, op.id);
                l->setPriority(Prio(op.priority));
                if (op.kind == Op::Add) {
                    std::string name = op.name;
                    bool stops = op.stops;
                    // The name is recorded before the stop, so a listener that stops the event
                    // still appears among the expected calls.
                    l->setCallback([&calls, name, stops](std::shared_ptr<Event> e) {
                        calls.push_back(name);
                        if (stops) e->stop();
                    });
                }
                made.emplace_back(op.name, l);
            }
            // 100 differs from the priorities used in the table, so the check at the end of the
            // test can tell whether the add wrote its argument into the listener.
            dispatcher.addEventListener(l, Prio(100));
            break;
        }
        // In remove_unregistered the second removal passes a live listener that is no longer in
        // any list, and the remaining listeners must be unaffected.
        case Op::Remove: dispatcher.removeEventListener(find(op.name)); break;
        case Op::RemoveAll: dispatcher.removeAllEventListeners(); break;
        case Op::MarkDirty: dispatcher.setPriorityDirty(op.id, true); break;
        }
    }
    auto event = std::make_shared<Event>(static_cast<Event::Type>(c.eventKind));
    // The pre-stopped row still expects the first listener to run and the second not to, so the
    // stop mark takes effect after a callback, not ahead of the first one.
    if (c.preStopped) event->stop();
    dispatcher.dispatchEvent(event);
    EXPECT_EQ(calls, c.expectedCalls);
    // The add's priority argument is never applied.
    for (auto& m : made) EXPECT_NE(m.second->getPriority(), Prio(100));
}

// Defaults suit the common row: a touch listener of priority 0 that lets the event go on.
Op A(const char* n, const char* id = "TOUCH_ID", int prio = 0, bool stops = false) {
    return {Op::Add, n, id, prio, stops};
}
Op R(const char* n) { return {Op::Remove, n, "", 0, false}; }

// Rows cover the enabled switch, stopping, the mapping from event kind to listener id, removal and
// sorting. Removal takes out one registration, the earliest: a, b, a without a leaves b, a.
// Priorities matter only once the id is marked dirty: a=5, b=-3, c=2 then run as b, c, a, lowest
// first, while 5 and 1 without the mark keep the order of adding. A mark on another id does not
// sort this one.
INSTANTIATE_TEST_SUITE_P(
    Dispatcher, DispatchTable,
    ::testing::Values(
        DispatchCase{"disabled", {A("a")}, false, Event::TOUCH, false, {}},
        DispatchCase{
            "order_added", {A("a"), A("b"), A("c")}, true, Event::TOUCH, false, {"a", "b", "c"}},
        DispatchCase{
            "first_stops", {A("a", "TOUCH_ID", 0, true), A("b")}, true, Event::TOUCH, false, {"a"}},
        DispatchCase{"middle_stops",
                     {A("a"), A("b", "TOUCH_ID", 0, true), A("c")},
                     true,
                     Event::TOUCH,
                     false,
                     {"a", "b"}},
        DispatchCase{
            "pre_stopped_reaches_first", {A("a"), A("b")}, true, Event::TOUCH, true, {"a"}},
        DispatchCase{
            "other_kind", {A("a"), A("k", "KEYBOARD_ID")}, true, Event::KEYBOARD, false, {"k"}},
        DispatchCase{"kinds_to_ids",
                     {A("s", "SYS_ID"), A("t"), A("k", "KEYBOARD_ID"), A("c", "CUSTOM_ID")},
                     true,
                     Event::CUSTOM,
                     false,
                     {"c"}},
        DispatchCase{
            "system", {A("s", "SYS_ID"), A("c", "CUSTOM_ID")}, true, Event::SYSTEM, false, {"s"}},
        DispatchCase{
            "kind7_empty_id", {A("t"), A("e", ""), A("c", "CUSTOM_ID")}, true, 7, false, {"e"}},
        DispatchCase{"negative_kind_empty_id", {A("e", "")}, true, -1, false, {"e"}},
        DispatchCase{"no_entry", {A("a")}, true, Event::KEYBOARD, false, {}},
        DispatchCase{"remove_middle",
                     {A("a"), A("b"), A("c"), R("b")},
                     true,
                     Event::TOUCH,
                     false,
                     {"a", "c"}},
        DispatchCase{
            "added_twice", {A("a"), A("b"), A("a")}, true, Event::TOUCH, false, {"a", "b", "a"}},
        DispatchCase{"remove_first_of_twice",
                     {A("a"), A("b"), A("a"), R("a")},
                     true,
                     Event::TOUCH,
                     false,
                     {"b", "a"}},
        DispatchCase{"remove_unregistered",
                     {A("a"), A("x", "SYS_ID"), R("x"), R("x")},
                     true,
                     Event::TOUCH,
                     false,
                     {"a"}},
        DispatchCase{"remove_all",
                     {A("a"), A("b"), {Op::RemoveAll, "", "", 0, false}, A("c")},
                     true,
                     Event::TOUCH,
                     false,
                     {"c"}},
        DispatchCase{"no_callback_skipped",
                     {{Op::AddNoCallback, "n", "TOUCH_ID", 0, false}, A("a")},
                     true,
                     Event::TOUCH,
                     false,
                     {"a"}},
        DispatchCase{"priority_ignored_when_clean",
                     {A("a", "TOUCH_ID", 5), A("b", "TOUCH_ID", 1)},
                     true,
                     Event::TOUCH,
                     false,
                     {"a", "b"}},
        DispatchCase{"priority_sort_when_dirty",
                     {A("a", "TOUCH_ID", 5),
                      A("b", "TOUCH_ID", -3),
                      A("c", "TOUCH_ID", 2),
                      {Op::MarkDirty, "", "TOUCH_ID", 0, false}},
                     true,
                     Event::TOUCH,
                     false,
                     {"b", "c", "a"}},
        DispatchCase{
            "dirty_other_id",
            {A("a", "TOUCH_ID", 5), A("b", "TOUCH_ID", 1), {Op::MarkDirty, "", "SYS_ID", 0, false}},
            true,
            Event::TOUCH,
            false,
            {"a", "b"}}),
    [](const ::testing::TestParamInfo<DispatchCase>& info) {
        // Names each test after its label instead of its index, so a failing row can be found and
        // filtered by name.
        return std::string(info.param.label);
    });

TEST(EventDispatcher, ListenerBasics) {
    EventListener l(EventListener::TOUCH, "TOUCH_ID");
    EXPECT_EQ(l.getPriority(), Prio(0));
    EXPECT_EQ(l.getType(), EventListener::TOUCH);
    EXPECT_EQ(l.getListenerID(), "TOUCH_ID");
    EXPECT_TRUE(l.init());
    Event e(Event::KEYBOARD);
    EXPECT_FALSE(e.isStopped());
    // Stopped before the copy is made, so the copy shows that the stop mark is carried over along
    // with the type.
    e.stop();
    Event copy(e);
    EXPECT_TRUE(copy.isStopped());
    EXPECT_EQ(copy.getType(), Event::KEYBOARD);
}

// hasEventListener reports whether the id has an entry, not whether a listener is left under it.
// Removing the last listener keeps the entry; only removing all listeners drops it in this
// sequence.
TEST(EventDispatcher, IdEntryOutlivesLastListenerUntilRemoveAll) {
    EventDispatcher d;
    auto l = std::make_shared<EventListener>(EventListener::TOUCH, "TOUCH_ID");
    EXPECT_FALSE(d.hasEventListener("TOUCH_ID"));
    d.addEventListener(l, Prio(1));
    d.removeEventListener(l);
    EXPECT_TRUE(d.hasEventListener("TOUCH_ID"));
    d.removeAllEventListeners();
    EXPECT_FALSE(d.hasEventListener("TOUCH_ID"));
}

TEST(EventDispatcher, SortClearsDirtyMarkAndSortsOnce) {
    TestDispatcher d;
    d.SetEnable(true);
    std::vector<int> calls;
    std::vector<std::shared_ptr<EventListener>> ls;
    // Each listener records its own priority, so the call list shows the order directly: added as
    // 3, 1, 2 and expected as 1, 2, 3.
    for (int p : {3, 1, 2}) {
        auto l = std::make_shared<EventListener>(EventListener::TOUCH, "TOUCH_ID");
        l->setPriority(Prio(p));
        l->setCallback([&calls, p](std::shared_ptr<Event>) { calls.push_back(p); });
        d.addEventListener(l, Prio(0));
        ls.push_back(l);
    }
    // Adding does not mark the id, so without this call the listeners would run in the order they
    // were added.
    d.setPriorityDirty("TOUCH_ID", true);
    d.dispatchEvent(std::make_shared<Event>(Event::TOUCH));
    EXPECT_EQ(calls, (std::vector<int>{1, 2, 3}));
    // Added after the sort: stays last, since the mark was cleared.
    auto late = std::make_shared<EventListener>(EventListener::TOUCH, "TOUCH_ID");
    // The lowest priority of the four: a second sort would put it first and give 0, 1, 2, 3.
    late->setPriority(Prio(0));
    late->setCallback([&calls](std::shared_ptr<Event>) { calls.push_back(0); });
    d.addEventListener(late, Prio(0));
    // Drops the calls of the first dispatch, so the next comparison sees the second one alone.
    calls.clear();
    d.dispatchEvent(std::make_shared<Event>(Event::TOUCH));
    EXPECT_EQ(calls, (std::vector<int>{1, 2, 3, 0}));
}

TEST(EventDispatcher, CopySharesListsAndEnabled) {
    EventDispatcher d;
    d.SetEnable(true);
    int calls = 0;
    auto a = std::make_shared<EventListener>(EventListener::TOUCH, "TOUCH_ID");
    a->setCallback([&calls](std::shared_ptr<Event>) { ++calls; });
    d.addEventListener(a, Prio(0));
    EventDispatcher copy(d);
    EXPECT_TRUE(copy.IsEnabled());
    // Same list object: an add through the source shows in the copy.
    d.addEventListener(a, Prio(0));
    copy.dispatchEvent(std::make_shared<Event>(Event::TOUCH));
    // The listener now stands twice in the shared list, so one dispatch through the copy calls it
    // twice. A list of the copy's own would give 1.
    EXPECT_EQ(calls, 2);
}

// A listener that calls back into the dispatcher running it is refused instead of deadlocking.
TEST(EventDispatcher, SameThreadReentryReturnsWithoutActing) {
    RunWithWatchdog([] {
        auto d = std::make_shared<EventDispatcher>();
        d->SetEnable(true);
        EventDispatcher copy(*d); // shares the semaphore
        auto other = std::make_shared<EventListener>(EventListener::TOUCH, "TOUCH_ID");
        auto self = std::make_shared<EventListener>(EventListener::TOUCH, "TOUCH_ID");
        int selfCalls = 0;
        int otherCalls = 0;
        other->setCallback([&](std::shared_ptr<Event>) { ++otherCalls; });
        std::weak_ptr<EventListener> weakSelf = self;
        // Tries add, remove, dispatch and remove-all from inside a dispatch, through both the
        // running dispatcher and its copy. Each would leave a trace if it acted: a nested dispatch
        // raises selfCalls above 1, an accepted add can raise otherCalls, and remove-all drops the
        // id entry.
        self->setCallback([&](std::shared_ptr<Event> e) {
            ++selfCalls;
            auto me = weakSelf.lock();
            d->addEventListener(other, Prio(0));
            d->removeEventListener(me);
            d->dispatchEvent(e);
            copy.dispatchEvent(e);
            copy.addEventListener(other, Prio(0));
            d->removeAllEventListeners();
        });
        d->addEventListener(self, Prio(0));
        d->addEventListener(other, Prio(0));
        d->dispatchEvent(std::make_shared<Event>(Event::TOUCH));
        EXPECT_EQ(selfCalls, 1);
        EXPECT_EQ(otherCalls, 1); // nothing was added, removed or dispatched again
        // The entry would be gone if the remove-all inside the callback had acted.
        EXPECT_TRUE(d->hasEventListener("TOUCH_ID"));

        // The hold was released: the dispatcher works normally afterwards.
        self->setCallback([&](std::shared_ptr<Event>) { ++selfCalls; });
        // This removal has to work now: the next dispatch reaches self, which also shows that its
        // removal inside the callback was refused, and leaves otherCalls at 1.
        d->removeEventListener(other);
        d->dispatchEvent(std::make_shared<Event>(Event::TOUCH));
        EXPECT_EQ(selfCalls, 2);
        EXPECT_EQ(otherCalls, 1);
        d->removeAllEventListeners();
        EXPECT_FALSE(d->hasEventListener("TOUCH_ID"));
    });
}

// Another thread's add waits for a running dispatch, callbacks included.
TEST(EventDispatcher, OtherThreadBlocksDuringDispatch) {
    RunWithWatchdog([] {
        EventDispatcher d;
        d.SetEnable(true);
        // A promise can be set only once, so the slow listener must run exactly once in this test;
        // a second call would throw from the callback.
        std::promise<void> inCallback;
        std::atomic<bool> added{false};
        // Starts as true, so the test fails if the callback never gets to store its reading.
        bool addedWhileRunning = true;
        auto slow = std::make_shared<EventListener>(EventListener::TOUCH, "TOUCH_ID");
        slow->setCallback([&](std::shared_ptr<Event>) {
            inCallback.set_value();
            // Give the other thread time to reach the lock; it must not get through.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            addedWhileRunning = added.load();
        });
        d.addEventListener(slow, Prio(0));
        auto late = std::make_shared<EventListener>(EventListener::TOUCH, "TOUCH_ID");
        std::thread dispatching([&] { d.dispatchEvent(std::make_shared<Event>(Event::TOUCH)); });
        // The adding thread starts only after the callback is known to be running, so its add
        // falls within the dispatch unless the sleep has already ended.
        inCallback.get_future().wait();
        std::thread adding([&] {
            d.addEventListener(late, Prio(0));
            // Set after the add has returned, so a true value seen by the callback would mean the
            // add got through during the dispatch.
            added = true;
        });
        // addedWhileRunning is a plain bool written on the dispatching thread; this join makes
        // reading it below free of a data race.
        dispatching.join();
        adding.join();
        EXPECT_FALSE(addedWhileRunning);
        EXPECT_TRUE(added.load());
    });
}

// Concurrent adds, removes and dispatches from several threads keep the lists consistent.
TEST(EventDispatcher, ConcurrentUse) {
    RunWithWatchdog([] {
        EventDispatcher d;
        d.SetEnable(true);
        std::atomic<int> calls{0};
        auto fixed = std::make_shared<EventListener>(EventListener::TOUCH, "TOUCH_ID");
        fixed->setCallback([&](std::shared_ptr<Event>) { calls.fetch_add(1); });
        d.addEventListener(fixed, Prio(0));
        constexpr int kRounds = 500;
        std::vector<std::thread> threads;
        for (int t = 0; t < 3; ++t)
            threads.emplace_back([&] {
                for (int i = 0; i < kRounds; ++i)
                    d.dispatchEvent(std::make_shared<Event>(Event::TOUCH));
            });
        // Adds and removes a listener without a callback while the others dispatch. It changes the
        // list under the same id but adds nothing to the count.
        threads.emplace_back([&] {
            auto extra = std::make_shared<EventListener>(EventListener::TOUCH, "TOUCH_ID");
            for (int i = 0; i < kRounds; ++i) {
                d.addEventListener(extra, Prio(0));
                d.removeEventListener(extra);
            }
        });
        for (auto& t : threads) t.join();
        // Every dispatch must reach the fixed listener once: 3 threads of 500 rounds give 1500. A
        // dispatch that gave up instead of waiting for another thread would lower the count.
        EXPECT_EQ(calls.load(), 3 * kRounds);
    });
}

} // namespace
