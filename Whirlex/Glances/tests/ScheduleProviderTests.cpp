// The prelaunch manager's providers: powered and unpowered glance preheating with its budget, the
// glance-changed and glance prelaunch providers, the forecaster's table, the forecast providers and
// the complication provider.

#include <cstdlib>
#include <ctime>
#include <filesystem>

#include <gtest/gtest.h>

#include "HandrosSystemShell/Power/HDRSHLBatteryStatus.h"
#include "Whirlex/Glances/PKCClockViewController.h"
#include "Whirlex/Glances/WLXBriselAppPrelaunchForecaster.h"
#include "Whirlex/Glances/WLXForecastScheduleProviders.h"
#include "Whirlex/Glances/WLXGlanceManager.h"
#include "Whirlex/Glances/WLXGlancePowerPreheatScheduleProvider.h"
#include "Whirlex/Glances/WLXGlanceWarmUpOperations.h"
#include "Whirlex/Glances/WLXGlanceWarmUpProviders.h"
#include "Whirlex/Glances/WLXPrelaunchManager.h"
#include "kestros/keychain/KeyBag.h"
#include "kestros/notify/Notify.h"
#include "kestros/plist/Serialization.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/root/Root.h"
#include "kestros/scene/ApplicationLibrary.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/time/Clock.h"
#include "kestros/wlx/WLXLogging.h"
#include "kestros/wlx/WLXPI.h"
#include "kestros/wlx/WLXPIBriselSession.h"

