// Warming glances through the glance manager: which glances need it, preheats by usage-prediction
// identifier (reloading stale glances first), app-glance preheats with their errors, resets,
// prelaunching one glance at a time, and the notice that warming work exists.

#include <gtest/gtest.h>

#include "Whirlex/Glances/WLXGlanceManager.h"
#include "Whirlex/Glances/WLXGlanceWarmUpOperations.h"
#include "Whirlex/Glances/tests/GlanceTestSupport.h"
#include "kestros/notify/NotificationCenter.h"
#include "kestros/testing/DeviceTest.h"

namespace whirlex {
namespace {

using namespace whirlex::testing;
using Strings = std::vector<std::string>;

// Both bits are set together because add() gives a controller an identifier only when
// kBriselIdentifier is present, and the preheat calls below pick glances by that identifier.
constexpr uint32_t kWarm = WUISGlanceServiceViewController::kPreheat | WUISGlanceServiceViewController::kBriselIdentifier;
// This lacks the identifier bit, so a glance added with it gets a controller without an
// identifier; the tests reach it through the prelaunch calls, not by name.
constexpr uint32_t kPrelaunch = WUISGlanceServiceViewController::kPrelaunchBundleID;

// Each test fills the shared manager through add(), calls it, then drains the queues before
// looking at results. The controllers map keeps the test's own hold on every controller handed to
// a glance, so its preheat count can still be read after the glance has taken another one.
class GlancePreheatTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        factory = std::make_shared<TableGlanceFactory>();
        manager = WLXGlanceManager::sharedInstance();
        manager->setGlanceFactory(factory);
        drain();
    }
    void TearDown() override {
        // The fixture lets go of the manager before the base class tears down, the reverse of the
        // order in SetUp.
        manager.reset();
        DeviceTest::TearDown();
    }
    // A glance with a controller (when ops is given), placed in the manager's list.
    WLXGlancePtr add(const std::string& bundle, std::optional<uint32_t> ops, bool active = true,
                     std::optional<std::string> prelaunch = std::nullopt) {
        auto g = builtInGlance(bundle, active);
        if (ops) {
            // With kWarm the identifier equals the bundle, so "com.example.weather" can be named
            // in a preheat; with kPrelaunch or 0 it stays empty.
            auto brisel = (*ops & WUISGlanceServiceViewController::kBriselIdentifier) ? std::optional(bundle) : std::nullopt;
            auto vc = makeTestVC(*ops, brisel, std::move(prelaunch));
            controllers[bundle] = vc;
            // The closure holds both pointers by value, and the drain that follows means the
            // controller is attached before the glance enters the manager's list.
            onMain([g, vc] { g->setViewController(vc); });
            drain();
        }
        // The list is read, extended and set as a whole, so glances stand in the order of the
        // add() calls. The prelaunch and outward-order tests depend on that order.
        auto list = manager->glances();
        list.push_back(g);
        manager->setGlances(list);
        return g;
    }
    Strings preheat(Strings ids) {
        // An optional tells a completion that never ran from one that answered with an empty list.
        // The closure writes to this local by reference, so the drain has to come before the
        // return.
        std::optional<Strings> got;
        manager->preheatGlancesWithBriselIdentifiers(std::move(ids), kestros::dispatch::Queue::main(),
                                                     [&](Strings preheated) { got = std::move(preheated); });
        drain();
        EXPECT_TRUE(got) << "the completion ran";
        // The placeholder matches no expected list, so a missing answer also fails a test that
        // expects an empty one.
        return got.value_or(Strings{"(no answer)"});
    }
    std::shared_ptr<TableGlanceFactory> factory;
    std::shared_ptr<WLXGlanceManager> manager;
    std::map<std::string, std::shared_ptr<TestGlanceViewController>> controllers;
};

TEST_F(GlancePreheatTest, OnlyNamedGlancesThatCanBePreheatedAreWarmed) {
    add("com.example.weather", kWarm);
    add("com.example.timer", kWarm);
    add("com.example.plain", 0);
    add("com.example.off", kWarm, false);
    // Of the four names one survives: "nobody" matches no glance, "plain" has neither bit and
    // "off" is inactive. The timer could be warmed but is not named, so its count stays 0.
    EXPECT_EQ(preheat({"com.example.weather", "com.example.nobody", "com.example.plain", "com.example.off"}),
              Strings{"com.example.weather"});
    EXPECT_EQ(controllers["com.example.weather"]->preheats, 1);
    EXPECT_EQ(controllers["com.example.timer"]->preheats, 0);
    EXPECT_EQ(controllers["com.example.off"]->preheats, 0);
    // Without a completion the work is the same.
    manager->preheatGlancesWithBriselIdentifiers({"com.example.timer"}, nullptr, nullptr);
    drain();
    EXPECT_EQ(controllers["com.example.timer"]->preheats, 1);
}

