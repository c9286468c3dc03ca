#include <gtest/gtest.h>

#include "ControlRequest.h"
#include "kestros/plist/Serialization.h"

namespace {

using postrelhost::ControlRequest;
using Command = ControlRequest::Command;

struct Case {
    const char* json;
    bool ok;
    Command command = Command::Providers;
};

TEST(ControlRequestTest, ReadsEachCommandAndRefusesWhatIsMissingOrOutOfRange) {
    const Case cases[] = {
        {R"({"command": "providers"})", true, Command::Providers},
        {R"({"command": "bulletins", "sectionID": "s"})", true, Command::Bulletins},
        {R"({"command": "bulletins", "sectionID": "s", "destinations": 16, "maximumCount": 0})", true, Command::Bulletins},
        {R"({"command": "bulletins"})", false},
        {R"({"command": "bulletins", "sectionID": "s", "maximumCount": 1001})", false},
        {R"({"command": "bulletins", "sectionID": "s", "maximumCount": 2.5})", false},
        {R"({"command": "bulletins", "sectionID": "s", "destinations": -1})", false},
        {R"({"command": "bulletins", "sectionID": ""})", false},
        {R"({"command": "held"})", true, Command::Held},
        {R"({"command": "held", "sectionID": 3})", false},
        {R"({"command": "tap", "publisherBulletinID": "p", "actionIdentifier": "a"})", true, Command::Tap},
        {R"({"command": "tap", "recordID": "r", "actionIdentifier": "a"})", true, Command::Tap},
        {R"({"command": "tap", "recordID": "r", "publisherBulletinID": "p", "actionIdentifier": "a"})", false},
        {R"({"command": "tap", "actionIdentifier": "a"})", false},
        {R"({"command": "tap", "latest": true, "sectionID": "s", "actionIdentifier": "a"})", true, Command::Tap},
        {R"({"command": "tap", "latest": true, "actionIdentifier": "a"})", false},
        {R"({"command": "tap", "latest": 1, "sectionID": "s", "actionIdentifier": "a"})", false},
        {R"({"command": "tap", "latest": true, "recordID": "r", "sectionID": "s", "actionIdentifier": "a"})", false},
        {R"({"command": "tap", "recordID": "r"})", false},
        {R"({"command": "clear", "sectionID": "s"})", true, Command::Clear},
        {R"({"command": "clear", "sectionID": "s", "recordIDs": ["r1", "r2"]})", true, Command::Clear},
        {R"({"command": "clear", "recordIDs": ["r1"]})", false},
        {R"({"command": "clear", "sectionID": "s", "recordIDs": "r1"})", false},
        {R"({"command": "clear", "sectionID": "s", "recordIDs": ["r1", 2]})", false},
        {R"({"command": "message", "sectionID": "s", "name": "n"})", true, Command::Message},
        {R"({"command": "message", "sectionID": "s", "name": "n", "userInfo": {"k": [1, {"a": "b"}]}})", true, Command::Message},
        {R"({"command": "message", "sectionID": "s", "name": "n", "userInfo": [1]})", false},
        {R"({"command": "message", "sectionID": "s", "name": "n", "userInfo": {"k": [[[[[[[[[1]]]]]]]]]}})", false},
        {R"({"command": "message", "sectionID": "s"})", false},
        {R"({"command": "settings", "sectionID": "s"})", true, Command::Settings},
        {R"({"command": "settings"})", false},
        {R"({"command": "sleep", "seconds": 60})", true, Command::Sleep},
        {R"({"command": "sleep", "seconds": 0})", true, Command::Sleep},
        {R"({"command": "sleep", "seconds": -1})", false},
        {R"({"command": "sleep", "seconds": 31536001})", false},
        {R"({"command": "sleep", "seconds": "60"})", false},
        {R"({"command": "sleep"})", false},
        {R"({"command": "log"})", true, Command::Log},
        {R"({"command": "log", "lines": 1000})", true, Command::Log},
        {R"({"command": "log", "lines": 1001})", false},
        {R"({"command": "format"})", false},
        {R"({"command": 1})", false},
        {R"({})", false},
        {R"(["providers"])", false},
    };
    for (const auto& c : cases) {
        auto value = kestros::plist::decodeJson(c.json);
        ASSERT_TRUE(value) << c.json;
        auto r = ControlRequest::from(*value);
        EXPECT_EQ(bool(r), c.ok) << c.json;
        if (!r) {
            EXPECT_FALSE(r.error().localizedDescription().empty()) << c.json;
            continue;
        }
        EXPECT_EQ(r->command, c.command) << c.json;
        auto again = ControlRequest::from(r->dictionary());
        ASSERT_TRUE(again) << c.json;
        EXPECT_EQ(again->command, r->command);
        EXPECT_EQ(again->sectionID, r->sectionID);
    }
}

TEST(ControlRequestTest, TakesDefaultsForWhatIsLeftOut) {
    auto r = ControlRequest::from(*kestros::plist::decodeJson(R"({"command": "bulletins", "sectionID": "s"})"));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->destinations, 78u);
    EXPECT_EQ(r->maximumCount, 100u);
    auto l = ControlRequest::from(*kestros::plist::decodeJson(R"({"command": "log"})"));
    ASSERT_TRUE(l);
    EXPECT_EQ(l->lines, 20u);
}

}  // namespace