namespace whirlex {
namespace {

using namespace kestros;
using namespace std::chrono_literals;

// The glance manager as the providers see it: glances in walk order; every preheat is recorded
// and answered on the queue given.
struct FakeGlances : WLXGlanceWarmUpOperations {
    std::vector<WLXGlanceWarmUpCandidate> glances;
    // One entry for each call, so the outer size counts batches and the inner size is that of a
    // batch.
    std::vector<std::vector<std::string>> preheats;
    std::vector<std::string> resets;
    // The first three count calls. prelaunchable is set by a test to the number of glances that
    // can still be prelaunched, and it counts down.
    int necessary = 0, possible = 0, prelaunches = 0, prelaunchable = 0;
    std::vector<WLXGlanceWarmUpCandidate> glancesOutwardFromSelectedGlance() override { return glances; }
    void preheatGlancesWithBriselIdentifiers(const std::vector<std::string>& ids, dispatch::QueuePtr q,
                                             PreheatCompletion done) override {
        // The identifiers are recorded during the call, but the completion runs later on the
        // caller's queue. The block copies both identifiers and completion, since the references
        // would no longer be valid by then. Every identifier is reported back as preheated.
        preheats.push_back(ids);
        q->async([ids, done] { done(ids); });
    }
    void resetPreheatForGlanceWithBriselIdentifier(const std::string& id) override { resets.push_back(id); }
    std::vector<std::string> briselIdentifiersForGlancesRequiringPreheat() override { return required; }
    std::vector<std::string> briselIdentifiersForGlancesSupportingPreheat() override { return supporting; }
    void preheatAllNecessaryGlancesWithCallbackQueue(dispatch::QueuePtr q, PreheatCompletion done) override {
        ++necessary;
        // The list is read when the block runs, not when it is queued, so the fake has to stay
        // alive until the queue has been drained.
        q->async([this, done] { done(required); });
    }
    void preheatAllPossibleGlancesWithCallbackQueue(dispatch::QueuePtr q, PreheatCompletion done) override {
        ++possible;
        q->async([this, done] { done(supporting); });
    }
    void prelaunchNextGlanceWithCallbackQueue(dispatch::QueuePtr q, std::function<void(bool)> done) override {
        ++prelaunches;
        // The answer is settled before the block is queued, so calls in quick succession cannot
        // both claim the last glance. With prelaunchable at 2, three calls are answered true, true
        // and false.
        const bool one = prelaunchable > 0;
        if (one) --prelaunchable;
        q->async([one, done] { done(one); });
    }
    std::vector<std::string> required, supporting;
};

// Stands in for the usage service. A test gives it a charger state, where empty means unknown, and
// either a forecast or a failure; a failure takes precedence.
struct FakePrediction : WLXUsagePrediction {
    std::optional<bool> remoteOnCharger;
    std::optional<Error> failure;
    WLXUsageForecast forecast;
    std::vector<WLXUsageForecastRequest> requests;
    std::optional<bool> remoteDeviceIsOnCharger() override { return remoteOnCharger; }
    Result<WLXUsageForecast> temporalForecast(const WLXUsageForecastRequest& r) override {
        // Recorded before the failure is returned, so that a test can look at the request even
        // when the call fails.
        requests.push_back(r);
        if (failure) return *failure;
        return forecast;
    }
};

// Note the order: off-power comes before preheatable here, but after it in the candidate itself.
// glance("a", true) may be preheated cheaply off power, while glance("x", false, false) cannot be
// preheated at all.
WLXGlanceWarmUpCandidate glance(std::string id, bool offPower = false, bool preheatable = true) {
    return {std::move(id), preheatable, offPower};
}

// Puts the two fakes in place of the shared glance manager and usage service before a test creates
// its provider. Time is set to UTC because the off-power budget renews at 07:00 by the clock,
// which the tests compare with dates built in UTC.
class ScheduleProviderTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        wlx::WLXLoggingSetMaskForTests(~uint64_t(0));
        const char* tz = std::getenv("TZ");
        // Copied into a string, since the pointer from getenv need not stay valid after the setenv
        // that follows.
        savedTZ_ = tz ? std::optional<std::string>(tz) : std::nullopt;
        setenv("TZ", "UTC", 1);
        // Makes the C library take over the new zone now; TearDown does the same after putting the
        // old one back.
        tzset();
        keychain::keybag::setLocked(false);
        WLXGlanceWarmUpOperations::setShared(glances);
        WLXUsagePrediction::setShared(prediction);
    }
    void TearDown() override {
        if (savedTZ_) setenv("TZ", savedTZ_->c_str(), 1);
        else unsetenv("TZ");
        tzset();
        wlx::WLXLoggingSetMaskForTests(0);
        DeviceTest::TearDown();
    }
    // Seconds since 2001 of 2026-01-<day> hh:mm UTC.
    static double at(int day, int hour, int minute = 0) {
        std::tm t{};
        // tm_year counts from 1900, so 126 is 2026, and month 0 is January. timegm reads the
        // fields as UTC whatever TZ says. at(2, 17) - at(2, 8) is 32400, nine hours.
        t.tm_year = 126;
        t.tm_mon = 0;
        t.tm_mday = day;
        t.tm_hour = hour;
        t.tm_min = minute;
        return time::absoluteTimeFromUnix(double(timegm(&t)));
    }
    // Advances the test clock to a given moment, which has to lie ahead of the present one: the
    // difference is handed to advance() as it is.
    void moveTo(double absolute) {
        auto target = std::chrono::duration<double>(absolute - time::absoluteTime());
        advance(std::chrono::duration_cast<time::Duration>(target));
    }
    // The battery status is changed before the notification is posted, so whoever reacts to it
    // already reads the new state. The drain lets the provider deal with it before the test goes
    // on.
    void setLocalCharger(bool on) {
        HDRSHLBatteryStatus::sharedInstance()->setIsOnAC(on);
        wlx::WLXPIWeakNotificationCenter::defaultCenter().post(kHDRSHLACStatusChangedNotification);
        drain();
    }
    // A provider as the manager holds it, on its own serial queue.
    template <class P>
    std::shared_ptr<P> attach(std::shared_ptr<P> p) {
        // The queue is set before resume, so work that resume starts already has its queue. The
        // drain then lets that work finish.
        p->setQueue(queue);
        p->resume();
        drain();
        return p;
    }
    std::optional<double> nextDate(WLXPrelaunchScheduleProvider& p) {
        std::optional<double> d;
        // Asks on the provider's own queue, so the call cannot overlap with work of the provider
        // there. It waits for the answer and must therefore not be called from that queue, where
        // it would block for ever.
        queue->sync([&] { d = p.nextScheduledDate(); });
        return d;
    }
    void run(WLXPrelaunchScheduleProvider& p) {
        // The block holds the provider by reference only. That holds good because the drain runs
        // it, and the completions it queues, before this returns.
        queue->async([&p] { p.execute(); });
        drain();
    }
    // Puts a bundle with a minimal Info.plist on disk and has the application library read it;
    // until the rescan the library does not list the app. Returns nothing because ASSERT_TRUE can
    // only be used in a void function.
    static void installApp(const std::string& id, std::vector<std::string> tags = {}) {
        auto bundle = root::path("/Applications/" + id + ".app");
        std::filesystem::create_directories(bundle);
        plist::Array t;
        for (auto& tag : tags) t.append(plist::Value(tag));
        ASSERT_TRUE(plist::writeFile(bundle / "Info.plist",
                                     plist::Value::dictionary({{"CFBundleIdentifier", plist::Value(id)},
                                                               {"CFBundleExecutable", plist::Value("app")},
                                                               {"tags", std::move(t).freeze()}}),
                                     plist::Format::Xml));
        scene::ApplicationLibrary::sharedInstance().rescan();
    }
    std::shared_ptr<FakeGlances> glances = std::make_shared<FakeGlances>();
    std::shared_ptr<FakePrediction> prediction = std::make_shared<FakePrediction>();
    dispatch::QueuePtr queue = dispatch::Queue::createSerial("ScheduleProviderTest");
    std::optional<std::string> savedTZ_;
};

