// The network quality manager on the manual clock: tracking networks of interest and observing
// them, prediction refreshes and their timer, coalesced quality notices, advice, the path verdict
// for conditional connections and the state text.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "kestros/log/Log.h"
#include "kestros/net/ConnectionPath.h"
#include "kestros/net/Interfaces.h"
#include "kestros/net/NetworkOfInterest.h"
#include "kestros/qpc/Api.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/time/Clock.h"
#include "meshold/Core/meshold_settings.h"
#include "meshold/Managers/NETQualityManager.h"
#include "meshold/Util/trelvo_log.h"
#include "meshold/Util/trelvo_utilities.h"

namespace {

using namespace std::chrono_literals;
namespace net = kestros::net;

// Wall times, prediction dates and path durations here are 64-bit nanosecond counts. The longest
// offset in these tests, 4 * 3600 s, becomes 14,400,000,000,000, far inside the range.
constexpr int64_t kSecond = 1000000000LL;

// Stands in for a client of the manager: it counts quality notices and keeps advice levels in
// arrival order. Handlers given the same list also write their names to it, which shows the order
// between handlers. The list is borrowed, so it must outlive the notices.
struct RecordingHandler : NETQualityManagerDelegate {
    explicit RecordingHandler(std::vector<std::string>* order = nullptr, std::string name = "") :
        order(order), name(std::move(name)) {}
    void handleNetworkQualityChange(NETQualityManager&) override {
        ++qualityChanges;
        if (order) order->push_back(name);
    }
    void handleWiFiAlternateNetworkAdviceLevelChanged(NETQualityManager&, uint32_t level) override {
        advice.push_back(level);
    }
    int qualityChanges = 0;
    std::vector<uint32_t> advice;
    std::vector<std::string>* order;
    std::string name;
};

// Runs on the manual clock: nothing timed happens until a test calls advance(), and queued work is
// run by drain(). The helpers that change networks drain before they return, so a test can check
// the manager straight after them.
class QualityManagerTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        // As with the syslog function of the same name, a mask of 0 asks for the current one
        // without changing it. It is read before the level is raised so that TearDown can put back
        // what was there.
        previousMask_ = kestros::log::setlogmask(0);
        trelvo_log_set_level(7, false);
    }
    void TearDown() override {
        // The level goes back first and the saved mask last, so the mask from before the test is
        // what remains.
        trelvo_log_set_level(6, false);
        kestros::log::setlogmask(previousMask_);
        DeviceTest::TearDown();
    }
    net::NetworkOfInterestService& service() { return net::NetworkOfInterestService::shared(); }
    // Returns after the service's callbacks have run. Tests make the manager beforehand, so it
    // already tracks the network when this returns.
    net::NetworkOfInterestPtr add(int32_t type) {
        auto n = net::NetworkOfInterest::create(type);
        service().addNetwork(n);
        drain();
        return n;
    }
    int64_t now() { return kestros::time::wallNanoseconds(); }
    // A prediction to the quality that far from now (none: without a change point).
    net::NetworkPrediction prediction(int32_t quality, std::optional<int64_t> fromNowSeconds) {
        // The offset is taken from the clock at the moment of the call: prediction(50, 600)
        // changes 600 s after now, and a later advance() brings that point closer. Confidence and
        // resolution are the same for each prediction made here, so cases differ in quality and
        // time alone.
        net::NetworkPrediction p;
        if (fromNowSeconds) p.changePointAt = now() + *fromNowSeconds * kSecond;
        p.toQuality = quality;
        p.confidence = 0.75;
        p.resolutionSeconds = 900;
        return p;
    }
    void setModel(const net::NetworkOfInterestPtr& n, std::vector<net::NetworkPrediction> predictions) {
        // The current wall time becomes the model's date. The manager refreshes its predictions on
        // a new date, and the drain lets that refresh finish.
        n->setPredictionModel(now(), std::move(predictions));
        drain();
    }
    net::nw_path_t conditionalPath(const char* interfaceName, int64_t startFromNowSeconds = 0,
                                   int64_t durationSeconds = 3600, bool passive = false) {
        auto parameters = net::nw_parameters_create();
        parameters->conditionalConnection = true;
        parameters->conditionalConnectionPassive = passive;
        // The start is a wall-clock time because the deadline can be compared with that clock
        // only. With the defaults the window opens now and lasts an hour, so the deadline stays
        // out of the way unless a test shortens the window or moves the clock.
        parameters->startTime = net::dispatchWallTimeNow(startFromNowSeconds * kSecond);
        parameters->duration = uint64_t(durationSeconds * kSecond);
        auto path = net::nw_path_create(parameters);
        path->interfaceIndex = net::interfaceIndex(interfaceName);
        return path;
    }
    void setQualityEvaluation(bool enabled) {
        auto settings = kestros::qpc::qpc_dictionary_create();
        // The log level travels with the switch, so the settings handed over still ask for the
        // debug lines that tests search for.
        kestros::qpc::qpc_dictionary_set_int64(settings, "meshold_log_level", 7);
        kestros::qpc::qpc_dictionary_set_bool(settings, kNetworkQualityEvaluationEnabledSetting, enabled);
        meshold_settings_changed(settings, enabled ? 1 : 2);
    }
    int previousMask_ = 0;
};

