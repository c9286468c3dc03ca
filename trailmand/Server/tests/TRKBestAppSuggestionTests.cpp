// The best-app suggestion as the manager runs it: the choice out of the store, the check that
// re-arms itself, the registered clients and what they are told, forced scanning, and a remote
// item from a second device on the radio medium reaching the shell.

#include <gtest/gtest.h>

#include "kestros/activity/ActivityAdvertiser.h"
#include "kestros/activity/ActivityHash.h"
#include "kestros/activity/ApplicationRegistry.h"
#include "kestros/bt/Medium.h"
#include "kestros/metrics/Metrics.h"
#include "kestros/testing/DeviceTest.h"
#include "trailmand/Server/LSDedoZeduzedeWasContinuedInfo.h"
#include "trailmand/Server/TRKAdvertisementFormat.h"
#include "trailmand/Server/tests/TRKBestAppTestSupport.h"

namespace trailmand {
namespace {

using namespace std::chrono_literals;
namespace act = kestros::activity;
using kestros::plist::Value;
using testing::ShellClient;

// Tests announce kNear to the manager with foundDevice(). kGone is never announced, and that alone
// makes it a device out of range.
const act::KRDevice kNear{"1D3A5C7E-2B4D-4F60-8A1C-3E5F7A9B0C2D", "Wren", "Phone9,1", "Phone", "15A402"};
const act::KRDevice kGone{"9E8D7C6B-5A49-4382-9170-6F5E4D3C2B1A", "Heron", "Tablet4,2", "Tablet", "15A402"};
// Start of the line logged when clients are told. Tests append the item's description, or "(null)"
// when there is no best item.
const std::string kNotifyingLine = "-- Notifying all our clients about bestApp suggestion:new=";

kestros::UUID uuidNumber(int n) { return *kestros::UUID::parse(fmt::format("00000000-0000-4000-8000-{:012d}", n)); }

// A received item whose latest advertisement carried no date.
struct UndatedItem : TRKPivantaItem {
    using TRKPivantaItem::TRKPivantaItem;
    // The plain date reads as zero while knownWhen() is empty, so the rules for age and
    // suppression can tell "no date" from a very old one.
    double when() const override { return 0; }
    std::optional<double> knownWhen() const override { return std::nullopt; }
};

// Leaves the start of the manager to each test, so that a test can clear the logs or alter the
// environment before the first check runs. Clients are owned here and released before the manager.
class BestAppTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        kestros::qpc::testing::useInProcessTransport(true);
        TRKInstallWasContinuedInfoFactory();
        kestros::metrics::recorder().clear();
    }
    void TearDown() override {
        clients.clear();
        drain();
        manager.reset();
        drain();
        DeviceTest::TearDown();
    }
    // On return the queue is drained, so the check that resume() asks for has already run and
    // counts as one spin.
    std::shared_ptr<TRKPivantaManager> start(TRKPivantaManagerEnvironment env = testing::bestAppEnvironment()) {
        manager = TRKPivantaManager::pivantaManager(std::move(env));
        manager->resume();
        drain();
        return manager;
    }
    // A stored item: seconds is its `when` relative to now.
    TRKPivantaItemPtr item(int n, uint32_t type, double seconds, std::optional<act::KRDevice> peer = std::nullopt,
                           bool undated = false) {
        // Only builds the item; the caller stores it with addPivantaItem(), after setting whatever
        // the first check should see. An undated item ignores `seconds`. Without a peer the item
        // belongs to no other device.
        auto i = undated ? std::make_shared<UndatedItem>(uuidNumber(n), type, std::nullopt)
                         : std::make_shared<TRKPivantaItem>(uuidNumber(n), type, std::nullopt);
        if (!undated) i->setWhen(TRKPivantaManager::now() + seconds);
        i->setBundleIdentifier(fmt::format("com.alder.app{}", n));
        i->setPeerDevice(peer);
        return i;
    }
    // The reference stays valid while more clients connect, because the vector holds pointers and
    // growing it does not move the clients themselves.
    ShellClient& connect() {
        clients.push_back(std::make_unique<ShellClient>());
        drain();
        return *clients.back();
    }
    // Returns after a drain, so a message sent at once on registration is already in the recorder.
    // Tests that count messages must take it into account.
    ShellClient& registered() {
        auto& c = connect();
        c.proxy().call<&act::TRKBestAppSuggestionManagerProtocol::doRegisterForBestAppChangeNotification>();
        drain();
        return c;
    }
    // A deadline of INT64_MAX marks a timer that is not armed and reads as no check. The rest is
    // nanoseconds cut down to whole seconds, so 2.9 s left would read as 2.
    std::optional<int64_t> secondsToNextCheck() {
        auto s = manager->nextBestApplicationNotificationSource();
        if (!s || s->deadline() == INT64_MAX) return std::nullopt;
        return (s->deadline() - clock().monotonicNanoseconds()) / 1'000'000'000;
    }