// --- powered and unpowered preheating ---

TEST_F(ScheduleProviderTest, OnPowerARoundPreheatsEveryGlanceInBatchesTwentySecondsApartThenWaitsAnHour) {
    for (int i = 0; i < 8; ++i) glances->glances.push_back(glance("g" + std::to_string(i)));
    glances->glances.push_back(glance("not-preheatable", false, false));
    // Power counts as on only if the phone and the watch are both known to be charging; the watch
    // follows two lines below.
    prediction->remoteOnCharger = true;
    auto p = attach(std::make_shared<WLXGlancePowerPreheatScheduleProvider>());
    setLocalCharger(true);
    const double start = time::absoluteTime();
    // This first call also starts the hour, so later plans are measured from a moment that the
    // test knows.
    EXPECT_NEAR(*nextDate(*p), start + 3600, 0.01) << "no round yet: an hour after the first planning";
    std::vector<size_t> sizes;
    // Eight glances in batches of three make 3, 3 and 2. After the first two runs some are left
    // and the next date is 20 s away; the third empties the round and the hour's wait begins. The
    // ninth glance cannot be preheated and never enters a batch.
    for (int i = 0; i < 3; ++i) {
        run(*p);
        sizes.push_back(glances->preheats.back().size());
        EXPECT_NEAR(*nextDate(*p), time::absoluteTime() + (i < 2 ? 20 : 3600), 0.01);
        advance(20s);
    }
    EXPECT_EQ(sizes, (std::vector<size_t>{3, 3, 2}));
    EXPECT_EQ(glances->preheats.front(), (std::vector<std::string>{"g0", "g1", "g2"}));
    advance(3600s);
    run(*p);
    // The start is logged once a round and not once a batch, so two rounds give two lines although
    // four batches have run.
    EXPECT_EQ(logs().count("WLXGlancePowerPreheatScheduleProvider is starting powered preheat"), 2u) << "a new round";
    EXPECT_EQ(glances->preheats.back().size(), 3u);
    glances->glances.clear();
    // The new round has five glances to go after its first batch, so three more runs reach its
    // end.
    for (int i = 0; i < 3; ++i) run(*p);
    EXPECT_TRUE(logs().contains("WLXGlancePowerPreheatScheduleProvider has finished powered preheat batch"));
}

TEST_F(ScheduleProviderTest, TheBatchSizeComesFromThePreferenceAndZeroMeansThree) {
    // The preference is signed and the batch size is not. -2 therefore has to fall back to 3 like
    // zero does, for converted as it stands it would become 4294967294.
    const std::pair<int64_t, uint32_t> cases[] = {{5, 5}, {0, 3}, {-2, 3}};
    for (auto [set, expected] : cases) {
        ASSERT_TRUE(prefs::setAppValue(kWLXPoweredPreheatStaggeredBatchSizeKey, prefs::Value(set), "com.quillon.Whirlex").ok());
        EXPECT_EQ(WLXGlancePowerPreheatScheduleProvider().onPowerStaggeredBatchSize(), expected) << set;
    }
}

