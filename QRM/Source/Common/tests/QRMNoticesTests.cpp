#include <cctype>
#include <optional>
#include <ostream>
#include <string>

#include "QRM/Source/Common/QRMNotices.h"
#include "kestros/device/DeviceInfo.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/testing/DeviceTest.h"

namespace {

using kestros::plist::Value;

struct NoticeCase {
    const char* what;
    bool internal;
    std::optional<Value> preference;
    bool expected;
};

// Readable in the test list instead of the case's bytes.
void PrintTo(const NoticeCase& c, std::ostream* os) { *os << c.what; }

// One case per test: the build type is read once per device root.
class NoticeTest : public kestros::testing::DeviceTest, public ::testing::WithParamInterface<NoticeCase> {
protected:
    void TearDown() override {
        kestros::device::clearAnswersForTests();
        DeviceTest::TearDown();
    }
};

TEST_P(NoticeTest, BuildTypeAndPreferenceDecide) {
    const NoticeCase& c = GetParam();
    kestros::device::setAnswerForTests("InternalBuild", Value(c.internal));
    ASSERT_TRUE(kestros::prefs::setValue("DisplayNoticePopups", c.preference, "com.quillon.telvane",
                                         kestros::prefs::kCurrentUser, kestros::prefs::kAnyHost)
                    .ok());
    EXPECT_EQ(canDisplayNotice(), c.expected) << c.what;
}

INSTANTIATE_TEST_SUITE_P(Cases, NoticeTest,
                         ::testing::Values(NoticeCase{"customer build ignores yes", false, Value(true), false},
                                           NoticeCase{"internal, missing", true, std::nullopt, true},
                                           NoticeCase{"internal, number", true, Value(int64_t{1}), true},
                                           NoticeCase{"internal, no", true, Value(false), false},
                                           NoticeCase{"internal, yes", true, Value(true), true}),
                         [](const auto& info) {
                             std::string name;
                             for (char ch : std::string(info.param.what)) {
                                 if (std::isalnum(static_cast<unsigned char>(ch))) name += ch;
                                 else if (!name.empty() && name.back() != '_') name += '_';
                             }
                             return name;
                         });

}  // namespace
