/*
 * Checks the power manager's policy table from end to end: how it is built from defaults or a
 * setting, how a connection's window is split over its timeslots, and how a policy is picked and
 * its alternatives tested. The fixture builds dictionaries in the nested shape the parser expects:
 * a list of timeslots, each a list of policies, each with a list of alternatives. Settings go in
 * before the first manager() call, or are followed by setupPowerPolicyTable(). The clock is
 * manual, so a start from wallIn() keeps its distance from now. Log text adds up during a test
 * unless it is cleared.
 */
#include <gtest/gtest.h>

#include "kestros/plist/Serialization.h"
#include "kestros/qpc/Convert.h"
#include "PowerTestSupport.h"

namespace {

using namespace kestros::qpc;

class PowerPolicyTableTest : public PowerTest {
protected:
    // One way to satisfy a policy. With (false, 0, true) no condition is left: power is not
    // needed, the link quality floor is zero and expensive paths are allowed.
    static qpc_object_t alternative(bool power, int64_t lqm, bool expensive) {
        auto d = qpc_dictionary_create();
        qpc_dictionary_set_bool(d, "requires_power", power);
        qpc_dictionary_set_int64(d, "min_lqm", lqm);
        qpc_dictionary_set_bool(d, "expensive", expensive);
        return d;
    }
    // Keeps the alternatives in the order given, which matters because a refusal reports the
    // reason of the last one tried. An empty vector gives an empty list, which the parser rejects.
    static qpc_object_t policy(int64_t workload, std::vector<qpc_object_t> alternatives) {
        auto d = qpc_dictionary_create();
        qpc_dictionary_set_int64(d, "workload", workload);
        auto list = qpc_array_create();
        for (auto& a : alternatives) qpc_array_append_value(list, a);
        qpc_dictionary_set_value(d, "policy_workload_list", list);
        return d;
    }
    // Each slot is itself an array, even with a single policy in it; a bare dictionary in that
    // place makes the parser refuse the table.
    static qpc_object_t slots(size_t count) {
        auto table = qpc_array_create();
        for (size_t i = 0; i < count; ++i) {
            auto slot = qpc_array_create();
            qpc_array_append_value(slot, policy(1000, {alternative(false, 0, true)}));
            qpc_array_append_value(table, slot);
        }
        return table;
    }
    // An absent argument leaves its key out of the dictionary instead of storing a null or zero,
    // so the manager sees the setting as not given.
    void useSetting(const qpc_object_t& table, std::optional<int64_t> minInterval = std::nullopt) {
        auto settings = qpc_dictionary_create();
        if (table) qpc_dictionary_set_value(settings, "power_policy", table);
        if (minInterval) qpc_dictionary_set_int64(settings, "min_timeslot_interval", *minInterval);
        setSettings(settings);
    }
};

TEST_F(PowerPolicyTableTest, BuiltInTableHasFiveLooseningTimeslots) {
    auto table = manager()->powerPolicyTable();
    // Stops the test on a wrong size, since the loop below indexes five slots without a further
    // check.
    ASSERT_EQ(table->size(), 5u);
    EXPECT_TRUE(logs().contains(
        "NETPowerManager::setupPowerPolicyTable created power policy table from defaults with 5 timeslots"));
    // One row per timeslot, with limits rising inside a row. Lookup takes the first policy that
    // covers a workload, so a larger limit placed first would hide the smaller ones after it.
    const std::vector<std::vector<uint64_t>> workloads = {{5242880},
                                                         {102400, 5242880},
                                                         {102400, 5252880, 52528800},
                                                         {5252880, 52528800},
                                                         {102400, 5252880, 52528800}};
    // Number of alternatives for the policy at the same place in the table above. The 3 at [2][0]
    // matches the three indented lines of its description below.
    const std::vector<std::vector<size_t>> alternatives = {{1}, {1, 1}, {3, 1, 1}, {3, 1}, {1, 3, 2}};
    for (size_t i = 0; i < 5; ++i) {
        ASSERT_EQ((*table)[i].size(), workloads[i].size()) << i;
        for (size_t j = 0; j < workloads[i].size(); ++j) {
            EXPECT_EQ((*table)[i][j]->maxWorkload(), workloads[i][j]) << i << "/" << j;
            EXPECT_EQ((*table)[i][j]->powerWorkloadPolicies().size(), alternatives[i][j]) << i << "/" << j;
        }
    }
    // After the workload line, each alternative has a line of its own, in the order in which it is
    // tried.
    EXPECT_EQ((*table)[2][0]->description(),
              "max workload: 102400\n        expensive requires power\n        min LQM 51, expensive allowed\n"
              "        min LQM 11, expensive requires radio active");
    EXPECT_EQ((*table)[0][0]->description(), "max workload: 5242880\n        expensive prohibited");
    EXPECT_EQ((*table)[2][2]->description(), "max workload: 52528800\n        power required, expensive allowed");
    // 600 s, the default when no min_timeslot_interval is set; the durations in the window tests
    // are chosen around it.
    EXPECT_EQ(manager()->minTimeslotInterval(), 600'000'000'000u);
}

// The expected values fit a slot count of duration / 600 s, rounded to the nearest, at least 1 and
// at most 5, with the slots taken from the end of the table. 3600 s would give 6, so it is held to
// 5 slots of 720 s. 1800 s gives 3 slots, starting at index 5 - 3 = 2. 900 s gives 1.5, rounded to
// 2 slots of 450 s, so an interval can fall below the minimum. 700 s gives one slot of 700 s.
TEST_F(PowerPolicyTableTest, WindowIsDividedOverTheLastTimeslots) {
    struct Case {
        int64_t durationSeconds;
        uint32_t slot;
        int64_t intervalSeconds;
    };
    const Case cases[] = {{3600, 0, 720}, {1800, 2, 600}, {900, 3, 450}, {700, 4, 700}, {300, 4, 300}};
    auto m = manager();
    for (const auto& c : cases) {
        const uint64_t start = wallIn(0);
        // 99 is no valid slot and cancel begins as true, so the expected results show that the
        // call wrote both.
        uint32_t slot = 99;
        uint64_t timerStart = 0, interval = 0, leeway = 0;
        bool cancel = true;
        m->_getTimeParametersForStart(start, uint64_t(c.durationSeconds * kSecond), &slot, &timerStart, &interval,
                                      &leeway, &cancel);
        EXPECT_EQ(slot, c.slot) << c.durationSeconds;
        EXPECT_EQ(interval, uint64_t(c.intervalSeconds * kSecond)) << c.durationSeconds;
        // The timer may run late by up to half a slot.
        EXPECT_EQ(leeway, interval / 2) << c.durationSeconds;
        EXPECT_EQ(timerStart, start) << c.durationSeconds;
        EXPECT_FALSE(cancel) << c.durationSeconds;
    }
}

// A 3000 s window has five slots of 600 s. The slot reported is the one in force when the timer
// next fires, not the one that now lies in.
TEST_F(PowerPolicyTableTest, InsideTheWindowTheSlotIsTheOneBeginningAtTheNextBoundary) {
    auto m = manager();
    const uint64_t duration = 3000 * kSecond;
    uint32_t slot = 99;
    uint64_t timerStart = 0, interval = 0, leeway = 0;
    bool cancel = true;

    const uint64_t ahead = wallIn(50 * kSecond);
    m->_getTimeParametersForStart(ahead, duration, &slot, &timerStart, &interval, &leeway, &cancel);
    EXPECT_EQ(slot, 0u);
    EXPECT_EQ(timerStart, ahead);

    // 100 s in, slot 0 is running; the next boundary is 600 s after the start, where slot 1
    // begins.
    const uint64_t started = wallIn(-100 * kSecond);
    m->_getTimeParametersForStart(started, duration, &slot, &timerStart, &interval, &leeway, &cancel);
    EXPECT_EQ(slot, 1u);
    EXPECT_EQ(trelvo_dispatch_times_get_time_difference_in_nanoseconds(started, timerStart), 600 * kSecond);
    EXPECT_EQ(interval, uint64_t(600 * kSecond));
    EXPECT_EQ(leeway, uint64_t(300 * kSecond));
    EXPECT_FALSE(cancel);
    EXPECT_EQ(m->getTimeslotForStart(started, duration), 1u);

    // 2800 s in, the last slot, begun at 2400 s, is running. The next boundary is the end at 3000
    // s, and the slot stays at 4 because there is no index 5.
    const uint64_t nearEnd = wallIn(-2800 * kSecond);
    m->_getTimeParametersForStart(nearEnd, duration, &slot, &timerStart, &interval, &leeway, &cancel);
    EXPECT_EQ(slot, 4u);
    EXPECT_EQ(trelvo_dispatch_times_get_time_difference_in_nanoseconds(nearEnd, timerStart), 3000 * kSecond);
    // The largest value stands for no repeat: after the end there is no further boundary to fire
    // at.
    EXPECT_EQ(interval, ~uint64_t{0});
    EXPECT_EQ(leeway, 0u);
    EXPECT_FALSE(cancel);

    // One second past the end the caller is told to cancel. The interval is filled in all the
    // same, back to 600 s from the value the previous call left.
    const uint64_t over = wallIn(-3001 * kSecond);
    m->_getTimeParametersForStart(over, duration, &slot, &timerStart, &interval, &leeway, &cancel);
    EXPECT_EQ(slot, 4u);
    EXPECT_TRUE(cancel);
    EXPECT_EQ(interval, uint64_t(600 * kSecond));
}

// With no window to divide, the loosest slot applies at once. A start still ahead keeps the timer,
// a start one second ago already counts as over.
TEST_F(PowerPolicyTableTest, ZeroDurationIsTheLastTimeslot) {
    auto m = manager();
    uint32_t slot = 99;
    uint64_t interval = 1, timerStart = 0;
    bool cancel = true;
    const uint64_t start = wallIn(10 * kSecond);
    m->_getTimeParametersForStart(start, 0, &slot, &timerStart, &interval, nullptr, &cancel);
    EXPECT_EQ(slot, 4u);
    EXPECT_EQ(timerStart, start);
    EXPECT_FALSE(cancel);
    // Output pointers may be null when the caller has no use for the value; here start, interval
    // and leeway are skipped.
    m->_getTimeParametersForStart(wallIn(-kSecond), 0, &slot, nullptr, nullptr, nullptr, &cancel);
    EXPECT_EQ(slot, 4u);
    EXPECT_TRUE(cancel);
}

TEST_F(PowerPolicyTableTest, LookupTakesTheFirstCoveringPolicyOrAPlainOne) {
    auto m = manager();
    auto table = m->powerPolicyTable();
    // Compares pointers, so the lookup has to hand out the table's own policy and not an equal
    // copy.
    EXPECT_EQ(m->powerPolicyForTimeslot(0, 102400), (*table)[0][0]);
    // The limit is inclusive: 102400 would still match the first policy of slot 2, one more moves
    // on to the 5252880 one.
    EXPECT_EQ(m->powerPolicyForTimeslot(2, 102401), (*table)[2][1]);

    // Slot 1 ends at 5242880, so nothing covers 6000000. The caller still gets a usable policy,
    // one that covers any workload but demands power, and needs no null check.
    auto none = m->powerPolicyForTimeslot(1, 6'000'000);
    EXPECT_EQ(none->maxWorkload(), ~uint64_t{0});
    ASSERT_EQ(none->powerWorkloadPolicies().size(), 1u);
    EXPECT_TRUE(none->powerWorkloadPolicies()[0]->powerRequired());
    EXPECT_TRUE(logs().contains("failed to find policy for workload 6000000 timeslot 1 / 5"));

    // An index outside the table takes the same strict way out instead of reading past the end.
    auto invalid = m->powerPolicyForTimeslot(7, 1);
    EXPECT_TRUE(invalid->powerWorkloadPolicies()[0]->powerRequired());
    EXPECT_TRUE(logs().contains("invalid timeslot 7 / 5"));
}

TEST_F(PowerPolicyTableTest, BuiltInAlternativesFollowLinkQualityRadioAndPower) {
    bool radio = false;
    auto m = manager();
    // The provider captures the variable by reference, so later assignments to radio change the
    // answer without installing it again.
    m->setRadioActiveProvider([&] { return radio; });
    auto slot2small = m->powerPolicyForTimeslot(2, 102400);
    const char* reason = "unset";
    // On battery all three alternatives fail: the first needs power, the second needs LQM 51 and
    // the third an active radio. The reason left is that of the last one tried.
    EXPECT_FALSE(m->isPowerPolicySatisfied(slot2small, true, 30, &reason));
    EXPECT_STREQ(reason, "expensive requires radio active");
    radio = true;
    // LQM 30 passes the third alternative's floor of 11 once the radio is active.
    EXPECT_TRUE(m->isPowerPolicySatisfied(slot2small, true, 30, &reason));
    radio = false;
    // LQM 60 passes the second alternative's floor of 51, which asks nothing of the radio.
    EXPECT_TRUE(m->isPowerPolicySatisfied(slot2small, true, 60, &reason));

    // Slot 0 allows only cheap paths.
    auto slot0 = m->powerPolicyForTimeslot(0, 1);
    EXPECT_TRUE(m->isPowerPolicySatisfied(slot0, false, -1, &reason));
    EXPECT_FALSE(m->isPowerPolicySatisfied(slot0, true, 90, &reason));
    EXPECT_STREQ(reason, "expensive not allowed");
    // No policy means no restriction, even for an expensive path with LQM 0.
    EXPECT_TRUE(m->isPowerPolicySatisfied(nullptr, true, 0, &reason));
}

// The rows go through the conditions one by one. Needing power refuses even a cheap path, and the
// LQM floor is inclusive: 50 fails against 51 while 11 passes against 11.
TEST_F(PowerPolicyTableTest, OneAlternativeIsTestedInOrder) {
    struct Case {
        bool powerRequired, expensiveAllowed, requiresRadio, requiresPower;
        int32_t minLQM;
        bool expensive;
        int32_t lqm;
        const char* reason;  // null: satisfied
    };
    // On battery, radio not active.
    const Case cases[] = {
        {true, true, false, false, 0, false, 50, "power policy requires plugged in"},
        {false, false, false, false, 51, false, 50, "minimum lqm threshold not met"},
        {false, false, false, false, 51, false, -1, nullptr},  // no measurement never fails the threshold
        {false, false, false, false, 0, false, 0, nullptr},
        {false, false, false, false, 0, true, 80, "expensive not allowed"},
        {false, true, false, true, 0, true, 80, "expensive requires power"},
        {false, true, true, false, 0, true, 80, "expensive requires radio active"},
        {false, true, false, false, 11, true, 11, nullptr},
    };
    auto m = manager();
    for (const auto& c : cases) {
        auto p = std::make_shared<NETPowerWorkloadPolicy>();
        p->setPowerRequired(c.powerRequired);
        p->setExpensiveAllowed(c.expensiveAllowed);
        p->setExpensiveRequiresRadioActive(c.requiresRadio);
        p->setExpensiveRequiresPower(c.requiresPower);
        p->setMinLQM(c.minLQM);
        // Reset for each row, so a reason left by the row before cannot satisfy the comparison.
        const char* reason = nullptr;
        bool ok = m->isPowerWorkloadPolicySatisfied(p, c.expensive, c.lqm, &reason);
        EXPECT_EQ(ok, c.reason == nullptr) << p->description();
        if (c.reason) {
            EXPECT_STREQ(reason, c.reason) << p->description();
        }
    }
}

TEST_F(PowerPolicyTableTest, SettingReplacesTheBuiltInTableOnlyWhenWholeAndNotEmpty) {
    // Installed before manager() creates the manager, which then reads the table without an
    // explicit setup call.
    useSetting(slots(3), 60 * kSecond);
    auto m = manager();
    EXPECT_EQ(m->powerPolicyTable()->size(), 3u);
    EXPECT_EQ(m->minTimeslotInterval(), uint64_t(60 * kSecond));
    EXPECT_TRUE(logs().contains("created power policy table from settings with 3 timeslots"));
    // Read from the setting, a policy needs power only when it says so.
    EXPECT_FALSE((*m->powerPolicyTable())[0][0]->powerWorkloadPolicies()[0]->powerRequired());

    // The first slot is valid and the second is a dictionary where an array is expected. One bad
    // slot discards the whole table, not just itself.
    auto dictSlot = slots(2);
    qpc_array_set_value(dictSlot, 1, policy(5, {alternative(false, 0, false)}));
    struct Case {
        qpc_object_t setting;
        const char* log;
    };
    const Case cases[] = {
        {slots(101), "Power policy may not have more than 100 timeslots"},
        {dictSlot, "Could not retrieve power policy for timeslot 1"},
        {qpc_array_create(), "Power policy must have at least one timeslot"},
    };
    for (const auto& c : cases) {
        useSetting(c.setting);
        // The manager already exists, so the table is rebuilt by hand from the new setting. In the
        // first row, going from 3 slots to 5 shows that the old table is not kept.
        m->setupPowerPolicyTable();
        EXPECT_EQ(m->powerPolicyTable()->size(), 5u) << c.log;
        EXPECT_TRUE(logs().contains(c.log)) << c.log;
    }
}

TEST_F(PowerPolicyTableTest, SectionThatGivesNoTableFallsBackToOnePlainSlot) {
    const std::string notAList = "power_policy: five slots";
    const std::string emptyArray = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                   "<plist version=\"1.0\"><array/></plist>";
    struct Case {
        const char* name;
        // A std::string and not a C string, because one row is a single zero byte whose length of
        // 1 must survive.
        std::string bytes;
        const char* log;
    };
    const Case cases[] = {
        {"no bytes", "", "createDefaultPowerPolicyTable getsectiondata failed"},
        {"only the terminating zero", std::string(1, '\0'), "createDefaultPowerPolicyTable getsectiondata failed"},
        {"no property list", notAList, "createDefaultPowerPolicyTable qpc_create_from_plist failed"},
        {"an empty array", emptyArray, "Power policy must have at least one timeslot"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The rows share messages, and the closing one is the same for all four; without clearing,
        // a row could pass on the log of an earlier one.
        logs().clear();
        auto table = NETPowerManager::powerPolicyTableFromSection(
            std::span(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size()));
        ASSERT_NE(table, nullptr);
        ASSERT_EQ(table->size(), 1u);
        ASSERT_EQ((*table)[0].size(), 1u);
        // The fallback is the strictest policy: it covers any workload, but requires power and
        // prohibits expensive paths.
        const auto& plain = (*table)[0][0];
        EXPECT_EQ(plain->maxWorkload(), ~uint64_t{0});
        ASSERT_EQ(plain->powerWorkloadPolicies().size(), 1u);
        EXPECT_TRUE(plain->powerWorkloadPolicies()[0]->powerRequired());
        EXPECT_FALSE(plain->powerWorkloadPolicies()[0]->expensiveAllowed());
        EXPECT_TRUE(logs().contains(c.log));
        EXPECT_TRUE(logs().contains(
            "createDefaultPowerPolicyTable failed to create default power policy from embedded plist"));
    }
}

TEST_F(PowerPolicyTableTest, RecordsRejectMalformedDictionaries) {
    EXPECT_EQ(NETPowerPolicy::createWithQPCDict(nullptr), nullptr);
    EXPECT_TRUE(logs().contains("NETPowerPolicy::initWithQPCDict: called with null policyQPCDict"));
    EXPECT_EQ(NETPowerPolicy::createWithQPCDict(qpc_string_create("x")), nullptr);
    // An empty list of alternatives is refused.
    EXPECT_EQ(NETPowerPolicy::createWithQPCDict(policy(5, {})), nullptr);
    EXPECT_TRUE(logs().contains("called with empty workloadPolicyQPCArray"));
    // One element that is not a dictionary fails the whole policy. Both levels log it: the
    // alternative reports a null dictionary, the policy that its alternative failed.
    EXPECT_EQ(NETPowerPolicy::createWithQPCDict(policy(5, {qpc_int64_create(1)})), nullptr);
    EXPECT_TRUE(logs().contains("NETPowerPolicy::initWithQPCDict: NETPowerWorkloadPolicy initWithQPCDict failed"));
    EXPECT_TRUE(logs().contains("called with null workloadPolicyQPCDict"));

    // An unsigned workload is taken when the signed read gives nothing.
    auto big = policy(0, {alternative(true, 0, false)});
    // This value does not fit a signed 64-bit integer. It is one below the maximum so that it
    // cannot be confused with the limit of the fallback policy.
    qpc_dictionary_set_value(big, "workload", qpc_uint64_create(~uint64_t{0} - 1));
    auto p = NETPowerPolicy::createWithQPCDict(big);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->maxWorkload(), ~uint64_t{0} - 1);
    // A floor of 0 is left out of the description.
    EXPECT_EQ(p->powerWorkloadPolicies()[0]->description(), "power required, expensive prohibited");
}

}  // namespace