TEST_F(ScheduleProviderTest, TakingTheWatchOffItsChargerMidRoundDiscardsTheRestOfTheRound) {
    for (int i = 0; i < 8; ++i) glances->glances.push_back(glance("g" + std::to_string(i)));
    prediction->remoteOnCharger = true;
    auto p = attach(std::make_shared<WLXGlancePowerPreheatScheduleProvider>());
    setLocalCharger(true);
    // Called for its effect: the first planning sets the provider's starting point, and the date
    // is not needed here.
    nextDate(*p);
    run(*p);
    ASSERT_TRUE(p->briselIdentifiersToPreheatOnPower().has_value());
    // The first batch took three of the eight.
    EXPECT_EQ(p->briselIdentifiersToPreheatOnPower()->size(), 5u);
    setLocalCharger(false);
    // No value means that no round is under way, which differs from a round whose list is empty.
    // Charging again therefore cannot continue with the five that were left.
    EXPECT_FALSE(p->briselIdentifiersToPreheatOnPower().has_value());
    EXPECT_EQ(p->localDevicePowerState(), 2u);
    EXPECT_TRUE(logs().contains("Local device is off charger"));
}

TEST_F(ScheduleProviderTest, OffPowerOnePreheatRunsNineHoursLaterAndTheBudgetRenewsAtSeven) {
    moveTo(at(2, 8));
    // The phone is known to be off its charger, so the watch charging by itself does not make this
    // a powered preheat.
    prediction->remoteOnCharger = false;
    glances->glances = {glance("a", true)};
    auto p = attach(std::make_shared<WLXGlancePowerPreheatScheduleProvider>());
    setLocalCharger(true);
    EXPECT_NEAR(*nextDate(*p), at(2, 17), 0.01) << "9 h after the first planning";
    moveTo(at(2, 17));
    run(*p);
    EXPECT_EQ(glances->preheats.size(), 1u);
    EXPECT_EQ(p->offPowerPreheatCount(), 1u);
    EXPECT_NEAR(*nextDate(*p), at(3, 7), 0.01) << "out of budget until 07:00 the next day";
    // Calling execute before the renewal gets no further: the budget is checked at the run too and
    // not only when the date is worked out.
    run(*p);
    EXPECT_EQ(glances->preheats.size(), 1u);
    EXPECT_TRUE(logs().contains("Cannot preheat off-power; budget exhausted"));
    moveTo(at(3, 7));
    // At exactly 07:00 the new budget already applies. It is renewed within the run itself, before
    // the check.
    run(*p);
    EXPECT_EQ(glances->preheats.size(), 2u) << "the budget renewed";
    EXPECT_TRUE(logs().contains("Resetting preheat budget"));
}

TEST_F(ScheduleProviderTest, ABudgetUsedBeforeSevenRenewsAtSevenTheSameDay) {
    moveTo(at(5, 5, 30));
    glances->glances = {glance("a", true)};
    auto p = attach(std::make_shared<WLXGlancePowerPreheatScheduleProvider>());
    nextDate(*p);
    run(*p);
    // The budget renews at the first 07:00 after its use. Used at 05:30 it comes back an hour and
    // a half later, while a use at 17:00 has to wait for the next morning.
    EXPECT_NEAR(*nextDate(*p), at(5, 7), 0.01);
}

TEST_F(ScheduleProviderTest, TheUnpoweredWalkTakesAtMostThreePowerHungryAndSevenInAll) {
    // The walk follows this order. p1 to p3 use up the three power-hungry places, p4 is passed
    // over without ending the walk, and "skip" cannot be preheated. o1 to o4 then fill the list to
    // seven, so o5 is left out.
    glances->glances = {glance("p1"), glance("p2"), glance("p3"), glance("p4"), glance("skip", false, false),
                        glance("o1", true), glance("o2", true), glance("o3", true), glance("o4", true), glance("o5", true)};
    auto p = attach(std::make_shared<WLXGlancePowerPreheatScheduleProvider>());
    nextDate(*p);
    run(*p);
    ASSERT_EQ(glances->preheats.size(), 1u);
    EXPECT_EQ(glances->preheats[0], (std::vector<std::string>{"p1", "p2", "p3", "o1", "o2", "o3", "o4"}));
    EXPECT_TRUE(logs().contains("Glance p4 cannot be preheated while not on power as we are out of budget"));
}

