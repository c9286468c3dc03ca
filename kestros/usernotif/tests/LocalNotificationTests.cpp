// Reading a local notification an app scheduled: only the keys it may be handed back, of their
// own types; a region it fired for, checked; a clear error for anything that is not one.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "kestros/usernotif/LocalNotification.h"

namespace kestros::usernotif {
namespace {

// Builds an XML property list whose region holds the given keys. The body text is the same as in
// the JSON case, so one check serves both formats.
std::string regionPlist(const std::string& centre) {
    return "<plist version=\"1.0\"><dict><key>alertBody</key><string>Water the ferns</string><key>region</key><dict>" +
           centre + "</dict></dict></plist>";
}

TEST(LocalNotificationTest, ReadsTheKnownKeysAndTheRegionItFiredFor) {
    // An empty error means the data must load, and only then does the region flag matter. With an
    // error set, the code must match exactly, so a bad region is told apart from unreadable bytes
    // or a wrong top-level type.
    struct Case {
        const char* name;
        std::string data;
        std::optional<int64_t> error;
        bool region;
    } cases[] = {
        {"a region", regionPlist("<key>identifier</key><string>greenhouse</string><key>latitude</key><real>47.25</real>"
                                 "<key>longitude</key><real>8.5</real><key>radius</key><integer>120</integer>"),
         std::nullopt, true},
        {"no region", R"({"alertBody": "Water the ferns", "fireDate": 1, "extra": [1]})", std::nullopt, false},
        {"a region off the earth", regionPlist("<key>latitude</key><real>91</real><key>longitude</key><real>0</real>"
                                               "<key>radius</key><real>5</real>"),
         kLocalNotificationBadRegion, false},
        {"a region without a radius", regionPlist("<key>latitude</key><real>1</real><key>longitude</key><real>2</real>"),
         kLocalNotificationBadRegion, false},
        {"a negative radius", regionPlist("<key>latitude</key><real>1</real><key>longitude</key><real>2</real>"
                                          "<key>radius</key><real>-1</real>"),
         kLocalNotificationBadRegion, false},
        {"a region that is a string", R"({"region": "greenhouse"})", kLocalNotificationBadRegion, false},
        {"an array", "[1, 2]", kLocalNotificationNotADictionary, false},
        {"broken bytes", "{\"alertBody\": ", kLocalNotificationUnreadable, false},
    };
    // The bad regions fail the whole notification instead of being dropped: latitude 91 lies
    // beyond the pole, one has no radius, one a radius of -1, and one is a plain string.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto n = LocalNotification::fromData(c.data);
        if (c.error) {
            ASSERT_FALSE(n);
            EXPECT_EQ(n.error().domain(), kLocalNotificationErrorDomain);
            EXPECT_EQ(n.error().code(), *c.error);
            // A failed read has no value, so the checks below must not run for it.
            continue;
        }
        ASSERT_TRUE(n) << n.error().localizedDescription();
        EXPECT_EQ(n->alertBody, "Water the ferns");
        EXPECT_EQ(n->triggeredByRegion(), c.region);
        // The region must appear in the kept dictionary exactly when it was parsed, so the two
        // views of the notification agree.
        EXPECT_EQ(n->dictionary.contains("region"), c.region);
        EXPECT_FALSE(n->dictionary.contains("extra")) << "unknown keys are dropped";
    }
    // The first case is read again to compare every field. Its radius is written as an integer and
    // the coordinates as reals, and both kinds must be accepted.
    auto n = LocalNotification::fromData(cases[0].data);
    ASSERT_TRUE(n);
    EXPECT_EQ(*n->region, (LocalNotificationRegion{"greenhouse", 47.25, 8.5, 120}));
}

// Unlike a bad region, a mistyped ordinary key costs only itself: the read succeeds and the
// remaining keys are kept.
TEST(LocalNotificationTest, AKeyOfTheWrongTypeIsDropped) {
    auto n = LocalNotification::fromData(R"({"alertBody": 5, "alertTitle": "Stretch", "userInfo": "nope", "fireDate": "soon"})");
    ASSERT_TRUE(n);
    EXPECT_FALSE(n->alertBody);
    EXPECT_EQ(n->alertTitle, "Stretch");
    EXPECT_FALSE(n->fireDate);
    // Of the four keys only the title has its proper type. Comparing the whole dictionary shows
    // that the number, the string userInfo and the textual date are not handed back either.
    EXPECT_EQ(n->dictionary, plist::Value::dictionary({{"alertTitle", plist::Value("Stretch")}}));
}

}  // namespace
}  // namespace kestros::usernotif
