#include <gmock/gmock.h>

#include "NFDriverWrapperTestSupport.h"
#include "kestros/prefs/Preferences.h"

using namespace tapnard;
using namespace tapnard::testsupport;

namespace {

using CountryTrackerTest = DriverWrapperTest;

std::optional<uint64_t> storedCode() {
    auto v = kestros::prefs::copyAppValue(kNFLastKnownCountryCodeKey);
    if (!v || !v->isNumber()) return std::nullopt;
    return v->asUInt64();
}

TEST_F(CountryTrackerTest, FollowsTheNetworkCountryAndStoresEachChange) {
    struct Step {
        std::optional<std::string> current, lastKnown;
        uint32_t value;
        std::optional<uint64_t> stored;
        const char* line;
    };
    const Step steps[] = {
        {"cn", std::nullopt, 460, 460, "CountryCode is \"cn\", ISO CountryCode is 460"},
        {"Cn", std::nullopt, 460, 460, "CountryCode is \"Cn\", ISO CountryCode is 460"},
        {"US", std::nullopt, 0, 0, "CountryCode is \"US\", ISO CountryCode is 0"},
        {std::nullopt, std::nullopt, 0, 0, "CountryCode is NULL"},  // nothing known changes nothing
        {std::nullopt, "CN", 460, 460, "CountryCode is \"CN\", ISO CountryCode is 460"},
        {std::nullopt, std::nullopt, 460, 460, "CountryCode is NULL"},
        {"CNX", std::nullopt, 0, 0, "CountryCode is \"CNX\", ISO CountryCode is 0"},
    };
    setCountry(std::nullopt);
    auto tracker = NFFonikaConnection::init();
    EXPECT_EQ(storedCode(), std::nullopt);
    for (const auto& s : steps) {
        SCOPED_TRACE(s.line);
        setCountry(s.current, s.lastKnown);
        postCountryChanged();
        EXPECT_EQ(tracker->lastKnownCountryCode(), s.value);
        EXPECT_EQ(storedCode(), s.stored);
        EXPECT_TRUE(logs().contains(s.line));
    }
    EXPECT_TRUE(tracker->openConnection());
    EXPECT_EQ(tracker->isInReset(), 0u);
}

TEST_F(CountryTrackerTest, StartsFromTheStoredValueWhileTheNetworkIsUnknown) {
    kestros::prefs::setAppValue(kNFLastKnownCountryCodeKey,
                                kestros::plist::Value::unsignedNumber(460, kestros::plist::NumberKind::UInt));
    setCountry(std::nullopt);
    EXPECT_EQ(NFFonikaConnection::init()->lastKnownCountryCode(), 460u);
    setCountry("DE");
    EXPECT_EQ(NFFonikaConnection::init()->lastKnownCountryCode(), 0u);
    EXPECT_EQ(storedCode(), 0u);

    kestros::prefs::setAppValue(kNFLastKnownCountryCodeKey, kestros::plist::Value("460"));
    setCountry(std::nullopt);
    EXPECT_EQ(NFFonikaConnection::init()->lastKnownCountryCode(), 0u) << "only a number is taken";
}

TEST_F(CountryTrackerTest, StopsFollowingTheNotificationWhenGone) {
    setCountry("US");
    auto tracker = NFFonikaConnection::init();
    const size_t observers = kestros::notify::NotificationCenter::defaultCenter().observerCount();
    tracker.reset();
    EXPECT_EQ(kestros::notify::NotificationCenter::defaultCenter().observerCount(), observers - 1);
    setCountry("CN");
    postCountryChanged();
    EXPECT_EQ(storedCode(), std::nullopt) << "US was never a change from 0";
}

}  // namespace