// Each row sets up Wi-Fi and cellular and names the expected verdict. The rows show the order of
// the decision: a path off cellular passes, then a Wi-Fi improvement expected soon refuses, and
// after that the state of cellular decides.
TEST_F(QualityManagerTest, PathVerdictForConditionalConnections) {
    struct Case {
        const char* name;
        const char* interface;
        std::optional<std::vector<net::NetworkPrediction>> wifi;  // none: Wi-Fi not tracked
        // Once Wi-Fi has not settled the matter, {true, false} is the one state that refuses.
        // {true, true} passes as all satisfied, {false, false} passes because the information is
        // missing, and an untracked network passes too.
        std::optional<std::pair<bool, bool>> cellular;            // willGetInvites, invited; none: not tracked
        bool satisfied;
        const char* reason;
    };
    // The look-ahead is 3 h, or 10800 s: a change in 10000 s counts and one in 14400 s does not.
    // These change points are worked out once, while the table is built, so the loop must not move
    // the clock far before a row is evaluated.
    const Case cases[] = {
        {"over Wi-Fi", "en0", std::vector{prediction(50, 600)}, std::pair{true, false}, true,
         kQualityReasonNonCellular},
        {"Wi-Fi fair within 3 h", "pdp_ip0", std::vector{prediction(50, 3600)}, std::pair{true, true}, false,
         kQualityReasonWiFiSoon},
        {"Wi-Fi best within 3 h", "pdp_ip0", std::vector{prediction(100, 10000)}, std::nullopt, false,
         kQualityReasonWiFiSoon},
        {"Wi-Fi to none does not count", "pdp_ip0", std::vector{prediction(0, 600)}, std::nullopt, true,
         kQualityReasonCellularNotTracked},
        {"Wi-Fi after the look-ahead", "pdp_ip0", std::vector{prediction(100, 4 * 3600)}, std::pair{false, false},
         true, kQualityReasonCellularInfoMissing},
        {"prediction without a change point is skipped", "pdp_ip0",
         std::vector{prediction(100, std::nullopt), prediction(0, 60)}, std::pair{true, true}, true,
         kQualityReasonAllSatisfied},
        {"Wi-Fi not tracked, cellular not inviting", "pdp_ip0", std::nullopt, std::pair{true, false}, false,
         kQualityReasonCellularNotGood},
        {"Wi-Fi without predictions", "pdp_ip0", std::vector<net::NetworkPrediction>{}, std::pair{true, true}, true,
         kQualityReasonAllSatisfied},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A restart gives each row a new manager and no networks left from the row before. The
        // base class versions are called by name so that the mask saved by this fixture's SetUp is
        // not overwritten.
        kestros::testing::DeviceTest::TearDown();
        kestros::testing::DeviceTest::SetUp();
        trelvo_log_set_level(7, false);
        auto manager = NETQualityManager::sharedManager();
        ASSERT_TRUE(manager);
        // The manager exists by now, so it sees the network arrive and picks up the model through
        // its own observers.
        if (c.wifi) setModel(add(net::kNOIInterfaceWiFi), *c.wifi);
        if (c.cellular) {
            auto cell = add(net::kNOIInterfaceCellular);
            cell->setWillGetDiscretionaryTrafficInvites(c.cellular->first);
            cell->setDiscretionaryTrafficInvited(c.cellular->second);
        }
        drain();
        // Goes through the connection library instead of calling the manager, which also proves
        // that the manager has installed its hook there.
        auto path = net::nw_path_evaluate_with_helpers(conditionalPath(c.interface));
        EXPECT_EQ(path->networkQualitySatisfied, c.satisfied);
        // The path carries a reason for a refusal only, while the log line names the reason for
        // both verdicts.
        EXPECT_EQ(path->reasonDescription, c.satisfied ? "" : c.reason);
        EXPECT_TRUE(logs().contains(std::string("network quality is ") + (c.satisfied ? "satisfied" : "not satisfied") +
                                    " with reason: " + c.reason));
        if (!c.wifi) {
            EXPECT_TRUE(logs().contains("WiFi is not tracked, skipping WiFi prediction evaluation"));
        }
    }
}