    std::shared_ptr<TRKPivantaManager> manager;
    std::vector<std::unique_ptr<ShellClient>> clients;
};

TEST_F(BestAppTest, TheChoiceFollowsDeviceSuppressionAgeAndKindRules) {
    struct Stored {
        int n;
        uint32_t type;
        double when;
        std::optional<act::KRDevice> peer = std::nullopt;
        std::optional<double> supressedFor = std::nullopt;  // relative to the item's when (to now when undated)
        bool undated = false;
    };
    struct Case {
        const char* what;
        std::vector<Stored> items;
        int best;  // 0: none
        double timeout = 300;
        bool receiving = true;
    };
    // Items are stored in the order listed, and that order matters where a case speaks of the one
    // met first or later. Dates are seconds relative to now: with the timeout of 300 an activity
    // at -301 is out, while the type 10 item at -400 stays in and wins.
    const Case cases[] = {
        {"an empty store", {}, 0},
        {"the newest activity", {{1, 1, -20}, {2, 1, -5}, {3, 2, -10}}, 2},
        {"equal dates keep the first met", {{1, 1, -5}, {2, 3, -5}}, 1},
        {"a hero app gives way to a later-met older activity", {{1, 5, -1}, {2, 1, -50}}, 2},
        {"a later hero app replaces an older activity", {{1, 1, -50}, {2, 5, -1}}, 2},
        {"an earlier-met hero app keeps an older URL item out", {{1, 5, -1}, {2, 10, -50}}, 1},
        {"an item of a device out of range is never chosen", {{1, 1, -30, kNear}, {2, 1, -1, kGone}}, 1},
        {"a suppressed item is skipped", {{1, 1, -30}, {2, 1, -1, std::nullopt, 3.0}}, 1},
        {"a suppression that has passed is none", {{1, 1, -30}, {2, 1, -1, std::nullopt, 0.0}}, 2},
        {"activities older than the timeout are out", {{1, 1, -301}, {2, 1, -400}}, 0},
        {"other kinds never age out", {{1, 1, -301}, {2, 10, -400}}, 2},
        {"no timeout, no ageing", {{1, 1, -301}, {2, 1, -4000}}, 1, 0},
        {"a negative timeout, no ageing", {{1, 2, -4000}}, 1, -1},
        {"receiving not allowed keeps other kinds only", {{1, 1, -1}, {2, 5, -100}, {3, 3, -2}}, 2, 300, false},
        {"an undated item is not held back by a suppression", {{1, 1, 0, std::nullopt, 3.0, true}}, 1},
        {"an undated activity does not age out", {{1, 1, 0, std::nullopt, std::nullopt, true}}, 1},
    };
    // Far enough from the clock's start for an undated item's zero to lie before every cut-off.
    advance(std::chrono::hours(1));
    // Each case gets a new manager and writes both settings itself, so no case depends on what the
    // one before it left behind.
    for (const auto& c : cases) {
        manager.reset();
        drain();
        start();
        ASSERT_TRUE(manager->userDefaults().setObject(Value(c.timeout), "PivantaItemTimeout").ok());
        ASSERT_TRUE(manager->userDefaults().setBool(c.receiving, "ActivityReceivingAllowed").ok());
        manager->foundDevice(kNear);
        for (const auto& s : c.items) {
            auto i = item(s.n, s.type, s.when, s.peer, s.undated);
            // The end of a suppression is set relative to the item's date and later compared with
            // that date. An item at -1 held for 3.0 ends at +2, after its date, and is skipped;
            // held for 0.0 it ends exactly at its date and is free. An undated item would give
            // zero as the base, so the current time is used.
            double from = s.undated ? TRKPivantaManager::now() : i->when();
            if (s.supressedFor) i->setSupressedUntil(from + *s.supressedFor);
            manager->addPivantaItem(i);
        }
        auto best = manager->bestPivantaItem();
        if (c.best == 0) {
            EXPECT_FALSE(best) << c.what;
        } else {
            ASSERT_TRUE(best) << c.what;
            EXPECT_EQ(best->uuid(), uuidNumber(c.best)) << c.what;
        }
    }
}

