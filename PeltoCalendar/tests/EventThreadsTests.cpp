// The event provider with real worker threads: the table follows the store while the server asks
// for bulletins and the wearer answers and clears from other threads, in the queues' waiting order
// (invites before db; loader before invites), without a deadlock.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "PeltoCalendar/AGXAlarmEngine/AGXAlarmEngine.h"
#include "PeltoCalendar/AGXPSTEventProvider.h"
#include "PeltoCalendar/TSVNLog.h"
#include "kestros/bundle/Bundle.h"
#include "kestros/calendar/CalendarDatabase.h"
#include "kestros/calendar/CalendarLibrary.h"
#include "kestros/calendar/CalendarNotifications.h"
#include "kestros/calendar/RemoteMutator.h"
#include "kestros/postrel/DataProviderHost.h"
#include "kestros/runloop/Mode.h"
#include "kestros/runloop/RunLoop.h"
#include "kestros/testing/DeviceTest.h"

namespace peltocalendar::testing {
namespace {

namespace cal = kestros::calendar;
namespace pst = kestros::postrel::provider;
using namespace std::chrono_literals;

// Unlike EventTest, which drains a manual scheduler, this fixture lets the provider's queues run
// on worker threads. A test therefore waits for a state with runUntil() and can't expect it right
// after a call.
class EventThreadsTest : public kestros::testing::ThreadedDeviceTest {
protected:
    void SetUp() override {
        ThreadedDeviceTest::SetUp();
        // The library, log, database and mutator state is shared by the whole process, so it is
        // cleared before anything is built on it. The test below counts the mutator's records
        // exactly, and leftovers would break that count.
        cal::CalLibraryResetForTesting();
        TSVNLogResetForTesting();
        cal::CalDatabase::resetSharedForTesting();
        cal::CalRemoteMutator::resetForTesting();
        host = pst::PSTRecordingDataProviderHost::install();
        auto bundle = kestros::bundle::Bundle::open(PELTOCALENDAR_RESOURCES_DIR);
        ASSERT_TRUE(bundle.ok());
        AGXSetPluginBundleForTesting(bundle.value());
        store = cal::CalStore::create();
        auto calendar = cal::CalCalendar::create(cal::kEntityTypeEvent);
        calendar->setCalendarIdentifier("cal-threads");
        calendar->setTitle("Work");
        calendar->setSource(store->localSource());
        ASSERT_TRUE(store->saveCalendar(calendar).ok());
        // The calendar is read back by its identifier, so the events are attached to what the
        // store holds and not to the object that was handed to saveCalendar().
        calendar_ = store->calendarWithIdentifier("cal-threads");
    }

    void TearDown() override {
        // The provider is released first, while the store, the recording host and the plug-in's
        // bundle are still in place. The shared state is reset only after that.
        provider.reset();
        calendar_.reset();
        store.reset();
        _AGXAlarmEngine::resetSharedInstanceForTesting();
        if (host) host->uninstall();
        host.reset();
        AGXSetPluginBundleForTesting(nullptr);
        cal::CalDatabase::resetSharedForTesting();
        cal::CalRemoteMutator::resetForTesting();
        cal::CalLibraryResetForTesting();
        TSVNLogResetForTesting();
        ThreadedDeviceTest::TearDown();
    }

    // Runs the main run loop (where system-wide notifications and the engine's posts arrive) until
    // done() or 20 s of real time.
    bool runUntil(const std::function<bool()>& done) {
        // The deadline uses the real clock, because the workers run in real time. It is looked at
        // only after done() has said false, so a condition that comes true late in a pass still
        // counts.
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            // Each pass runs the loop for 1 ms at most, so done() is asked again soon even when
            // nothing arrives.
            kestros::runloop::RunLoop::main()->runInMode(kestros::runloop::kDefaultMode,
                                                        std::chrono::duration_cast<kestros::time::Duration>(1ms), true);
        }
        return true;
    }