TEST_F(QualityManagerTest, OrdinaryAndPassiveConnectionsAreAlwaysSatisfied) {
    auto manager = NETQualityManager::sharedManager();
    // Best quality in 60 s would refuse an active conditional connection on cellular, so the
    // passes below come from the kind of connection and not from the networks.
    setModel(add(net::kNOIInterfaceWiFi), {prediction(100, 60)});
    auto ordinary = net::nw_path_create(net::nw_parameters_create());
    ordinary->interfaceIndex = net::interfaceIndex("pdp_ip0");
    // Starts from a refusal, so the later check shows that the manager wrote the verdict.
    ordinary->networkQualitySatisfied = false;
    manager->evaluatePathBasedOnNetworkQuality(ordinary);
    EXPECT_TRUE(ordinary->networkQualitySatisfied);
    auto passive = conditionalPath("pdp_ip0", 0, 3600, true);
    manager->evaluatePathBasedOnNetworkQuality(passive);
    EXPECT_TRUE(passive->networkQualitySatisfied);
    EXPECT_FALSE(logs().contains("network quality is")) << "no verdict message for either";
}

TEST_F(QualityManagerTest, NearTheDeadlineOrWithEvaluationOffTheNetworksDoNotMatter) {
    auto manager = NETQualityManager::sharedManager();
    setModel(add(net::kNOIInterfaceWiFi), {prediction(100, 60)});
    // A window of 100 s puts the 90 % mark at 90 s. The path is refused at 89 s and let through at
    // 91 s with the same networks. The Wi-Fi change point, at 60 s, is already 29 s past at the
    // first check and still holds the path back.
    auto path = conditionalPath("pdp_ip0", 0, 100);
    advance(89s);
    manager->evaluatePathBasedOnNetworkQuality(path);
    EXPECT_FALSE(path->networkQualitySatisfied) << "before 90 % of the window";
    advance(2s);
    manager->evaluatePathBasedOnNetworkQuality(path);
    EXPECT_TRUE(path->networkQualitySatisfied);
    EXPECT_TRUE(logs().contains(std::string("with reason: ") + kQualityReasonDeadline));

    // This window opens now and lasts an hour, so its deadline is far off and the pass below can
    // come from the setting alone.
    auto fresh = conditionalPath("pdp_ip0");
    setQualityEvaluation(false);
    manager->evaluatePathBasedOnNetworkQuality(fresh);
    EXPECT_TRUE(fresh->networkQualitySatisfied);
    EXPECT_TRUE(logs().contains(std::string("with reason: ") + kQualityReasonDisabledBySettings));
    // The same path is refused again once evaluation is back on, so an earlier pass does not stick
    // to it.
    setQualityEvaluation(true);
    manager->evaluatePathBasedOnNetworkQuality(fresh);
    EXPECT_FALSE(fresh->networkQualitySatisfied);
}

// The deadline is judged on the wall clock only: a start in machine time (or the default start of
// 0) cannot be compared with it, so the deadline never lets such a connection through and its
// networks decide, however long ago it started.
TEST_F(QualityManagerTest, AMachineTimeStartIsJudgedOnItsNetworks) {
    auto manager = NETQualityManager::sharedManager();
    setModel(add(net::kNOIInterfaceWiFi), {prediction(100, 600)});
    struct Case {
        const char* name;
        bool defaultStart;
    };
    for (const Case& c : {Case{"machine-time start", false}, Case{"default start of 0", true}}) {
        SCOPED_TRACE(c.name);
        auto path = conditionalPath("pdp_ip0", 0, 100);
        // Replaces the wall-clock start from conditionalPath. After the 200 s below, a 100 s
        // window would be long past its 90 % mark if the start could be compared.
        path->parameters->startTime = c.defaultStart ? 0 : trelvo_mach_time_now();
        advance(200s);
        // Drops the lines of the previous case, so the checks below see this evaluation only. The
        // Wi-Fi change at 600 s is still ahead in both cases, which run at 200 s and 400 s.
        logs().clear();
        manager->evaluatePathBasedOnNetworkQuality(path);
        EXPECT_FALSE(path->networkQualitySatisfied);
        EXPECT_EQ(path->reasonDescription, kQualityReasonWiFiSoon);
        EXPECT_TRUE(logs().contains("trelvo_dispatch_times_are_in_order We cannot compare wall and mach clocks"));
        EXPECT_FALSE(logs().contains(kQualityReasonDeadline));
    }
}