TEST_F(BestAppTest, AnEarlierPendingCheckIsNeverPostponed) {
    start();
    // A request moves the pending check only if it would come sooner: 3 s is set, 10 s changes
    // nothing, 2 s takes over. Three requests still make one check, as the spin count shows.
    manager->triggerBestApplicationNotification(3);
    EXPECT_EQ(secondsToNextCheck(), 3);
    manager->triggerBestApplicationNotification(10);
    EXPECT_EQ(secondsToNextCheck(), 3) << "the earlier request stands";
    manager->triggerBestApplicationNotification(2);
    EXPECT_EQ(secondsToNextCheck(), 2);
    auto spins = manager->checkForBestAppChangedThreadSpinCount();
    advance(2s);
    EXPECT_EQ(manager->checkForBestAppChangedThreadSpinCount(), spins + 1);
    EXPECT_FALSE(manager->nextBestApplicationNotificationTime()) << "cleared when the timer fires";
}

TEST_F(BestAppTest, ResumeRunsACheckThatTellsClientsOfAnEmptyStoreAndDoesNotReArm) {
    // Cleared before start(), because the first check and its log line happen inside it.
    logs().clear();
    start();
    EXPECT_EQ(manager->checkForBestAppChangedThreadSpinCount(), 1u) << "resume runs the first check";
    EXPECT_TRUE(logs().contains(kNotifyingLine + "(null)"));
    EXPECT_FALSE(secondsToNextCheck()) << "nothing stored: no further check";

    auto& shell = registered();
    EXPECT_EQ(shell.recorder->count(), 0u) << "no best item: a new client hears nothing at once";
    // Called without a delay, so the check runs within the drain that follows.
    manager->triggerBestApplicationNotification();
    drain();
    ASSERT_EQ(shell.recorder->count(), 1u);
    auto change = shell.recorder->last();
    EXPECT_FALSE(change.uuid);
    // With no item the message still carries the current time and a confidence of 1.0. The
    // best-suggestion query answers an empty store differently, with 0.0 and no time.
    EXPECT_EQ(change.type, 0);
    EXPECT_EQ(change.confidence, 1.0);
    EXPECT_EQ(change.when, TRKPivantaManager::now());
    EXPECT_FALSE(change.bundleIdentifier);
    EXPECT_FALSE(change.deviceIdentifier);
    EXPECT_FALSE(secondsToNextCheck());
}