    std::shared_ptr<pst::PSTRecordingDataProviderHost> host;
    std::shared_ptr<cal::CalStore> store;
    std::shared_ptr<cal::CalCalendar> calendar_;
    std::shared_ptr<AGXPSTEventProvider> provider;
};

TEST_F(EventThreadsTest, TableFollowsTheStoreWhileOtherThreadsAskAnswerAndClear) {
    provider = std::make_shared<AGXPSTEventProvider>();
    provider->dataProviderDidLoad();

    auto event = cal::CalEvent::create();
    event->setTitle("Quarterly review");
    event->setCalendar(calendar_);
    // The event starts one day from now and lasts an hour (90000 - 86400 = 3600 s).
    event->setStartDate(cal::CalSimulatedDateForNow() + 86400);
    event->setEndDate(cal::CalSimulatedDateForNow() + 90000);
    event->setInvitation(true);
    event->setInvitationStatus(cal::kCalInvitationStatusNew);
    ASSERT_TRUE(store->saveEvent(event, cal::kCalSpanAllEvents).ok());
    auto invitation = cal::CalNotification::create(cal::kCalNotificationTypeInvitation);
    // The invitation points to its event by identifier, while the changes below carry just a URI
    // and have no event in the store.
    invitation->setEventIdentifier(event->uniqueIdentifier());
    invitation->setTitle("Quarterly review");
    ASSERT_TRUE(store->saveNotification(invitation).ok());
    constexpr int kChanges = 12;
    for (int i = 0; i < kChanges; ++i) {
        auto change = cal::CalNotification::create(cal::kCalNotificationTypeResourceChangeEventAdded);
        change->setURI("x-quillon-calevent://shared-" + std::to_string(i));
        change->setTitle("Climb " + std::to_string(i));
        change->setChangeType(cal::kCalResourceChangeTypeAdded);
        // The changes count as already alerted, which leaves the invitation as the one new entry.
        change->setAlerted(true);
        ASSERT_TRUE(store->saveNotification(change).ok());
    }
    // Twelve changes and one invitation make 13 entries. The filled table and the posted bulletin
    // are waited for separately, since the one does not prove the other.
    ASSERT_TRUE(runUntil([&] { return provider->_notifications().size() == kChanges + 1; }));
    // The invitation was new: it was posted with an alert.
    ASSERT_TRUE(runUntil([&] { return !host->calls(pst::PSTDataProviderFunction::AddBulletin).empty(); }));

    // Both values are shared with the server thread, hence atomic. From here to the joins the test
    // uses EXPECT and not ASSERT: an early return would destroy a joinable std::thread, which ends
    // the process.
    std::atomic<bool> stop{false};
    std::atomic<int> requests{0};
    // Asks without pause through all the answers and the clearing, so that requests overlap both.
    // An empty answer is not counted.
    std::thread server([&] {
        while (!stop) {
            auto set = provider->bulletinsFilteredBy(0, 100, {});
            if (set) ++requests;
        }
    });
    // Each of the five answers must leave one mutator record, which the count of 5 below checks.
    std::thread wearer([&] {
        for (int i = 0; i < 5; ++i) provider->_setParticipantStatus(2, event->URL());
    });
    // All answers have returned before the table is read for clearing, so the clearing competes
    // with the server thread alone.
    wearer.join();

    auto cleared = provider->_notifications();
    provider->clearedInfoForBulletins(cleared, {});
    // The clearing's own load has run by now: every store object is gone or hidden.
    EXPECT_TRUE(provider->_notifications().empty());
    // The server thread is stopped only after the table was seen empty, so it kept asking during
    // the whole clearing.
    stop = true;
    server.join();
    EXPECT_GT(requests.load(), 0);
    EXPECT_EQ(cal::CalRemoteMutator::records().size(), 5u);
    EXPECT_EQ(store->eventWithIdentifier(event->uniqueIdentifier())->participationStatus(), 2);
    const auto left = store->eventNotifications();
    // all_of is true for an empty list, so this accepts both outcomes: notifications removed from
    // the store, and notifications kept but hidden.
    EXPECT_TRUE(std::all_of(left.begin(), left.end(), [](const auto& n) { return n->hiddenFromNotificationCenter(); }));
}

}  // namespace
}  // namespace peltocalendar::testing