TEST_F(QualityManagerTest, TrackingObservesTheNetworkAndRefreshesItsPredictions) {
    auto manager = NETQualityManager::sharedManager();
    EXPECT_EQ(service().trackRequests(net::kNOIInterfaceWiFi), 1u);
    EXPECT_EQ(service().trackRequests(net::kNOIInterfaceCellular), 1u);
    auto handler = std::make_shared<RecordingHandler>();
    manager->registerChangeHandler(handler);
    EXPECT_FALSE(manager->hasPredictionsRefreshTimer());
    // Built by hand instead of with add(), because the model has to be in place before the service
    // offers the network. The first refresh then has a prediction to bring.
    auto wifi = net::NetworkOfInterest::create(net::kNOIInterfaceWiFi);
    wifi->setPredictionModel(now(), {prediction(50, 600)});
    service().addNetwork(wifi);
    drain();
    ASSERT_EQ(manager->trackedNetworks().size(), 1u);
    EXPECT_EQ(manager->getTrackedNetworkOfType(net::kNOIInterfaceWiFi), wifi);
    EXPECT_EQ(manager->getTrackedNetworkOfType(net::kNOIInterfaceCellular), nullptr);
    // The observers the manager puts on one network. The count must be back at 0 after the network
    // is removed, or the manager would still be hearing from a network it no longer tracks.
    EXPECT_EQ(wifi->observerCount(), 4u);
    EXPECT_EQ(service().updateRequests(), 1u);
    EXPECT_EQ(wifi->predictions().size(), 1u) << "the refresh brought the model's predictions";
    EXPECT_TRUE(manager->hasPredictionsRefreshTimer());
    EXPECT_TRUE(logs().contains("set up network predictions refresh timer for 21600 seconds"));
    EXPECT_TRUE(logs().contains("refreshed network predictions for WiFi network with model date:"));
    advance(100ms);
    EXPECT_EQ(handler->qualityChanges, 1) << "the refresh's notice";

    // The clock has moved 100 ms since the first model, so this one has a new date. That is enough
    // for a refresh even though it holds no predictions.
    wifi->setPredictionModel(now(), {});
    drain();
    EXPECT_EQ(service().updateRequests(), 2u) << "a new model date refreshes";
    EXPECT_TRUE(logs().contains("updated model for"));
    advance(100ms);
    EXPECT_EQ(handler->qualityChanges, 2);

    // Two advances of 100 ms came before, so this reaches 21599.2 s after the timer was set up,
    // just short of 21600. One more second passes it, and the spare 200 ms leaves room for the
    // notice that follows a refresh by 100 ms.
    advance(std::chrono::seconds(NETQualityManager::kPredictionsRefreshSeconds - 1));
    EXPECT_EQ(service().updateRequests(), 2u) << "six hours after the timer was set up";
    advance(1s);
    EXPECT_EQ(service().updateRequests(), 3u) << "the periodic refresh";
    advance(std::chrono::seconds(NETQualityManager::kPredictionsRefreshSeconds));
    EXPECT_EQ(service().updateRequests(), 4u) << "and every six hours";

    service().setUpdatesFail(true);
    manager->refreshNetworkPredictionsForAllTrackedNetworks();
    // Twice the delay of a notice, so one caused by the failed refresh would have arrived by now.
    advance(200ms);
    EXPECT_TRUE(logs().contains("skipping change event because updatePredictionsForNOI returned error"));
    EXPECT_EQ(handler->qualityChanges, 4) << "the periodic refreshes notified; the failed one did not";

    service().removeNetwork(wifi);
    drain();
    EXPECT_TRUE(manager->trackedNetworks().empty());
    EXPECT_EQ(wifi->observerCount(), 0u);
}

