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
        EXPECT_FALSE(level->get("underlyingError")) << "no more levels than the error has";
    }
}

TEST_F(AFAnalyticsTest, AProvidersContextIsMadeOnceAtTheTimeTheEventIsLogged) {
    auto& analytics = af::AFAnalytics::sharedAnalytics();
    analytics.takeStagedEvents();
    int calls = 0;
    const uint64_t before = time::ticks();
    analytics.logEventWithType(102, [&]() -> std::optional<plist::Value> {
        ++calls;
        clock().advance(5s);  // a slow provider does not move the event
        return af::AFAnalyticsContextCreateWithError(Error("SampleDomain", 9));
    });
    analytics.logEventWithType(47, [&]() -> std::optional<plist::Value> {
        ++calls;
        return std::nullopt;
    });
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
