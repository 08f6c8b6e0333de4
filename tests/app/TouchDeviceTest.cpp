/*
 * Drives touch events through a device, a dispatcher and a listener, and checks both what the
 * callbacks see and what the device keeps afterwards. The fixture's touch() enters at the device,
 * which updates its finger and passes an event to the dispatcher; the listener picks a callback by
 * event code, and the recorder stores a snapshot in seen. An ended finger leaves the device's list
 * only after that dispatch. Listeners need init() before they route to their own callbacks. The
 * last tests leave out the device and send events straight to a dispatcher, or only copy an event.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include <zorvo/app/Event.h>
#include <zorvo/app/EventDispatcher.h>
#include <zorvo/app/Finger.h>
#include <zorvo/app/TouchDevice.h>
#include <zorvo/app/TouchEvent.h>
#include <zorvo/app/TouchEventListener.h>

using namespace zorvo;

namespace {

// What a listener saw of one event: the finger as the event shows it, and the device's count.
struct Seen {
    // Tells which of the four callbacks ran. It is kept apart from code so that a test can notice
    // an event sent to the wrong one.
    char callback; // 'b', 'm', 'e' or 's'
    TouchEvent::EventCode code;
    int64_t id;
    uint16_t state;
    float cx, cy, px, py, sx, sy;
    // Read inside the callback, so it shows whether an ended finger is still in the list while
    // listeners run.
    int countDuringDispatch;
};

// Exposes the protected finger bookkeeping.
class ProbeDevice : public TouchDevice {
public:
    using TouchDevice::addFinger;
    using TouchDevice::getFingerID;
    using TouchDevice::getFingerIndex;
    using TouchDevice::removeFinger;
};

// Wires one enabled dispatcher, one listener with all four callbacks and one device for each test.
// googletest builds a fresh fixture per test, so finger indexes and seen start empty.
class TouchDeviceFixture : public ::testing::Test {
protected:
    void SetUp() override {
        dispatcher = std::make_shared<EventDispatcher>();
        dispatcher->SetEnable(true);
        listener = std::make_shared<TouchEventListener>();
        listener->setOnTouchBeganCallback(recorder('b'));
        listener->setOnTouchMovedCallback(recorder('m'));
        listener->setOnTouchEndedCallback(recorder('e'));
        listener->setOnTouchScrolledCallback(recorder('s'));
        // Comes after the callbacks are set and before the listener is added, so it is ready for
        // the first event.
        ASSERT_TRUE(listener->init());
        dispatcher->addEventListener(listener, static_cast<EventListener::Priority>(1));
        device = std::make_shared<ProbeDevice>();
        device->setEventDispatcher(dispatcher);
    }

    // Copies the values out of the event, because the finger is shared and changes with the next
    // touch. The lambda holds this and reads device only when it runs, which is why SetUp can
    // create recorders before the device exists. The count is always that of the fixture's device,
    // even when a copy dispatches.
    EventListener::Callback recorder(char which) {
        return [this, which](std::shared_ptr<Event> e) {
            auto t = std::static_pointer_cast<TouchEvent>(e);
            auto f = t->getFinger();
            seen.push_back({which, t->getEventCode(), f->getFingerId(), f->getFingerState(),
                            f->getCurrentPoint().x, f->getCurrentPoint().y, f->getPreviousPoint().x,
                            f->getPreviousPoint().y, f->getStartPoint().x, f->getStartPoint().y,
                            device->getFingersCount()});
        };
    }

    // For a SCROLLED event x and y are the scroll amounts, and pressure carries the flipped flag
    // instead of a pressure.
    void touch(TouchEvent::EventCode code, int64_t id, float x, float y, float pressure = 1.0f) {
        device->dispatchTouchEvent(code, id, x, y, pressure);
    }

    std::shared_ptr<EventDispatcher> dispatcher;
    std::shared_ptr<TouchEventListener> listener;
    std::shared_ptr<ProbeDevice> device;
    std::vector<Seen> seen;
};

TEST_F(TouchDeviceFixture, FingerKeepsStartPreviousAndCurrentPoints) {
    touch(TouchEvent::BEGAN, 4, 10, 20, 0.5f);
    touch(TouchEvent::MOVED, 4, 15, 20);
    touch(TouchEvent::MOVED, 4, 30, 5, 0.25f);
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].callback, 'b');
    EXPECT_EQ(seen[0].state, Finger::StatePressed);
    EXPECT_EQ(seen[1].callback, 'm');
    // Each move shifts current to previous: the start stays at (10, 20), the middle point (15, 20)
    // becomes previous, and (30, 5) is current.
    const Seen& last = seen[2];
    EXPECT_EQ(last.state, Finger::StateMoved);
    EXPECT_FLOAT_EQ(last.sx, 10);
    EXPECT_FLOAT_EQ(last.sy, 20);
    EXPECT_FLOAT_EQ(last.px, 15);
    EXPECT_FLOAT_EQ(last.py, 20);
    EXPECT_FLOAT_EQ(last.cx, 30);
    EXPECT_FLOAT_EQ(last.cy, 5);
    // Device getters take an index in the list, not an id: finger 4 is the only one down, so it
    // sits at index 0.
    EXPECT_FLOAT_EQ(device->getFingerPressure(0), 0.25f);
    EXPECT_TRUE(device->isFingerMoved(0));

    // A second began while still down is pressed again but keeps the first start point.
    touch(TouchEvent::BEGAN, 4, 50, 60);
    EXPECT_TRUE(device->isFingerPressed(0));
    EXPECT_FLOAT_EQ(device->getAllFingers()[0]->getStartPoint().x, 10);
    EXPECT_FLOAT_EQ(device->getAllFingers()[0]->getStartPoint().y, 20);
    EXPECT_EQ(device->getFingersCount(), 1);
}

TEST_F(TouchDeviceFixture, EndedFingerIsSeenByItsListenersThenRemoved) {
    touch(TouchEvent::BEGAN, 0, 1, 2);
    touch(TouchEvent::BEGAN, 3, 5, 5);
    touch(TouchEvent::BEGAN, 1, 7, 8);
    ASSERT_EQ(device->getFingersCount(), 3);

    touch(TouchEvent::ENDED, 3, 1, 1);
    // A reference into seen, valid only until the next touch() appends to it; the checks on it end
    // before that.
    const Seen& ended = seen.back();
    EXPECT_EQ(ended.callback, 'e');
    EXPECT_EQ(ended.id, 3);
    EXPECT_EQ(ended.state, Finger::StateReleased);
    EXPECT_FLOAT_EQ(ended.cx, 1);
    EXPECT_FLOAT_EQ(ended.cy, 1);
    // Three during the dispatch and two after it: the finger is removed only once its listeners
    // have run.
    EXPECT_EQ(ended.countDuringDispatch, 3);
    EXPECT_EQ(device->getFingersCount(), 2);

    // Later fingers move down one index.
    touch(TouchEvent::ENDED, 0, 0, 0);
    ASSERT_EQ(device->getFingersCount(), 1);
    // The list goes from ids 0, 3, 1 to 0, 1 and then to 1 alone, so finger 1 ends at index 0 with
    // its own point (7, 8) unchanged.
    EXPECT_EQ(device->getFingerID(0), 1);
    float x = 0, y = 0;
    device->getFingerPosition(0, x, y);
    EXPECT_FLOAT_EQ(x, 7);
    EXPECT_FLOAT_EQ(y, 8);
}

TEST_F(TouchDeviceFixture, ScrollKeepsThePointsAndRestsAfterUpdate) {
    touch(TouchEvent::BEGAN, 0, 12, 34);
    touch(TouchEvent::SCROLLED, 0, 0, -1, 1.0f);
    ASSERT_EQ(seen.back().callback, 's');
    EXPECT_EQ(seen.back().state, Finger::StateScrolled);
    EXPECT_FLOAT_EQ(seen.back().cx, 12); // a scroll does not move the finger
    EXPECT_FLOAT_EQ(seen.back().cy, 34);
    EXPECT_FLOAT_EQ(device->getFingerPressure(0), 1.0f); // nor take its pressure
    // The starting values differ from the expected ones, so the checks pass only if the getter
    // writes all three.
    float sx = 9, sy = 9;
    bool flipped = false;
    device->getFingerScrolledData(0, sx, sy, flipped);
    EXPECT_FLOAT_EQ(sx, 0);
    EXPECT_FLOAT_EQ(sy, -1);
    EXPECT_TRUE(flipped);
    EXPECT_TRUE(device->isFingerScrolled(0));

    // Update puts a scrolled finger to rest: its points, the start included, become the marker -1,
    // while the finger stays in the list.
    device->update();
    ASSERT_EQ(device->getFingersCount(), 1); // update never removes
    EXPECT_EQ(device->getAllFingers()[0]->getFingerState(), Finger::StateRest);
    float x = 0, y = 0;
    device->getFingerPosition(0, x, y);
    EXPECT_FLOAT_EQ(x, -1);
    EXPECT_FLOAT_EQ(y, -1);
    EXPECT_FLOAT_EQ(device->getAllFingers()[0]->getStartPoint().x, -1);
    device->getFingerScrolledData(0, sx, sy, flipped);
    EXPECT_FLOAT_EQ(sy, -1); // the amounts remain
    EXPECT_TRUE(flipped);

    // The flag follows the pressure value: 0 is not flipped, NaN is.
    touch(TouchEvent::SCROLLED, 0, 2, 3, 0.0f);
    device->getFingerScrolledData(0, sx, sy, flipped);
    EXPECT_FALSE(flipped);
    // NaN compares unequal to 0, so it counts as set, like any other nonzero value.
    touch(TouchEvent::SCROLLED, 0, 2, 3, std::numeric_limits<float>::quiet_NaN());
    device->getFingerScrolledData(0, sx, sy, flipped);
    EXPECT_TRUE(flipped);
}

TEST_F(TouchDeviceFixture, UpdateRestsOnlyReleasedAndScrolledFingers) {
    touch(TouchEvent::BEGAN, 0, 1, 1);
    touch(TouchEvent::BEGAN, 1, 2, 2);
    touch(TouchEvent::MOVED, 1, 3, 3);
    // A scroll for an unknown id also creates a finger, here at index 2, so one update meets a
    // pressed, a moved and a scrolled finger together.
    touch(TouchEvent::SCROLLED, 2, 0, 1, 0.0f);
    device->update();
    EXPECT_TRUE(device->isFingerPressed(0));
    EXPECT_TRUE(device->isFingerMoved(1));
    EXPECT_EQ(device->getAllFingers()[2]->getFingerState(), Finger::StateRest);

    // A finger that is released without being dispatched (the bare finger API).
    Finger finger(9);
    finger.update(TouchEvent::BEGAN, 4, 4, 1);
    finger.update(TouchEvent::ENDED, 5, 5, 1);
    finger.updateState();
    EXPECT_EQ(finger.getFingerState(), Finger::StateRest);
    // The release at (5, 5) is overwritten by the rest marker.
    EXPECT_FLOAT_EQ(finger.getCurrentPosX(), -1);
    EXPECT_FLOAT_EQ(finger.getPressure(), 1); // pressure is left alone
}

TEST_F(TouchDeviceFixture, MoveOfAnUnknownFingerCreatesItWithoutAStart) {
    // With no earlier point to shift, start and previous stay at 0 while current takes (40, 50).
    touch(TouchEvent::MOVED, 6, 40, 50);
    ASSERT_EQ(device->getFingersCount(), 1);
    EXPECT_EQ(seen.back().state, Finger::StateMoved);
    EXPECT_FLOAT_EQ(seen.back().sx, 0);
    EXPECT_FLOAT_EQ(seen.back().sy, 0);
    EXPECT_FLOAT_EQ(seen.back().px, 0);
    // No start was recorded, so the first began records one.
    touch(TouchEvent::BEGAN, 6, 41, 51);
    EXPECT_FLOAT_EQ(seen.back().sx, 41);
    EXPECT_FLOAT_EQ(seen.back().sy, 51);

    // An ended event for an unknown finger creates, dispatches and removes it.
    touch(TouchEvent::ENDED, 8, 1, 2);
    EXPECT_EQ(seen.back().id, 8);
    // Finger 6 is still down, so the count is two while finger 8 is being dispatched and one after
    // its removal.
    EXPECT_EQ(seen.back().countDuringDispatch, 2);
    EXPECT_EQ(device->getFingersCount(), 1);
}

TEST_F(TouchDeviceFixture, AnUnknownCodeMovesTheFingerAndReachesNoCallback) {
    touch(TouchEvent::BEGAN, 0, 1, 2);
    const size_t before = seen.size();
    // A value with no enumerator, hence the cast. The finger still takes the new point and
    // pressure, with 1 shifting to previous, but its state stays pressed and the event ends
    // without a callback.
    touch(static_cast<TouchEvent::EventCode>(7), 0, 3, 4, 0.5f);
    EXPECT_EQ(seen.size(), before);
    const auto& f = device->getAllFingers()[0];
    EXPECT_EQ(f->getFingerState(), Finger::StatePressed);
    EXPECT_FLOAT_EQ(f->getCurrentPosX(), 3);
    EXPECT_FLOAT_EQ(f->getPreviousPoint().x, 1);
    EXPECT_FLOAT_EQ(f->getPressure(), 0.5f);
}

TEST_F(TouchDeviceFixture, GettersOutsideTheListGiveTheMarkers) {
    touch(TouchEvent::BEGAN, 0, 1, 1);
    touch(TouchEvent::BEGAN, 1, 2, 2);
    // Two fingers make 0 and 1 the valid indexes: -1 lies below the range, 2 is the first past the
    // end and 5 is further out. The trace adds the index to a failure message.
    for (int index : {-1, 2, 5}) {
        SCOPED_TRACE(index);
        float x = 0, y = 0;
        // Starts as true so that the later check for false proves the getter wrote it.
        bool flipped = true;
        device->getFingerPosition(index, x, y);
        EXPECT_FLOAT_EQ(x, -1);
        EXPECT_FLOAT_EQ(y, -1);
        EXPECT_FLOAT_EQ(device->getFingerPressure(index), -1);
        device->getFingerScrolledData(index, x, y, flipped);
        EXPECT_FLOAT_EQ(x, -1);
        EXPECT_FLOAT_EQ(y, -1);
        EXPECT_FALSE(flipped);
        EXPECT_FALSE(device->isFingerPressed(index));
        EXPECT_FALSE(device->isFingerMoved(index));
        EXPECT_FALSE(device->isFingerReleased(index));
        EXPECT_FALSE(device->isFingerScrolled(index));
        EXPECT_EQ(device->getFingerID(index), -1);
    }
    // This lookup goes from id to index, while getFingerID goes from index to id; both answer -1
    // when nothing matches.
    EXPECT_EQ(device->getFingerIndex(42), -1);
    EXPECT_EQ(device->addFinger(1), 1); // an existing id keeps its index
    EXPECT_EQ(device->addFinger(42), 2);
    device->removeFinger(77); // unknown: nothing
    device->removeFinger(0);
    // Removing id 0 turns the list 0, 1, 42 into 1, 42, so 42 moves from index 2 to 1.
    EXPECT_EQ(device->getFingerIndex(42), 1);
}

TEST_F(TouchDeviceFixture, WithoutADispatcherFingersStillChange) {
    // A null dispatcher is a valid state: began still adds the finger and ended still removes it,
    // only no listener hears of it.
    device->setEventDispatcher(nullptr);
    touch(TouchEvent::BEGAN, 2, 1, 1);
    EXPECT_EQ(device->getFingersCount(), 1);
    touch(TouchEvent::ENDED, 2, 1, 1);
    EXPECT_EQ(device->getFingersCount(), 0);
    EXPECT_TRUE(seen.empty());
}

TEST_F(TouchDeviceFixture, CopiesShareTheFingers) {
    touch(TouchEvent::BEGAN, 0, 1, 1);
    // The copy gets its own list, but the entries point to the same finger objects. A move made
    // through the device is therefore visible in the copy, while a finger added to the copy (id 5)
    // leaves the device's count at 1.
    TouchDevice copy(*device);
    touch(TouchEvent::MOVED, 0, 9, 9);
    EXPECT_TRUE(copy.isFingerMoved(0));
    copy.dispatchTouchEvent(TouchEvent::BEGAN, 5, 0, 0, 1);
    EXPECT_EQ(seen.back().id, 5); // through the shared dispatcher
    EXPECT_EQ(copy.getFingersCount(), 2);
    EXPECT_EQ(device->getFingersCount(), 1);
}

// The device is the dispatcher's last owner and a listener drops it in the middle of the
// dispatch; the dispatch must finish on a live dispatcher.
TEST_F(TouchDeviceFixture, ListenerMayDropTheLastOwnerOfTheDispatcher) {
    // A separate dispatcher is needed because the fixture holds its own one in a member, so the
    // device could never be that one's last owner.
    auto lone = std::make_shared<EventDispatcher>();
    lone->SetEnable(true);
    auto dropper = std::make_shared<TouchEventListener>();
    int calls = 0;
    dropper->setOnTouchBeganCallback([&](std::shared_ptr<Event>) {
        ++calls;
        device->setEventDispatcher(nullptr);
    });
    dropper->init();
    lone->addEventListener(dropper, static_cast<EventListener::Priority>(1));
    auto second = std::make_shared<TouchEventListener>();
    second->setOnTouchBeganCallback([&](std::shared_ptr<Event>) { ++calls; });
    second->init();
    lone->addEventListener(second, static_cast<EventListener::Priority>(1));
    device->setEventDispatcher(lone);
    // From here on the device holds the only lasting reference, and the first callback gives it up
    // during the dispatch.
    lone.reset();

    touch(TouchEvent::BEGAN, 0, 1, 1);
    // One call from each listener: dropping the owner does not cut the running dispatch short.
    EXPECT_EQ(calls, 2);
    // The device has no dispatcher any more, so the finger is added but the count stays at 2.
    touch(TouchEvent::BEGAN, 1, 1, 1);
    EXPECT_EQ(calls, 2);
}

TEST(TouchEventListener, RoutesByCodeAndIgnoresOtherEvents) {
    TouchEventListener listener;
    EXPECT_EQ(listener.getListenerID(), "TOUCH_ID");
    EXPECT_EQ(listener.getType(), EventListener::TOUCH);
    std::vector<char> calls;
    listener.setOnTouchBeganCallback([&](std::shared_ptr<Event>) { calls.push_back('b'); });
    listener.setOnTouchEndedCallback([&](std::shared_ptr<Event>) { calls.push_back('e'); });
    listener.setOnTouchScrolledCallback([&](std::shared_ptr<Event>) { calls.push_back('s'); });
    // No moved callback: a moved event is skipped.
    listener.init();
    auto dispatcher = std::make_shared<EventDispatcher>();
    dispatcher->SetEnable(true);
    // The copy carries the callbacks over, and its own init() makes it route to them rather than
    // through the source listener. The lambdas hold calls by reference, so the letters land in the
    // same vector.
    auto shared = std::make_shared<TouchEventListener>(listener);
    shared->init();
    dispatcher->addEventListener(shared, static_cast<EventListener::Priority>(1));

    auto finger = std::make_shared<Finger>(0);
    // Six codes go in and three letters come out: the moved code finds no callback, and values
    // outside the enum match none.
    for (int code : {0, 1, 2, 3, 4, -1})
        dispatcher->dispatchEvent(
            std::make_shared<TouchEvent>(static_cast<TouchEvent::EventCode>(code), finger));
    // A plain touch-kind event is not a TouchEvent.
    dispatcher->dispatchEvent(std::make_shared<Event>(Event::TOUCH));
    EXPECT_EQ(calls, (std::vector<char>{'b', 'e', 's'}));
}

TEST(TouchEventListener, CopyRoutesToTheSourceUntilItsOwnInit) {
    int sourceCalls = 0;
    int copyCalls = 0;
    auto source = std::make_shared<TouchEventListener>();
    source->setOnTouchBeganCallback([&](std::shared_ptr<Event>) { ++sourceCalls; });
    source->init();
    // Copying takes over the routing that the source's init() set up, which still leads to the
    // source's callbacks. Setting a callback on the copy changes only the copy's own slot, and
    // that slot is not used until init() runs on the copy.
    auto copy = std::make_shared<TouchEventListener>(*source);
    copy->setOnTouchBeganCallback([&](std::shared_ptr<Event>) { ++copyCalls; });

    auto dispatcher = std::make_shared<EventDispatcher>();
    dispatcher->SetEnable(true);
    dispatcher->addEventListener(copy, static_cast<EventListener::Priority>(1));
    auto event = std::make_shared<TouchEvent>(TouchEvent::BEGAN, std::make_shared<Finger>(0));
    // The same event is sent before and after the copy's init(), so that call alone accounts for
    // the different counter.
    dispatcher->dispatchEvent(event);
    EXPECT_EQ(sourceCalls, 1);
    EXPECT_EQ(copyCalls, 0);
    copy->init();
    dispatcher->dispatchEvent(event);
    EXPECT_EQ(sourceCalls, 1);
    EXPECT_EQ(copyCalls, 1);
}

TEST(TouchEvent, CopySharesTheFinger) {
    auto finger = std::make_shared<Finger>(3);
    TouchEvent event(TouchEvent::SCROLLED, finger);
    TouchEvent copy(event);
    EXPECT_EQ(copy.getType(), Event::TOUCH);
    EXPECT_EQ(copy.getEventCode(), TouchEvent::SCROLLED);
    // Comparing shared pointers compares addresses, so this proves that both events hold the same
    // finger object and not an equal one.
    EXPECT_EQ(copy.getFinger(), finger);
}

} // namespace