TEST_F(QualityManagerTest, LosingEveryNetworkStopsTrackingAndAsksAgain) {
    auto manager = NETQualityManager::sharedManager();
    auto wifi = add(net::kNOIInterfaceWiFi);
    auto cell = add(net::kNOIInterfaceCellular);
    ASSERT_EQ(manager->trackedNetworks().size(), 2u);
    service().stopTrackingAll();
    drain();
    EXPECT_FALSE(logs().contains("mismatched tracked networks"));
    EXPECT_EQ(service().trackRequests(net::kNOIInterfaceWiFi), 2u);
    EXPECT_EQ(service().trackRequests(net::kNOIInterfaceCellular), 2u);
    EXPECT_EQ(manager->trackedNetworks().size(), 2u) << "the service offers both again";
    // Four and not eight: the old observers were taken off before the network was tracked again.
    EXPECT_EQ(wifi->observerCount(), 4u);

    // Names one network while two are tracked. The manager logs the mismatch and still lets go of
    // the cellular network, which was not in the list.
    manager->didStopTrackingAllNOIs({wifi});
    EXPECT_TRUE(logs().contains("mismatched tracked networks"));
    EXPECT_EQ(cell->observerCount(), 0u);
}

TEST_F(QualityManagerTest, QualityNoticesCoalesceAndAdviceGoesOutAtOnce) {
    auto manager = NETQualityManager::sharedManager();
    auto wifi = add(net::kNOIInterfaceWiFi);
    auto cell = add(net::kNOIInterfaceCellular);
    // Tracking a network refreshes its predictions and leaves a notice waiting. It has to go out
    // before the handlers register, or they would record it as well.
    advance(100ms);  // the refreshes' notice
    std::vector<std::string> order;
    auto first = std::make_shared<RecordingHandler>(&order, "first");
    auto second = std::make_shared<RecordingHandler>(&order, "second");
    auto gone = std::make_shared<RecordingHandler>(&order, "gone");
    manager->registerChangeHandler(first);
    manager->registerChangeHandler(gone);
    manager->registerChangeHandler(second);
    // Takes out the middle one of three handlers, so the check below also shows that the others
    // keep their order.
    manager->unregisterChangeHandler(gone);

    cell->setWillGetDiscretionaryTrafficInvites(true);
    cell->setDiscretionaryTrafficInvited(true);
    wifi->setDiscretionaryTrafficInvited(true);
    // The counter goes up with each change, before any clock advance, but the three changes share
    // one notice 100 ms after them. It returns to 0 when that notice goes out.
    EXPECT_EQ(manager->changePending(), 3);
    advance(99ms);
    EXPECT_TRUE(order.empty());
    advance(1ms);
    EXPECT_EQ(order, (std::vector<std::string>{"first", "second"})) << "once each, in registration order";
    EXPECT_EQ(manager->changePending(), 0);

    cell->setConsiderAlternate(net::kNWAdviceLevelStrong);
    EXPECT_TRUE(first->advice.empty()) << "cellular advice is not passed on";
    // No clock advance follows, so a level that waited for the coalesced notice would be missing
    // from the check below.
    wifi->setConsiderAlternate(net::kNWAdviceLevelWeak);
    EXPECT_EQ(first->advice, (std::vector<uint32_t>{net::kNWAdviceLevelWeak})) << "at once";
    EXPECT_EQ(second->advice, (std::vector<uint32_t>{net::kNWAdviceLevelWeak}));
    EXPECT_EQ(manager->changePending(), 0) << "advice is no quality notice";
    EXPECT_TRUE(logs().contains("updated considerAlternate for"));
}

TEST_F(QualityManagerTest, HandlersByParametersOnlyForConditionalConnections) {
    auto manager = NETQualityManager::sharedManager();
    auto ordinary = std::make_shared<RecordingHandler>();
    auto conditional = std::make_shared<RecordingHandler>();
    auto none = std::make_shared<RecordingHandler>();
    // Registration with ordinary or null parameters is quietly ignored, so callers may pass
    // whatever parameters they have without checking them first.
    manager->registerChangeHandler(ordinary, net::nw_parameters_create());
    manager->registerChangeHandler(conditional, conditionalPath("en0")->parameters);
    manager->registerChangeHandler(none, nullptr);
    manager->notifyOfNetworkQualityChange();
    advance(100ms);
    EXPECT_EQ(ordinary->qualityChanges, 0);
    EXPECT_EQ(conditional->qualityChanges, 1);
    EXPECT_EQ(none->qualityChanges, 0);
}

