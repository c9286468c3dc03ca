/*
 * Checks how analytics events get their context, how they are staged, and how they survive the
 * trip between processes as property lists. The first tests build contexts from errors and log
 * through the shared analytics object, then take the staged events to inspect them. The later ones
 * encode events, decode them, and feed the decoder damaged dictionaries, expecting a refusal that
 * says what is wrong. A message holding several events is accepted or refused as a whole.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "kestros/af/AFAnalytics.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/time/Clock.h"

namespace {

using namespace kestros;
using namespace std::chrono_literals;

class AFAnalyticsTest : public kestros::testing::DeviceTest {};

TEST_F(AFAnalyticsTest, AnErrorsContextCarriesItsDescriptionAndItsWholeChainOfUnderlyingErrors) {
    struct Case {
        const char* name;
        Error error;
        const char* description;
        int underlyingDepth;
    };
    // Built from the innermost error outwards, so each one is complete before it is attached: the
    // request holds the stream error, which holds the socket error.
    Error socket(Error::kPosixDomain, 54, "Connection reset by peer");
    Error stream("SampleStreamDomain", 7);
    stream.setUnderlying(socket);
    Error request("SampleRequestDomain", 1001, "The request timed out.");
    request.setUnderlying(stream);
    const Case cases[] = {
        {"plain, described", Error("SampleDomain", 42, "Nothing answered."), "Nothing answered.", 0},
        // Without a description of its own it still gets the one made from domain and code.
        {"plain, undescribed", Error("SampleDomain", 43), "The operation couldn't be completed. (SampleDomain error 43.)",
         0},
        {"two below", request, "The request timed out.", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto context = af::AFAnalyticsContextCreateWithError(c.error);
        ASSERT_TRUE(context.isDictionary());
        EXPECT_EQ(context.getString("domain"), c.error.domain());
        EXPECT_EQ(context.getInt("code"), c.error.code());
        EXPECT_EQ(context.getString("description"), c.description);
        // The context and the error are walked down in step. For the request, the first pass
        // compares the stream error and the second the socket error. The stream error has no text
        // of its own, so its level must carry the generated description.
        std::optional<plist::Value> level = context;
        const Error* expected = &c.error;
        for (int depth = 0; depth < c.underlyingDepth; ++depth) {
            expected = expected->underlying().get();
            level = level->getDictionary("underlyingError");
            ASSERT_TRUE(level) << "depth " << depth + 1;
            EXPECT_EQ(level->getString("domain"), expected->domain());
            EXPECT_EQ(level->getInt("code"), expected->code());
            EXPECT_EQ(level->getString("description"), expected->localizedDescription());
        }
        // With a depth of 0 the loop does not run and this looks at the top context itself, so a
        // plain error must not get an empty nested entry.
        EXPECT_FALSE(level->get("underlyingError")) << "no more levels than the error has";
    }
}

TEST_F(AFAnalyticsTest, AProvidersContextIsMadeOnceAtTheTimeTheEventIsLogged) {
    auto& analytics = af::AFAnalytics::sharedAnalytics();
    // The analytics object is shared, so events staged earlier are drained first; otherwise the
    // count of three below could be off.
    analytics.takeStagedEvents();
    int calls = 0;
    // The exact comparison below needs a clock that stands still between this reading and the log
    // call. The provider then moves it by 5 seconds, so an event stamped after its provider ran
    // would show a later time.
    const uint64_t before = time::ticks();
    analytics.logEventWithType(102, [&]() -> std::optional<plist::Value> {
        ++calls;
        clock().advance(5s);  // a slow provider does not move the event
        return af::AFAnalyticsContextCreateWithError(Error("SampleDomain", 9));
    });
    // A provider may decline to give a context; its event is staged all the same.
    analytics.logEventWithType(47, [&]() -> std::optional<plist::Value> {
        ++calls;
        return std::nullopt;
    });
    // A provider that holds no function must not be called. That is why three events are staged
    // but only two calls counted.
    analytics.logEventWithType(48, af::AFAnalytics::ContextProvider());
    EXPECT_EQ(calls, 2);
    auto events = analytics.takeStagedEvents();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].type, 102);
    EXPECT_EQ(events[0].machAbsoluteTime, before);
    EXPECT_EQ(events[0].categoryType, af::kAFAnalyticsCategoryTypeDefault);
    ASSERT_TRUE(events[0].context);
    EXPECT_EQ(events[0].context->getInt("code"), 9);
    EXPECT_FALSE(events[1].context);
    EXPECT_FALSE(events[2].context);
}

}  // namespace

namespace {

// Uses the fixture from the block above, since all unnamed namespaces in one source file are the
// same namespace.
TEST_F(AFAnalyticsTest, AnEventFromAnotherProcessReadsBackOrIsRefusedWithWhatIsWrong) {
    using plist::Value;
    // The numbers all differ, so a field written under the wrong key or read into the wrong member
    // shows up below.
    af::AFAnalyticsEvent sent{61, 3, 123456789, Value::dictionary({{"route", Value("wrist")}}), 1767225600000000000};
    auto read = af::AFAnalyticsEventFromPlist(af::AFAnalyticsEventToPlist(sent));
    ASSERT_TRUE(read) << read.error().description();
    EXPECT_EQ(read->type, 61);
    EXPECT_EQ(read->categoryType, 3);
    EXPECT_EQ(read->machAbsoluteTime, 123456789u);
    EXPECT_EQ(read->wallNanoseconds, 1767225600000000000);
    EXPECT_EQ(read->context, sent.context);

    struct Case {
        const char* name;
        Value wire;
        const char* refusal;  // nullptr: read
    };
    // The refusals name the offending key, so each row pins down one check. A time may use the
    // full unsigned range, up to UINT64_MAX, but not go below zero, while that same maximum is out
    // of range as a category. A type of 61.5 is refused, not cut down to 61.
    const Case cases[] = {
        {"type and time only", Value::dictionary({{"type", Value::integer(int64_t(62))}, {"machAbsoluteTime", Value::integer(uint64_t(5))}}),
         nullptr},
        {"the largest time", Value::dictionary({{"type", Value::integer(int64_t(62))}, {"machAbsoluteTime", Value::integer(UINT64_MAX)}}),
         nullptr},
        // Who staged an event is the daemon's to say, never the sender's.
        {"a claimed origin is ignored",
         Value::dictionary({{"type", Value::integer(int64_t(62))}, {"machAbsoluteTime", Value::integer(uint64_t(5))},
                            {"origin", Value("com.example.elsewhere")}}),
         nullptr},
        {"not a dictionary", Value("61"), "not a dictionary"},
        {"no type", Value::dictionary({{"machAbsoluteTime", Value::integer(uint64_t(5))}}), "no \"type\""},
        {"type as text", Value::dictionary({{"type", Value("61")}, {"machAbsoluteTime", Value::integer(uint64_t(5))}}),
         "\"type\" is not an integer"},
        {"fractional type", Value::dictionary({{"type", Value(61.5)}, {"machAbsoluteTime", Value::integer(uint64_t(5))}}),
         "\"type\" is not an integer"},
        {"category too large",
         Value::dictionary({{"type", Value::integer(int64_t(61))}, {"categoryType", Value::integer(UINT64_MAX)},
                            {"machAbsoluteTime", Value::integer(uint64_t(5))}}),
         "\"categoryType\" is out of range"},
        {"no time", Value::dictionary({{"type", Value::integer(int64_t(61))}}), "no \"machAbsoluteTime\""},
        {"negative time", Value::dictionary({{"type", Value::integer(int64_t(61))}, {"machAbsoluteTime", Value::integer(int64_t(-4))}}),
         "\"machAbsoluteTime\" is not an unsigned integer"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto event = af::AFAnalyticsEventFromPlist(c.wire);
        if (!c.refusal) {
            ASSERT_TRUE(event) << event.error().description();
            // Holds for each accepted row, including the one whose sender claimed an origin.
            EXPECT_TRUE(event->origin.empty());
            continue;
        }
        ASSERT_FALSE(event);
        EXPECT_EQ(event.error().domain(), "AFAnalyticsErrorDomain");
        // Looks for the reason anywhere in the description, so the wording around it is free to
        // change.
        EXPECT_NE(event.error().description().find(c.refusal), std::string::npos) << event.error().description();
    }
}

TEST_F(AFAnalyticsTest, AMessageOfEventsIsBoundedAndOneBadEventRefusesIt) {
    using plist::Value;
    const Value good = af::AFAnalyticsEventToPlist({61, 0, 7, std::nullopt, 0});
    // Filled to exactly the limit, which must still be accepted; the one event pushed later takes
    // it over.
    std::vector<Value> full(af::kAFAnalyticsMaxEventsPerMessage, good);
    auto read = af::AFAnalyticsEventsFromPlist(Value::array(full));
    ASSERT_TRUE(read) << read.error().description();
    EXPECT_EQ(read->size(), af::kAFAnalyticsMaxEventsPerMessage);

    full.push_back(good);
    EXPECT_FALSE(af::AFAnalyticsEventsFromPlist(Value::array(full)));
    // The valid first event does not save the message: nothing is returned from an array with one
    // bad entry.
    EXPECT_FALSE(af::AFAnalyticsEventsFromPlist(Value::array({good, Value("not an event")})));
    EXPECT_FALSE(af::AFAnalyticsEventsFromPlist(good)) << "one event is not an array of them";
    // An empty array is a valid message with no events, not an error.
    auto none = af::AFAnalyticsEventsFromPlist(Value::array(std::vector<Value>{}));
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
}

}  // namespace