TEST_F(ScheduleProviderTest, TheResetNotificationPlansARunAtOnceWithAFullBudget) {
    auto manager = WLXPrelaunchManager::sharedInstance();
    glances->glances = {glance("a", true)};
    auto p = std::make_shared<WLXGlancePowerPreheatScheduleProvider>();
    // The provider goes through the real manager here, because the test is about the manager's
    // timer following a change that the provider reports.
    manager->addScheduleProvider(p);
    drain();
    EXPECT_NEAR(manager->timer()->fireDate() - time::absoluteTime(), 32400, 1);
    notify::notify_post(kWLXResetGlancePreheatNotification);
    drain();
    // The provider is now due at once, and the manager puts the firing its usual 5 s ahead.
    EXPECT_NEAR(manager->timer()->fireDate() - time::absoluteTime(), 5, 0.01);
    EXPECT_EQ(p->offPowerPreheatCount(), 0u);
    advance(5s);
    EXPECT_EQ(glances->preheats.size(), 1u);
    manager->removeScheduleProvider(p);
    drain();
}

TEST_F(ScheduleProviderTest, AnUnknownPhoneChargerStateIsFetchedAtThePlanningAndCountsAsOffPower) {
    auto p = attach(std::make_shared<WLXGlancePowerPreheatScheduleProvider>());
    setLocalCharger(true);
    // The first planning finds the state unknown and goes by the off-power interval of nine hours.
    // The next planning asks again, learns that the phone is charging and comes down to one hour.
    // The clock does not move in between.
    EXPECT_NEAR(*nextDate(*p), time::absoluteTime() + 32400, 0.01) << "unknown counts as off power";
    EXPECT_TRUE(logs().contains("does not know remote device power state; fetching"));
    prediction->remoteOnCharger = true;
    EXPECT_NEAR(*nextDate(*p), time::absoluteTime() + 3600, 0.01);
    EXPECT_EQ(p->remoteDevicePowerState(), 1u);
}

TEST_F(ScheduleProviderTest, ForcingAnUnpoweredPreheatLeavesTheBudgetAlone) {
    glances->glances = {glance("a", true)};
    auto p = attach(std::make_shared<WLXGlancePowerPreheatScheduleProvider>());
    notify::notify_post(kWLXForceUnpoweredGlancePreheatNotification);
    // Neither a planning nor a run is asked for: the notification alone has to lead to the
    // preheat.
    drain();
    EXPECT_EQ(glances->preheats.size(), 1u);
    EXPECT_EQ(p->offPowerPreheatCount(), 0u);
}

// --- glance-changed and glance prelaunch ---

TEST_F(ScheduleProviderTest, TheGlanceChangedProviderRunsOnceWhenTheGlanceManagerAsks) {
    // The fake answers with this list, so the completion reports a glance that was taken on.
    glances->required = {"g1"};
    auto p = attach(std::make_shared<WLXGlanceChangedPreheatScheduleProvider>());
    // The distant future means that the provider is idle but still registered.
    EXPECT_EQ(*nextDate(*p), kWLXDistantFuture);
    wlx::WLXPIWeakNotificationCenter::defaultCenter().post(kWLXGlancesNeedPreheatNotification);
    drain();
    EXPECT_TRUE(p->needsPreheat());
    EXPECT_NEAR(*nextDate(*p), time::absoluteTime(), 0.01);
    run(*p);
    EXPECT_EQ(glances->necessary, 1);
    // The request is used up by one run; the provider waits for the next notification before it
    // gives a near date again.
    EXPECT_FALSE(p->needsPreheat());
    EXPECT_TRUE(logs().contains("Glances will be preheated"));
}

TEST_F(ScheduleProviderTest, TheGlancePrelaunchProviderWorksThroughTheGlancesThenStaysIdle) {
    glances->prelaunchable = 2;
    auto p = attach(std::make_shared<WLXGlancePrelaunchScheduleProvider>());
    // Two glances can be prelaunched, but it takes a third run to find out that none is left. Its
    // answer, false, is what makes the provider idle.
    for (int i = 0; i < 3; ++i) run(*p);
    EXPECT_EQ(glances->prelaunches, 3);
    EXPECT_FALSE(p->needsPrelaunch());
    EXPECT_EQ(*nextDate(*p), kWLXDistantFuture);
    EXPECT_TRUE(logs().contains("Glance was not prelaunched"));
}

// --- forecasts ---