TEST_F(QualityManagerTest, StateText) {
    auto manager = NETQualityManager::sharedManager();
    EXPECT_EQ(manager->privateDescription(), "-- Network Quality Manager --\n\tNo tracked networks\n");
    auto cell = add(net::kNOIInterfaceCellular);
    cell->setWillGetDiscretionaryTrafficInvites(true);
    // A fixed wall time makes the expected text exact: 1800000000 s is 2027-01-15 08:00:00 UTC,
    // and the change point 3600 s later prints as 09:00:00.
    clock().setWall(1800000000LL * kSecond);
    net::NetworkPrediction p;
    p.changePointAt = 1800003600LL * kSecond;
    p.toQuality = 100;
    p.confidence = 0.5;
    p.resolutionSeconds = 300;
    net::NetworkPrediction q = p;
    // 7 matches none of the named qualities, so the text falls back to "Unknown" where 100 prints
    // as "Best".
    q.toQuality = 7;
    cell->setPredictionModel(1800000000LL * kSecond, {p, q});
    drain();
    EXPECT_EQ(manager->privateDescription(),
              "-- Network Quality Manager --\n"
              "Cellular Network\n"
              "\tAdvice for alternate network:  0\n"
              "\tSupports network quality info: 1\n"
              "\tAllows background traffic now: 0\n"
              "\tPrediction model date:         2027-01-15 08:00:00 +0000\n"
              "\tPredictions:\n"
              "\t\t- prediction @2027-01-15 09:00:00 +0000: Best quality, 0.500000 confidence, 300s resolution\n"
              "\t\t- prediction @2027-01-15 09:00:00 +0000: Unknown quality, 0.500000 confidence, 300s resolution\n");
}

// The first call settles the outcome for good: a failed attempt is remembered and not tried again
// when the service returns. Callers therefore have to cope with a null manager, and path
// evaluation still gives back a path without one.
TEST_F(QualityManagerTest, NoManagerWithoutTheService) {
    service().setAvailable(false);
    EXPECT_EQ(NETQualityManager::sharedManager(), nullptr);
    EXPECT_TRUE(logs().contains("NWNetworkOfInterestManager alloc failed"));
    service().setAvailable(true);
    EXPECT_EQ(NETQualityManager::sharedManager(), nullptr) << "made once only";
    EXPECT_FALSE(net::nw_path_evaluate_with_helpers(conditionalPath("pdp_ip0")) == nullptr);
}

// The connection library evaluates paths on its own threads while networks come and go on the
// main queue.
class QualityThreadedTest : public kestros::testing::ThreadedDeviceTest {};

// One thread evaluates 500 paths while this one adds and removes a network 20 times. The verdicts
// depend on timing and are not checked; what counts is that both sides finish and no network stays
// tracked.
TEST_F(QualityThreadedTest, HookRunsBesideTrackingChanges) {
    auto manager = NETQualityManager::sharedManager();
    ASSERT_TRUE(manager);
    auto& service = net::NetworkOfInterestService::shared();
    // Filled in completely before the thread starts, because the 500 paths share this one object.
    auto parameters = net::nw_parameters_create();
    parameters->conditionalConnection = true;
    parameters->startTime = net::dispatchWallTimeNow();
    parameters->duration = uint64_t(3600 * kSecond);
    std::thread evaluator([&] {
        for (int i = 0; i < 500; ++i) {
            auto path = net::nw_path_create(parameters);
            path->interfaceIndex = net::interfaceIndex("pdp_ip0");
            net::nw_path_evaluate_with_helpers(path);
        }
    });
    for (int i = 0; i < 20; ++i) {
        auto wifi = net::NetworkOfInterest::create(net::kNOIInterfaceWiFi);
        net::NetworkPrediction p;
        // A fair quality 60 s ahead lies within the look-ahead, so an evaluation that meets this
        // network has a prediction to weigh.
        p.changePointAt = kestros::time::wallNanoseconds() + 60 * kSecond;
        p.toQuality = net::kNOIQualityFair;
        wifi->setPredictionModel(kestros::time::wallNanoseconds(), {p});
        service.addNetwork(wifi);
        // Draining between adding and removing makes the manager really track the network in each
        // round; otherwise the two changes could be handled together.
        drain();
        service.removeNetwork(wifi);
        drain();
    }
    // The thread uses the parameters by reference, so it must end before this function returns.
    evaluator.join();
    EXPECT_TRUE(manager->trackedNetworks().empty());
}

}  // namespace