TEST_F(BestAppTest, ARegisteredShellIsToldAtOnceAndThenEveryCheck) {
    start();
    manager->foundDevice(kNear);
    auto stored = item(1, 1, -10, kNear);
    stored->setActivityType("com.alder.notes.editing");
    stored->setDynamicIdentifier("list-4");
    stored->setDeviceName("Wren");
    stored->setDeviceType("Phone");
    // The usage record keeps its own bundle identifier, filled in by hand here; the counter summed
    // below is looked up under that name.
    stored->wasContinuedInfo()->setBundleIdentifier("com.alder.app1");
    stored->wasContinuedInfo()->setFromPairedDevice(true);
    // No client is registered yet, so storing the item causes no message, and the count of one
    // below comes from the registration alone.
    manager->addPivantaItem(stored);
    drain();

    auto& shell = registered();
    ASSERT_EQ(shell.recorder->count(), 1u) << "exactly one message at once";
    auto change = shell.recorder->last();
    EXPECT_EQ(change.uuid, uuidNumber(1).string());
    EXPECT_EQ(change.type, 1);
    EXPECT_EQ(change.bundleIdentifier, "com.alder.app1");
    EXPECT_EQ(change.activityType, "com.alder.notes.editing");
    EXPECT_EQ(change.dynamicIdentifier, "list-4");
    EXPECT_EQ(change.when, TRKPivantaManager::now()) << "the time of the message, not the item's";
    EXPECT_EQ(change.confidence, 1.0);
    EXPECT_EQ(change.deviceName, "Wren");
    EXPECT_EQ(change.deviceIdentifier, kNear.uniqueID);
    EXPECT_EQ(change.deviceType, "Phone");
    // The counter's key goes on after the bundle identifier, so all keys with this prefix are
    // added up and the rest of the key is left open.
    int64_t suggested = 0;
    for (const auto& [key, value] : kestros::metrics::recorder().counters())
        if (key.starts_with("com.quillon.seamlo.activity.wassuggested.com.alder.app1.")) suggested += value;
    EXPECT_EQ(suggested, 1) << "the usage record counts the suggestion";

    logs().clear();
    manager->updatePivantaItem(stored);  // the store changed: a check at once
    drain();
    EXPECT_EQ(shell.recorder->count(), 2u);
    EXPECT_TRUE(logs().contains(kNotifyingLine + stored->description()));
    EXPECT_EQ(secondsToNextCheck(), 300) << "items stored: the next check after the item timeout";
    // By then the item is dated 310 s ago and past the 300 s limit, yet the shell is still sent a
    // message.
    advance(300s);
    EXPECT_EQ(shell.recorder->count(), 3u) << "every check tells, changed or not";
}

TEST_F(BestAppTest, ASuspendedManagerTakesNewShellsOnlyAfterItResumes) {
    start();
    manager->suspend();
    // The shell connects and sends its registration while the manager is suspended. Nothing is
    // lost: after resume() the same call takes effect without being sent again.
    auto& shell = registered();
    EXPECT_FALSE(manager->haveBestAppChangeNotificationClients());
    EXPECT_EQ(shell.recorder->count(), 0u);
    manager->resume();
    drain();
    EXPECT_TRUE(manager->haveBestAppChangeNotificationClients());
}

TEST_F(BestAppTest, WithoutClientsAStoreChangeAsksForNoCheck) {
    start();
    auto spins = manager->checkForBestAppChangedThreadSpinCount();
    manager->addPivantaItem(item(1, 1, -1));
    drain();
    EXPECT_EQ(manager->checkForBestAppChangedThreadSpinCount(), spins);
    registered();
    // `spins` is not read again after registering. The single step below therefore also shows that
    // a registration runs no check, although it may send a message at once.
    manager->removePivantaItem(manager->pivantaItemForUUID(uuidNumber(1)));
    drain();
    EXPECT_EQ(manager->checkForBestAppChangedThreadSpinCount(), spins + 1);
}

TEST_F(BestAppTest, WithoutAnItemTimeoutTheCheckWaitsOnlyForRemovalsAndSuppressions) {
    struct Case {
        const char* what;
        double timeout;
        std::optional<double> removeIn;
        std::optional<int64_t> next;
    };
    // Without a timeout there is no regular next check. Only a date ahead arms the timer, so a
    // removal in 40 s gives 40 and the other two cases give none.
    const Case cases[] = {
        {"a zero timeout", 0, std::nullopt, std::nullopt},
        {"a negative timeout", -5, std::nullopt, std::nullopt},
        {"a zero timeout and a removal ahead", 0, 40, 40},
    };
    for (const auto& c : cases) {
        manager.reset();
        clients.clear();
        drain();
        start();
        ASSERT_TRUE(manager->userDefaults().setObject(Value(c.timeout), "PivantaItemTimeout").ok());
        auto stored = item(1, 1, -1);
        if (c.removeIn) stored->setRemoveAfter(TRKPivantaManager::now() + *c.removeIn);
        manager->addPivantaItem(stored);
        auto& shell = registered();
        // Read after registering, because the item is already stored and the new client has been
        // told of it once.
        const auto told = shell.recorder->count();
        // Run by hand: a check that re-armed itself at once would keep a drain busy for ever.
        manager->_checkIfBestApplicationChangedThread();
        EXPECT_EQ(secondsToNextCheck(), c.next) << c.what;
        // Set back before the drain, so that a check running inside it would re-arm 300 s ahead
        // and the drain can end.
        ASSERT_TRUE(manager->userDefaults().setObject(Value(300.0), "PivantaItemTimeout").ok());
        drain();
        EXPECT_EQ(shell.recorder->count(), told + 1) << c.what << ": one check, one message";
    }
}