TEST_F(ScheduleProviderTest, TheForecasterSumsSlotsOfAtLeastATenthPerCompleteHour) {
    installApp("com.example.mail");
    installApp("com.example.maps");
    installApp("com.example.secret", {"hidden"});
    // A slot covers 15 minutes, so ten slots hold two complete hours, slots 0 to 3 and 4 to 7.
    WLXUsageForecast f(10);
    for (auto& slot : f) {
        slot["com.example.low"] = 0.05;  // never counts, however many slots
        slot["com.example.secret"] = 0.9;
    }
    f[0]["com.example.mail"] = 0.5;
    f[1]["com.example.maps"] = 0.2;
    f[2]["com.example.maps"] = 0.2;
    f[5]["com.example.maps"] = 0.3;
    f[9]["com.example.mail"] = 0.9;  // slots 8 and 9 make no complete hour
    f[3]["com.quillon.glances.weather"] = 0.7;
    // Installed as well, so that the glance is missing from the table because of its prefix and
    // not because the library does not know it.
    installApp("com.quillon.glances.weather");
    const double now = time::absoluteTime();
    WLXBriselAppPrelaunchForecaster forecaster;
    auto table = forecaster.tableFromForecast(f, std::string("com.quillon.glances."), now);
    ASSERT_EQ(table.size(), 2u);
    // In the first hour the maps reach 0.2 + 0.2 = 0.4 and the mail 0.5, so the maps come first.
    // The second hour has only the 0.3 of slot 5.
    EXPECT_EQ(table[now], (std::vector<std::string>{"com.example.maps", "com.example.mail"})) << "ascending sums";
    EXPECT_EQ(table[now + 3600], (std::vector<std::string>{"com.example.maps"}));
}

TEST_F(ScheduleProviderTest, TheForecasterAsksTheServiceWithItsWindowAndAnswersEmptyOnFailure) {
    prediction->failure = Error(kWLXUsagePredictionErrorDomain, kWLXUsagePredictionErrorAttribute, "no attribute");
    WLXBriselAppPrelaunchForecaster forecaster;
    EXPECT_TRUE(forecaster.briselForecastedBundleIDsWithAttributeName("com.example.attr", std::nullopt).empty());
    ASSERT_EQ(prediction->requests.size(), 1u);
    const auto& r = prediction->requests[0];
    EXPECT_EQ(r.attributeType, 2);
    // The window of 1814400 s is 21 days, and the leeway of 172800 s is two days.
    EXPECT_EQ(r.window.duration, 1814400);
    EXPECT_EQ(r.temporalLeeway, 172800);
    EXPECT_EQ(r.maxElements, 1024u);
    EXPECT_TRUE(logs().contains("attributeForName returned error: "));
}

TEST_F(ScheduleProviderTest, TheForecastAppProviderPrelaunchesTheEarliestHoursAppsOnePerRun) {
    installApp("com.example.a");
    installApp("com.example.b");
    // Four slots are exactly one complete hour, so the table gets a single entry that holds both
    // apps.
    WLXUsageForecast f(4);
    f[0]["com.example.a"] = 0.2;
    f[0]["com.example.b"] = 0.6;
    prediction->forecast = f;
    auto p = attach(std::make_shared<WLXBriselAppPrelaunchScheduleProvider>());
    EXPECT_NEAR(*nextDate(*p), time::absoluteTime(), 0.01);
    ASSERT_EQ(p->bundleIDsForPrelaunchByHour().size(), 1u);
    // Without a running workspace every prelaunch is refused, so a run uses up the hour.
    run(*p);
    EXPECT_TRUE(p->bundleIDsForPrelaunchByHour().empty());
    EXPECT_TRUE(logs().contains("App was not prelaunched"));
    // The forecast is used up, and no value is given instead of the distant future. The service is
    // not asked again until a day has passed, as the count of requests shows.
    EXPECT_FALSE(nextDate(*p).has_value()) << "no new forecast within a day";
    EXPECT_EQ(prediction->requests.size(), 1u);
    EXPECT_EQ(prediction->requests[0].attribute, "com.quillon.corebrisel.attribute.bundleId");
    advance(86400s);
    // The planning is what fetches a new forecast, so the date itself is ignored.
    nextDate(*p);
    EXPECT_EQ(prediction->requests.size(), 2u);
}

