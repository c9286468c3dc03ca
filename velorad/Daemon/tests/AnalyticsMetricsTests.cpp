// Flushed analytics events grouped by category and flattened into metrics commands.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "kestros/testing/DeviceTest.h"
#include "velorad/Daemon/VLDAnalyticsEventGroup.h"
#include "velorad/Daemon/VLDAnalyticsMetricsUtilities.h"

namespace {

using namespace kestros;
using kestros::af::AFAnalyticsEvent;

class AnalyticsMetricsTest : public kestros::testing::DeviceTest {
protected:
    // Only type and time are required, since most cases vary just these; fields not assigned here
    // keep the defaults of AFAnalyticsEvent.
    static AFAnalyticsEvent event(int64_t type, uint64_t time, int64_t category = 0,
                                  std::optional<plist::Value> context = std::nullopt) {
        AFAnalyticsEvent e;
        e.type = type;
        e.machAbsoluteTime = time;
        e.categoryType = category;
        e.context = std::move(context);
        return e;
    }
    // The group gets category 0 whatever its events say, so a case about another category must
    // build its own group. The result is null when the group does not qualify for metrics.
    static std::shared_ptr<vco::VCOMetrics> metricsOf(std::vector<AFAnalyticsEvent> events,
                                                      std::optional<std::string> request = std::nullopt) {
        return VLDAnalyticsMetricsCreateWithEventGroup(VLDAnalyticsEventGroup(0, std::move(request), std::move(events)));
    }
    // A missing dictionary and an empty one both give an empty list, so callers can compare either
    // way. Sorting keeps the expectations independent of the order in which entries are stored.
    static std::vector<std::string> keysOf(const std::optional<plist::Value>& d) {
        std::vector<std::string> keys;
        if (d)
            for (const auto& [k, v] : d->entries()) keys.push_back(k);
        std::sort(keys.begin(), keys.end());
        return keys;
    }
    bool loggedAtError(const std::string& text) {
        const auto messages = logs().messages();
        const auto priorities = logs().priorities();
        // The two lists run in parallel: index i in one belongs to index i in the other, and a
        // match needs both the priority and the text.
        for (size_t i = 0; i < messages.size(); ++i)
            if (priorities[i] == 3 && messages[i].find(text) != std::string::npos) return true;
        return false;
    }
};

TEST_F(AnalyticsMetricsTest, EventsAreGroupedPerCategoryInTimeOrderWithoutARequest) {
    const auto groups = VLDAnalyticsEventGroupsCreate(
        {event(61, 300, 0), event(62, 100, 7), event(63, 200, 0), event(64, 50, 0), event(47, 400, 7)});
    ASSERT_EQ(groups.size(), 2u);
    // The order of the groups is left open, so each is recognised by its category. Category 0 was
    // given times 300, 200 and 50, which sorted yields types 64, 63, 61; category 7 was given 100
    // and 400, hence 62, 47.
    for (const auto& g : groups) {
        EXPECT_FALSE(g->speechRequestId());
        std::vector<int64_t> types;
        for (const auto& e : g->events()) {
            EXPECT_EQ(e.categoryType, g->categoryType());
            types.push_back(e.type);
        }
        if (g->categoryType() == 0) EXPECT_EQ(types, (std::vector<int64_t>{64, 63, 61}));
        else EXPECT_EQ(types, (std::vector<int64_t>{62, 47}));
    }
    EXPECT_TRUE(VLDAnalyticsEventGroupsCreate({}).empty());
}

TEST_F(AnalyticsMetricsTest, OnlyGroupsWithARequestStepBecomeMetrics) {
    EXPECT_FALSE(metricsOf({}));
    // Types of a request's main steps; each alone is enough.
    for (int64_t t : {61, 62, 63, 64, 78, 79, 80, 81}) EXPECT_TRUE(metricsOf({event(t, 1)})) << t;
    // Recorded types, but no step of a request, however many.
    for (int64_t t : {5, 6, 47, 60, 65, 70, 77, 82, 104}) EXPECT_FALSE(metricsOf({event(t, 1)})) << t;
    std::vector<AFAnalyticsEvent> many;
    // Takes the 100 types from 5 to 104 minus the eight steps, so 92 events: the kind of event
    // decides, not the number.
    for (int64_t t = 5; t <= 104; ++t)
        if ((t < 61 || t > 64) && (t < 78 || t > 81)) many.push_back(event(t, uint64_t(t)));
    EXPECT_FALSE(metricsOf(many));
}

TEST_F(AnalyticsMetricsTest, TypesOutsideTheRecordedRangeAreLeftOut) {
    // 4 and 105 would count as steps only if the range were not checked first; 65 is no step.
    EXPECT_FALSE(metricsOf({event(4, 1), event(105, 2)}));
    // Type 4 carries a context on purpose: had it slipped through, its entry would show in the
    // event information as well as in the timings.
    auto m = metricsOf({event(4, 1, 0, plist::Value::dictionary({{"k", 1}})), event(61, 2), event(105, 3)});
    ASSERT_TRUE(m);
    EXPECT_EQ(keysOf(m->timings()), (std::vector<std::string>{"StartSpeechSent"}));
    EXPECT_EQ(keysOf(m->eventInformation()), std::vector<std::string>{});
}

TEST_F(AnalyticsMetricsTest, RepeatedTypesAreNumberedFromZero) {
    const plist::Value ctx1 = plist::Value::dictionary({{"aceId", "A1"}});
    const plist::Value ctx3 = plist::Value::dictionary({{"aceId", "A3"}, {"timestamp", uint64_t(9)}});
    // The first of the name carries a context, the second none: both tables are renumbered.
    auto m = metricsOf({event(64, 10, 0, ctx1), event(64, 20), event(64, 30, 0, ctx3), event(62, 40)});
    ASSERT_TRUE(m);
    // Type 64 occurs three times and gets the suffixes .0 to .2, with no bare name left over; type
    // 62 occurs once and keeps its plain name.
    EXPECT_EQ(keysOf(m->timings()), (std::vector<std::string>{"FinishSpeechSent", "StartRequestSent.0",
                                                             "StartRequestSent.1", "StartRequestSent.2"}));
    EXPECT_EQ(m->timings()->getUInt("StartRequestSent.0"), 10u);
    EXPECT_EQ(m->timings()->getUInt("StartRequestSent.1"), 20u);
    EXPECT_EQ(m->timings()->getUInt("StartRequestSent.2"), 30u);
    // Timings are kept as unsigned 64-bit numbers, so large tick values do not turn negative or
    // lose digits as doubles.
    EXPECT_EQ(m->timings()->get("StartRequestSent.2")->numberKind(), plist::NumberKind::ULongLong);
    // The suffix counts events, not contexts. The second event has none, so .1 is missing here and
    // the third stays .2, which keeps both tables matched by name.
    EXPECT_EQ(keysOf(m->eventInformation()), (std::vector<std::string>{"StartRequestSent.0", "StartRequestSent.2"}));
    // A context is stored as JSON text, not as a nested dictionary.
    EXPECT_EQ(m->eventInformation()->getString("StartRequestSent.0"), "{\"aceId\":\"A1\"}");
    EXPECT_EQ(m->eventInformation()->getString("StartRequestSent.2"), "{\"aceId\":\"A3\",\"timestamp\":9}");

    auto single = metricsOf({event(61, 5, 0, ctx1)});
    ASSERT_TRUE(single);
    EXPECT_EQ(keysOf(single->timings()), (std::vector<std::string>{"StartSpeechSent"}));
    EXPECT_EQ(keysOf(single->eventInformation()), (std::vector<std::string>{"StartSpeechSent"}));
}

TEST_F(AnalyticsMetricsTest, TimingsAreNanosecondsOfTheTimebase) {
    // Nanoseconds are ticks times 125 divided by 3: 3,000,000,000 ticks give 125,000,000,000. A
    // timebase other than 1/1 is needed to show that the conversion takes place.
    clock().setTimebase({125, 3});
    auto m = metricsOf({event(61, 3000000000ull)});
    ASSERT_TRUE(m);
    EXPECT_EQ(m->timings()->getUInt("StartSpeechSent"), 125000000000ull);
}

TEST_F(AnalyticsMetricsTest, AContextWithoutJSONFormIsLoggedAndLeftOut) {
    // JSON has no way to write NaN, so this dictionary is valid as a value yet cannot be
    // serialised.
    const plist::Value bad = plist::Value::dictionary({{"ratio", std::numeric_limits<double>::quiet_NaN()}});
    auto m = metricsOf({event(61, 1, 0, bad), event(62, 2, 0, plist::Value::dictionary({{"ok", true}}))});
    ASSERT_TRUE(m);
    EXPECT_TRUE(loggedAtError("_VLDAnalyticsMetricsGetEventInformationValue ")) << ::testing::PrintToString(logs().lines());
    // Only the context is lost: the event still has its timing, and the other event keeps both
    // entries.
    EXPECT_EQ(keysOf(m->timings()), (std::vector<std::string>{"FinishSpeechSent", "StartSpeechSent"}));
    EXPECT_EQ(keysOf(m->eventInformation()), (std::vector<std::string>{"FinishSpeechSent"}));
}

TEST_F(AnalyticsMetricsTest, MetricsCarryTheCategoryNameAndTheGroupsRequest) {
    auto m = metricsOf({event(63, 1)}, std::string("REQ-7"));
    ASSERT_TRUE(m);
    EXPECT_EQ(m->category(), "Default");
    EXPECT_EQ(m->originalCommandId(), "REQ-7");
    // Nobody supplied an identifier for the command, so it is made during creation.
    EXPECT_TRUE(m->aceId());
    // Category 3 has no name of its own and is spelled from its number; without a request, the
    // original command id stays unset instead of empty.
    auto other = VLDAnalyticsMetricsCreateWithEventGroup(VLDAnalyticsEventGroup(3, std::nullopt, {event(63, 1, 3)}));
    ASSERT_TRUE(other);
    EXPECT_EQ(other->category(), "Category3");
    EXPECT_FALSE(other->originalCommandId());
}

TEST_F(AnalyticsMetricsTest, EventsLoggedWithoutATimeTakeTheTicksOfNowInTheDefaultCategory) {
    clock().advance(std::chrono::seconds(3));
    auto& analytics = af::AFAnalytics::sharedAnalytics();
    analytics.logEventWithType(61);
    analytics.logEventWithType(62, 77, 4, std::nullopt);
    const auto staged = analytics.takeStagedEvents();
    ASSERT_EQ(staged.size(), 2u);
    // The test clock moves only when told to, so the tick count read here equals the one taken
    // when the event was logged.
    EXPECT_EQ(staged[0].machAbsoluteTime, time::ticks());
    EXPECT_EQ(staged[0].categoryType, af::kAFAnalyticsCategoryTypeDefault);
    // An explicit time and category are kept as given, even though 77 is not the current time.
    EXPECT_EQ(staged[1].machAbsoluteTime, 77u);
    EXPECT_EQ(staged[1].categoryType, 4);
}

TEST_F(AnalyticsMetricsTest, GroupDescriptionListsEachEventsTimeAndType) {
    // With a 1/1 timebase, ticks are nanoseconds: 1,500,000,000 prints as 000001.500 seconds.
    // Types are padded to three digits, and type 7, which has no name, is shown as EventType7.
    clock().setTimebase({1, 1});
    VLDAnalyticsEventGroup g(0, std::string("R1"), {event(61, 1500000000ull), event(7, 2000000000ull)});
    const std::string d = g.description();
    // rfind with position 0 can only match at the start, so this is a prefix test; the part up to
    // the closing bracket is not compared.
    EXPECT_EQ(d.rfind("<VLDAnalyticsEventGroup: ", 0), 0u) << d;
    EXPECT_NE(d.find("> (category = Default, speechRequestId = R1, events = \n"
                     "\t 1500000000 (000001.500) -> 061 (StartSpeechSent)\n"
                     "\t 2000000000 (000002.000) -> 007 (EventType7)\n)"),
              std::string::npos)
        << d;
    VLDAnalyticsEventGroup empty(2, std::nullopt, {});
    // An empty group leaves out the events section altogether, and a missing request prints as
    // (null).
    EXPECT_NE(empty.description().find("> (category = Category2, speechRequestId = (null))"), std::string::npos);
}

}  // namespace