TEST_F(BestAppTest, TheCheckExpiresItemsEndsSuppressionsAndComesBackWhenTheyEnd) {
    start();
    auto& shell = registered();
    // Take the start as 0: `expired` is dated -1 and leaves at 20, `held` is dated 0 and
    // suppressed until 50, `older` is dated -100. `held` is the newest but barred, so `expired` is
    // offered first. The next check is the soonest of 20, 50 and 300.
    auto expired = item(1, 1, -1);
    expired->setRemoveAfter(TRKPivantaManager::now() + 20);
    auto held = item(2, 1, 0);
    held->setSupressedUntil(held->when() + 50);
    auto older = item(3, 1, -100);
    for (const auto& i : {expired, held, older}) manager->addPivantaItem(i);
    drain();
    EXPECT_EQ(shell.recorder->last().uuid, uuidNumber(1).string());
    EXPECT_EQ(secondsToNextCheck(), 20) << "the removal comes before the suppression's end and the timeout";

    advance(19s);
    EXPECT_TRUE(manager->pivantaItemForUUID(uuidNumber(1)));
    auto spins = manager->checkForBestAppChangedThreadSpinCount();
    advance(1s);
    EXPECT_EQ(manager->checkForBestAppChangedThreadSpinCount(), spins + 1) << "one check at the removal time, no spinning";
    EXPECT_FALSE(manager->pivantaItemForUUID(uuidNumber(1))) << "removed by the check";
    EXPECT_EQ(shell.recorder->last().uuid, uuidNumber(3).string()) << "and not offered by it";
    // The wait is the span from the item's date to the end of its suppression, 50 - 0, and not the
    // 30 s left on the clock.
    EXPECT_EQ(secondsToNextCheck(), 50) << "the suppression span of the held item";
    EXPECT_TRUE(held->supressedUntil());

    // A suppression holds only while the item's date is before its end. Moving the date to 50
    // makes them equal, so the check clears the suppression, and `held` wins as the newest item.
    held->setWhen(*held->supressedUntil());  // an update reaches the suppression's end
    manager->updatePivantaItem(held);
    drain();
    EXPECT_FALSE(held->supressedUntil()) << "the check clears it";
    EXPECT_EQ(shell.recorder->last().uuid, uuidNumber(2).string());
}

TEST_F(BestAppTest, ForcedScanningFollowsTheClientCount) {
    // Forced scanning is on while at least one client is registered: none is off, one and two are
    // on, back to one stays on, none is off again. The first client leaves by an unregister call,
    // the second just by losing its connection.
    start();
    ASSERT_TRUE(manager->scanner());
    EXPECT_FALSE(manager->scanner()->forcedScanning());
    auto& first = registered();
    EXPECT_TRUE(manager->scanner()->forcedScanning());
    auto& second = registered();
    EXPECT_EQ(manager->bestAppChangeNotificationsSet().size(), 2u);
    first.proxy().call<&act::TRKBestAppSuggestionManagerProtocol::doUnregisterForBestAppChangeNotification>();
    drain();
    EXPECT_TRUE(manager->scanner()->forcedScanning()) << "one client is left";
    second.connection->invalidate();
    drain();
    EXPECT_TRUE(manager->bestAppChangeNotificationsSet().empty()) << "a connection that goes away unregisters";
    EXPECT_FALSE(manager->scanner()->forcedScanning());
    EXPECT_FALSE(manager->haveBestAppChangeNotificationClients());
}

