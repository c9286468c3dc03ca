#include "kestros/dwx/IncomingCallFilter.h"

#include <gtest/gtest.h>

#include <optional>

#include "kestros/dispatch/Queue.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/testing/DeviceTest.h"

namespace {

using kestros::plist::Value;

class IncomingCallFilterTest : public kestros::testing::DeviceTest {
protected:
    void set(const char* key, Value v) {
        ASSERT_TRUE(kestros::prefs::setValue(key, v, kIncomingCallFilterDomain, "mobile", kestros::prefs::kAnyHost));
    }
};

struct FilterCase {
    const char* name;
    const char* callerId;
    bool dnd;
    bool allow;
    bool blocked;
};

TEST_F(IncomingCallFilterTest, DecidesByBlockedListAndDoNotDisturb) {
    const FilterCase cases[] = {
        {"plain caller rings", "+15550001", false, true, false},
        {"blocked caller matches across formatting", "+1 (555) 000-9999", false, false, true},
        {"blocked wins over do-not-disturb allowance", "+15550009999", true, false, true},
        {"allowed caller rings through do-not-disturb", "555 0002", true, true, false},
        {"other caller held by do-not-disturb", "+15550001", true, false, false},
        {"unknown caller rings without do-not-disturb", ICFUnknownID, false, true, false},
        {"unknown caller held by do-not-disturb", ICFUnknownID, true, false, false},
    };
    set("BlockedCallers", Value::array({Value("+15550009999"), Value(42)}));
    set("AllowedCallers", Value::array({Value("5550002"), Value("+15550009999")}));
    for (const auto& c : cases) {
        set("DoNotDisturb", Value(c.dnd));
        auto d = kestros::dwx::evaluateIncomingCall(c.callerId, ICFServiceIdentifierTelephony);
        EXPECT_EQ(d.allow, c.allow) << c.name;
        EXPECT_EQ(d.blocked, c.blocked) << c.name;
    }
}

TEST_F(IncomingCallFilterTest, WrongTypedSettingsCountAsAbsent) {
    set("BlockedCallers", Value("+15550009999"));
    set("DoNotDisturb", Value(1));
    auto d = kestros::dwx::evaluateIncomingCall("+15550009999", ICFServiceIdentifierTelephony);
    EXPECT_TRUE(d.allow);
    EXPECT_FALSE(d.blocked);
}

TEST_F(IncomingCallFilterTest, RepliesLaterOnTheGivenQueue) {
    set("BlockedCallers", Value::array({Value("5551234")}));
    auto queue = kestros::dispatch::Queue::createSerial("test.filter");
    std::optional<std::pair<bool, bool>> answer;
    bool onQueue = false;
    ICFCallProviderShouldAllowIncomingCallWithQueue("5551234", ICFServiceIdentifierTelephony, queue,
                                                    [&](bool allow, bool blocked) {
                                                        onQueue = queue->isCurrent();
                                                        answer.emplace(allow, blocked);
                                                    });
    EXPECT_FALSE(answer.has_value());
    drain();
    ASSERT_TRUE(answer.has_value());
    EXPECT_TRUE(onQueue);
    EXPECT_EQ(*answer, std::make_pair(false, true));
}

TEST_F(IncomingCallFilterTest, NormalisesCallerIds) {
    EXPECT_EQ(kestros::dwx::normalizedCallerId("+1 (555) 12-3"), "+155512" "3");
    EXPECT_EQ(kestros::dwx::normalizedCallerId("1+2"), "12");
    EXPECT_EQ(kestros::dwx::normalizedCallerId("*31#555"), "*31#555");
    EXPECT_EQ(kestros::dwx::normalizedCallerId("Someone@Example.org"), "someone@example.org");
}

}  // namespace