TEST_F(ScheduleProviderTest, TheCableProviderPlansHalfAnHourBeforeTheLikeliestUnplugAndEightHoursLater) {
    WLXUsageForecast f(8);
    f[2]["0"] = 0.3;
    f[6]["0"] = 0.8;
    f[7]["0"] = 0.8;
    prediction->forecast = f;
    WLXGlanceCablePreheatScheduleProvider p;
    p.setQueue(queue);
    const double now = time::absoluteTime();
    // Slot 6 begins 6 * 900 = 5400 s from now, and half an hour less makes 3600 s. Slot 7 has the
    // same probability but comes later, so it does not replace slot 6. The second date follows
    // 28800 s after the first, at 32400 s.
    EXPECT_NEAR(*p.nextScheduledDate(), now + 6 * 900 - 1800, 0.01) << "the first of equal slots";
    ASSERT_EQ(p.schedule().size(), 2u);
    EXPECT_NEAR(p.schedule()[1], now + 6 * 900 - 1800 + 28800, 0.01);
    EXPECT_EQ(prediction->requests[0].window.recurrence, 86400);
    EXPECT_EQ(prediction->requests[0].value, std::optional<std::string>("0"));
    glances->supporting = {"g"};
    queue->sync([&] { p.execute(); });
    // The provider lives on the stack, so the completion queued by execute has to run before the
    // test ends.
    drain();
    EXPECT_EQ(glances->possible, 1);
    // Each run uses up one date and leaves the one eight hours later.
    EXPECT_EQ(p.schedule().size(), 1u);
}

TEST_F(ScheduleProviderTest, TheForecastGlanceProviderKeepsFivePreheatableGlancesPerHour) {
    std::vector<std::string> ids;
    WLXUsageForecast f(4);
    for (int i = 0; i < 7; ++i) {
        ids.push_back("com.quillon.glances.g" + std::to_string(i));
        installApp(ids.back());
        // The probabilities rise from 0.1 to 0.7 in steps of 0.1. The first one is exactly a tenth
        // and still counts.
        f[0][ids.back()] = 0.1 + 0.1 * i;
    }
    prediction->forecast = f;
    // ids[5] is left out: it is forecast and installed, but it cannot be preheated and so must not
    // take one of the five places.
    glances->supporting = {ids[0], ids[1], ids[2], ids[3], ids[4], ids[6]};
    glances->required = {ids[0]};
    WLXGlanceBriselPreheatScheduleProvider p;
    p.setQueue(queue);
    ASSERT_TRUE(p.nextScheduledDate().has_value());
    ASSERT_EQ(p.glanceBriselIDsForPreheatByDate().size(), 1u);
    EXPECT_EQ(p.glanceBriselIDsForPreheatByDate().begin()->second,
              (std::vector<std::string>{ids[0], ids[1], ids[2], ids[3], ids[4]}));
    queue->sync([&] { p.execute(); });
    drain();
    EXPECT_EQ(glances->resets.size(), 5u);
    // The five glances of the hour are reset one by one, but a single call then preheats whatever
    // is necessary.
    EXPECT_EQ(glances->necessary, 1);
    EXPECT_TRUE(p.glanceBriselIDsForPreheatByDate().empty());
}

// --- the device's own source ---