TEST_F(BestAppTest, TheCloudDocumentsHookHearsEveryBestBundleAndItsFailureIsLogged) {
    std::vector<std::string> nudged;
    bool fail = false;
    // The hook is part of the environment handed to start(), so it has to be set before the
    // manager is made.
    auto env = testing::bestAppEnvironment();
    env.cloudDocsHandoff = [&](const std::string& bundle, std::optional<kestros::Error>& error) {
        nudged.push_back(bundle);
        if (fail) error = kestros::Error("TRKTestDomain", 7, "no documents service");
        return !fail;
    };
    start(std::move(env));
    EXPECT_TRUE(nudged.empty()) << "no best item, nothing to nudge";
    // Storing an item without clients asks for no check, so the trigger is called by hand.
    manager->addPivantaItem(item(1, 1, -1));
    manager->triggerBestApplicationNotification();
    drain();
    EXPECT_EQ(nudged, std::vector<std::string>{"com.alder.app1"}) << "also with no clients";
    EXPECT_FALSE(logs().contains("Error when nudging cloud docs: "));
    // The hook reads this flag by reference, so the same manager now sees it fail. A failure is a
    // false return with the error filled in; the manager writes it to the log.
    fail = true;
    manager->triggerBestApplicationNotification();
    drain();
    EXPECT_EQ(nudged.size(), 2u);
    EXPECT_TRUE(logs().contains("Error when nudging cloud docs: Error Domain=TRKTestDomain Code=7 \"no documents service\""));
}

// A second device advertises an activity on the radio medium; the shell on this one hears of it.
TEST_F(BestAppTest, ARemoteActivityBecomesTheBestAppWithinASecond) {
    const kestros::bt::DeviceRecord peer{"5B1D9E72-0C4A-4F3B-9A86-E2D7C15B3F08", "Marrow", "Phone9,1", "Phone", "15A402"};
    const kestros::bt::DeviceRecord self{"A04C7E19-6D2B-4B85-8F3E-91C6D0B2A7E4", "Quill", "Watch2,4", "Watch", "14V753"};
    // The registry is shared by the whole process, so it is emptied before use and again at the
    // end, to keep the notes app out of other tests.
    auto& registry = act::KRApplicationRegistry::shared();
    registry.reset();
    // The advertisement carries a hash, not names. The app is registered with the same team and
    // activity string that is hashed below, which lets the receiving side get back to the bundle
    // identifier and activity type.
    registry.setApplications(
        {{"com.alder.notes", "TEAM4ALDER", true, {act::advertisementString("TEAM4ALDER", "com.alder.notes.editing")},
          Value()}});
    start();
    // Both stations join one medium. The advertiser works on the peer's station, and the scanner
    // on this device's station reports to the manager.
    auto medium = kestros::bt::Medium::create();
    auto peerStation = kestros::bt::Station::join(medium, peer);
    auto selfStation = kestros::bt::Station::join(medium, self);
    auto advertiser = act::KRActivityAdvertiser::createOnStation(peerStation);
    auto scanner = act::KRActivityScanner::createOnStation(selfStation, manager);
    drain();
    auto& shell = registered();
    // Taken after registering, so a higher count later can only come from messages sent since
    // then.
    auto before = shell.recorder->count();

    // The hash comes first and two single bytes follow it; their order is part of the payload.
    Bytes bytes = *TRKAdvertisingBytesFromHash(
        act::advertisementHash(1, act::advertisementString("TEAM4ALDER", "com.alder.notes.editing")));
    bytes.push_back(0);
    bytes.push_back(kTRKAdvertisementTimePresent);  // in use on the peer now
    advertiser->advertiseAdvertisementPayload(bytes, Value::dictionary({}));
    advance(1s);

    // The payload holds no UUID, so the item is found by the peer's identifier and its UUID is
    // compared with the one the shell was sent.
    auto items = manager->pivantaItemsForDeviceIdentifier(peer.uniqueID);
    ASSERT_EQ(items.size(), 1u);
    ASSERT_GT(shell.recorder->count(), before);
    auto change = shell.recorder->last();
    EXPECT_EQ(change.uuid, items[0]->uuid().string());
    EXPECT_EQ(change.bundleIdentifier, "com.alder.notes");
    EXPECT_EQ(change.activityType, "com.alder.notes.editing");
    EXPECT_EQ(change.deviceIdentifier, peer.uniqueID);

    // Scanner and advertiser are released before the stations they were created on, and the drain
    // lets the leftover work finish while the manager still exists.
    scanner.reset();
    advertiser.reset();
    peerStation.reset();
    selfStation.reset();
    drain();
    registry.reset();
}

}  // namespace
}  // namespace trailmand