TEST_F(GlancePreheatTest, AStaleGlanceIsReloadedBeforeItIsPreheated) {
    // The factory must know the bundle before the preheat, since the reload asks it for the
    // replacement controller.
    factory->known = {{"com.example.weather", kWarm}};
    auto g = add("com.example.weather", kWarm);
    auto old = g->viewController();
    g->setNeedsReload(true);
    EXPECT_EQ(preheat({"com.example.weather"}), Strings{"com.example.weather"});
    EXPECT_FALSE(g->needsReload());
    ASSERT_EQ(factory->made.size(), 1u);
    EXPECT_EQ(g->viewController(), factory->made[0]);
    EXPECT_EQ(factory->made[0]->preheats, 1) << "the new controller is the one warmed";
    // The map still holds the first controller, not the factory's replacement, so a count of 0
    // shows that the stale one was never warmed.
    EXPECT_EQ(controllers["com.example.weather"]->preheats, 0);
    EXPECT_NE(old, g->viewController());
}

TEST_F(GlancePreheatTest, WhatIsMissingIsPreheatedOnceAndEverythingOnRequest) {
    add("com.example.weather", kWarm);
    add("com.example.timer", kWarm);
    add("com.example.plain", 0);
    const Strings both{"com.example.weather", "com.example.timer"};
    // Both lists start out equal; supporting is about ability, while requiring also depends on
    // what has been warmed already, so only the second one empties below.
    EXPECT_EQ(manager->briselIdentifiersForGlancesSupportingPreheat(), both);
    EXPECT_EQ(manager->briselIdentifiersForGlancesRequiringPreheat(), both);
    // Taking a member pointer lets the two bulk preheats share one body. Each run has its own
    // optional, so an earlier answer can't be mistaken for a new one.
    auto run = [&](auto op) {
        std::optional<Strings> got;
        (manager.get()->*op)(kestros::dispatch::Queue::main(), [&](Strings s) { got = std::move(s); });
        drain();
        return got.value_or(Strings{"(no answer)"});
    };
    EXPECT_EQ(run(&WLXGlanceManager::preheatAllNecessaryGlancesWithCallbackQueue), both);
    EXPECT_TRUE(manager->briselIdentifiersForGlancesRequiringPreheat().empty());
    EXPECT_EQ(run(&WLXGlanceManager::preheatAllNecessaryGlancesWithCallbackQueue), Strings{}) << "nothing left to warm";
    EXPECT_EQ(controllers["com.example.weather"]->preheats, 1);
    // Asking for all possible glances ignores what is already warm, which is why the count goes
    // from 1 to 2.
    EXPECT_EQ(run(&WLXGlanceManager::preheatAllPossibleGlancesWithCallbackQueue), both);
    EXPECT_EQ(controllers["com.example.weather"]->preheats, 2);

    // A reset makes one glance need warming again; an unknown identifier resets nothing.
    manager->resetPreheatForGlanceWithBriselIdentifier("com.example.timer");
    manager->resetPreheatForGlanceWithBriselIdentifier("com.example.nobody");
    drain();
    EXPECT_EQ(manager->briselIdentifiersForGlancesRequiringPreheat(), Strings{"com.example.timer"});
}

TEST_F(GlancePreheatTest, AppGlancePreheatNamesWhyAGlanceCannotBeWarmed) {
    // This hides the fixture's add(): it makes app glances, whose identifier is the name plus
    // "Glance", and files controllers under the short name, as in controllers["tides"].
    auto add = [&](const std::string& name, std::optional<uint32_t> ops, bool active) {
        auto g = appGlance("com.example." + name, name + "Glance", active);
        if (ops) {
            auto vc = makeTestVC(*ops, "com.example." + name);
            controllers[name] = vc;
            onMain([g, vc] { g->setViewController(vc); });
            drain();
        }
        auto list = manager->glances();
        list.push_back(g);
        manager->setGlances(list);
    };
    add("lunch", kWarm, true);
    // No options means no controller is attached, which leads to code 3 below; "tides" has one but
    // is inactive, which leads to code 2.
    add("tea", std::nullopt, true);
    add("tides", kWarm, false);
    struct Case {
        Strings ids;
        bool success;
        // Kept apart from success because an empty request fails without giving an error. One
        // glance that can't be warmed also makes the whole answer false, even beside "lunch".
        std::optional<int64_t> code;
        std::string description;
    };
    const Case cases[] = {
        {{"lunchGlance"}, true, std::nullopt, ""},
        {{}, false, std::nullopt, ""},
        {{"lunchGlance", "teaGlance"}, false, 3, "Glance with VantleKit identifier teaGlance has no view controller"},
        {{"tidesGlance"}, false, 2, "Glance with VantleKit identifier tidesGlance cannot be preheated"},
    };
    for (auto& c : cases) {
        // The outer optional says whether the completion ran, the inner one whether it carried an
        // error.
        std::optional<std::pair<bool, std::optional<kestros::Error>>> got;
        manager->preheatGlanceWithVantleKitIdentifiers(c.ids, [&](bool ok, std::optional<kestros::Error> e) { got.emplace(ok, e); });
        drain();
        ASSERT_TRUE(got) << c.description;
        EXPECT_EQ(got->first, c.success) << c.description;
        EXPECT_EQ(got->second.has_value(), c.code.has_value()) << c.description;
        // Both sides are checked before they are dereferenced; a mismatch has already been
        // reported by the expectation above.
        if (c.code && got->second) {
            EXPECT_TRUE(got->second->is(kWLXGlanceManagerErrorDomain, *c.code));
            EXPECT_EQ(got->second->localizedDescription(), c.description);
        }
    }
    EXPECT_EQ(controllers["tides"]->preheats, 0);
}