TEST_F(ScheduleProviderTest, TheDevicesOwnSourceForecastsFromTheRecordedGlanceDwells) {
    // The forecast starts at the present moment, so its first hour runs from 08:00 to 09:00. 08:05
    // falls in its first slot and 08:20 in its second.
    moveTo(at(22, 8));
    installApp("com.example.weather");
    installApp("com.example.timer");
    installApp("com.quillon.glances.music");
    // The wearer rested on the weather at 08:05 on three of the last 21 days, on the music glance
    // at 08:20 on four, and on the timer at 09:30 once (too rare to count).
    std::vector<wlx::BriselGlanceLingerEvent> dwells;
    for (int day : {19, 20, 21}) dwells.push_back({"com.example.weather", at(day, 8, 5), at(day, 8, 6)});
    for (int day : {18, 19, 20, 21}) dwells.push_back({"com.quillon.glances.music", at(day, 8, 20), at(day, 8, 21)});
    dwells.push_back({"com.example.timer", at(15, 9, 30), at(15, 9, 31)});
    ASSERT_TRUE(wlx::WLXPIBriselSession::whirlexBriselSession().recordGlanceDwellEvents(dwells).ok());
    // Replaces the fake from SetUp, so the forecaster below works on the events just recorded.
    WLXUsagePrediction::setShared(std::make_shared<WLXAugurelUsagePrediction>());

    WLXBriselAppPrelaunchForecaster forecaster;
    // The prefix keeps the music glance out of the apps, although it was used more often than the
    // weather. The second call passes no prefix and gets both.
    auto apps = forecaster.briselForecastedBundleIDsWithAttributeName(WLXAugurelUsagePrediction::kBundleAttribute,
                                                                      std::string("com.quillon.glances."));
    ASSERT_EQ(apps.size(), 1u);
    EXPECT_NEAR(apps.begin()->first, time::absoluteTime(), 0.01) << "the hour from now";
    EXPECT_EQ(apps.begin()->second, std::vector<std::string>{"com.example.weather"});
    auto glancesByHour = forecaster.briselForecastedBundleIDsWithAttributeName(WLXAugurelUsagePrediction::kGlanceLaunchAttribute, std::nullopt);
    ASSERT_EQ(glancesByHour.size(), 1u);
    // Three days of the weather against four of the music puts the weather first.
    EXPECT_EQ(glancesByHour.begin()->second, (std::vector<std::string>{"com.example.weather", "com.quillon.glances.music"}))
        << "ascending by probability";

    // Nothing is recorded for the cable, and the phone's charger state is not known.
    EXPECT_TRUE(forecaster.briselForecastedBundleIDsWithAttributeName("com.quillon.corebrisel.attribute.cablePlugin", std::nullopt).empty());
    EXPECT_TRUE(logs().contains("attributeForName returned error"));
    // An empty answer means unknown, which is not the same as false, that is, off the charger.
    EXPECT_FALSE(WLXUsagePrediction::shared()->remoteDeviceIsOnCharger().has_value());
}

// --- complications ---

TEST_F(ScheduleProviderTest, AComplicationAppTriedWithinTwoMinutesIsNotQueuedAgainAndARemovedOneIsForgotten) {
    // The face's complications as the companion's settings sync leaves them.
    auto setComplications = [](std::vector<std::pair<std::string, bool>> definitions) {
        std::vector<plist::Value> list;
        for (auto& [app, active] : definitions)
            list.push_back(plist::Value::dictionary({{"marionelIdentifier", plist::Value(app)}, {"active", plist::Value(active)}}));
        ASSERT_TRUE(prefs::setAppValue("ComplicationDefinitions", plist::Value::array(std::move(list)), "com.quillon.pelto-complications").ok());
    };
    PKCClockViewController::sharedClockViewController();
    setComplications({{"com.example.weather", true}, {"com.example.timer", true}, {"com.example.stocks", false}});
    auto p = attach(std::make_shared<WLXComplicationPrelaunchScheduleProvider>());
    EXPECT_NEAR(*nextDate(*p), time::absoluteTime(), 0.01);
    // The stocks complication is not active, so two of the three apps are queued.
    EXPECT_EQ(p->bundleIDsForPrelaunch().size(), 2u);
    run(*p);
    EXPECT_FALSE(p->needsPrelaunch()) << "refused prelaunches move on to the next app";
    // A refused attempt is dated like a successful one; without that the same apps would be queued
    // again at the very next planning.
    EXPECT_EQ(p->lastPrelaunchDateByBundleID().size(), 2u);
    advance(60s);
    EXPECT_EQ(*nextDate(*p), kWLXDistantFuture);
    EXPECT_TRUE(logs().contains("App com.example.weather is not running but was prelaunched within the last 2 minutes"));
    // The timer's complication stays in the list but is no longer active, which is enough to have
    // its app dropped.
    setComplications({{"com.example.weather", true}, {"com.example.timer", false}});
    // 60 s and 61 s make 121 s since the attempts, just past the two minutes, so the weather is
    // due again.
    advance(61s);
    EXPECT_NEAR(*nextDate(*p), time::absoluteTime(), 0.01);
    // Its date is forgotten with it, so an app whose complication comes back would not be held up
    // by an old attempt.
    EXPECT_EQ(p->lastPrelaunchDateByBundleID().count("com.example.timer"), 0u);
}

}  // namespace
}  // namespace whirlex
