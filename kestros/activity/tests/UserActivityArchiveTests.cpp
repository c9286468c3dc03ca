/*
 * Checks that an activity's type, title and user info survive archiving to bytes and reading back,
 * and that bytes which describe no activity give an empty result.
 */
#include "kestros/activity/UserActivityArchive.h"

#include <gtest/gtest.h>

#include "kestros/plist/Serialization.h"

namespace kestros::activity {
namespace {

TEST(UserActivityArchiveTest, RoundTrips) {
    auto a = UserActivity::initWithTypeIdentifier("com.sample.notes.open", 0, plist::Value());
    a->setTitle("Shopping list");
    a->setUserInfo(plist::Value::dictionary({{"note", plist::Value("42")}}));
    auto bytes = archivedDataForUserActivity(*a);
    auto back = userActivityFromArchivedData(bytes);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->activityType(), "com.sample.notes.open");
    EXPECT_EQ(back->title(), "Shopping list");
    EXPECT_EQ(back->userInfo().getString("note"), "42");
}

TEST(UserActivityArchiveTest, RejectsWhatIsNotAnActivity) {
    auto encode = [](const plist::Value& v) {
        // Built from an iterator pair, so zero bytes inside the binary form do not cut the string
        // short.
        auto b = *plist::encodeBinary(v);
        return std::string(b.begin(), b.end());
    };
    // The first two are no property list. The next three decode but have the wrong shape: text at
    // the top, no activityType, a number as userInfo. The last is one byte over the size limit.
    const std::string cases[] = {
        "",
        "not a property list",
        encode(plist::Value("text")),
        encode(plist::Value::dictionary({{"title", plist::Value("no type")}})),
        encode(plist::Value::dictionary({{"activityType", plist::Value("t")}, {"userInfo", plist::Value(3)}})),
        std::string(kMaxArchivedActivityBytes + 1, 'x'),
    };
    for (const auto& c : cases) EXPECT_FALSE(userActivityFromArchivedData(c)) << c.size();
}

}  // namespace
}  // namespace kestros::activity