// Walks the list in order: "plain" is passed over, the first call takes the weather glance, the
// second the timer, and the third finds nothing and answers false.
TEST_F(GlancePreheatTest, PrelaunchTakesTheFirstGlanceThatWantsItUntilNoneIsLeft) {
    add("com.example.plain", 0);
    auto first = add("com.example.weather", kPrelaunch, true, "com.example.weather.app");
    auto second = add("com.example.timer", kPrelaunch, true, "com.example.timer.app");
    std::vector<bool> answers;
    auto next = [&] {
        manager->prelaunchNextGlanceWithCallbackQueue(kestros::dispatch::Queue::main(), [&](bool found) { answers.push_back(found); });
        drain();
    };
    next();
    EXPECT_TRUE(first->isPrelaunched());
    EXPECT_FALSE(second->isPrelaunched());
    next();
    EXPECT_TRUE(second->isPrelaunched());
    next();
    EXPECT_EQ(answers, (std::vector<bool>{true, true, false}));
}

TEST_F(GlancePreheatTest, TheNoticeIsPostedOnlyWhileWarmingWorkExists) {
    int posts = 0;
    auto& center = kestros::notify::NotificationCenter::defaultCenter();
    auto token = center.addObserver(kWLXGlancesNeedPreheatNotification, nullptr,
                                    [&](const kestros::notify::Notification&) { ++posts; });
    auto post = [&] {
        // The count starts again at every call, so each result stands for one request to the
        // manager and not a running total.
        posts = 0;
        manager->postChangeNotificationIfNeeded();
        drain();
        return posts;
    };
    add("com.example.plain", 0);
    EXPECT_EQ(post(), 0) << "nothing can be warmed";
    auto prelaunched = add("com.example.weather", kPrelaunch, true, "com.example.weather.app");
    EXPECT_EQ(post(), 1) << "a prelaunch is due";
    // The glance is prelaunched directly, not through the manager, so the next check shows that
    // the manager goes by the glance's own state.
    prelaunched->prelaunch();
    drain();
    EXPECT_EQ(post(), 0);
    add("com.example.timer", kWarm);
    EXPECT_EQ(post(), 1) << "a preheat is due";
    EXPECT_EQ(preheat({"com.example.timer"}), Strings{"com.example.timer"});
    EXPECT_EQ(post(), 0) << "everything is prelaunched or preheated";
    // The observer writes to a local counter by reference, so it has to be removed before the test
    // returns.
    center.removeObserver(token);
}

}  // namespace
}  // namespace whirlex

namespace whirlex {
namespace {

TEST_F(GlancePreheatTest, TheManagerIsTheWarmUpProvidersWayToItsGlancesOutwardFromTheSelectedOne) {
    for (auto b : {"com.example.a", "com.example.b", "com.example.c", "com.example.d"}) add(b, kWarm);
    manager->setSelectedGlanceIdentifier("com.example.b");
    drain();
    auto operations = WLXGlanceWarmUpOperations::shared();
    ASSERT_TRUE(operations) << "the manager registers itself when it is made";
    std::vector<std::string> order;
    for (const auto& c : operations->glancesOutwardFromSelectedGlance()) {
        order.push_back(c.briselIdentifier);
        EXPECT_TRUE(c.canBePreheated) << c.briselIdentifier;
    }
    // The list is a, b, c, d with b selected: b comes first, then its right neighbour c, then a on
    // the left, then d, two places to the right.
    EXPECT_EQ(order, (std::vector<std::string>{"com.example.b", "com.example.c", "com.example.a", "com.example.d"}));
    EXPECT_EQ(operations->briselIdentifiersForGlancesSupportingPreheat().size(), 4u);
    // TearDown resets the same pointer again, which does nothing once it is empty.
    manager.reset();
}

}  // namespace
}  // namespace whirlex
