// The notification script of fixture applications: entries posted through the notification
// handler at their times on the process clock, element references resolved to the fixture's own
// elements (and moved with its pid), bad scripts refused at load; the application element's own
// answers and its acceptance of the announcement-finished notice.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "kestros/accessibility/AXConstants.h"
#include "kestros/accessibility/AXFixtureApplication.h"
#include "kestros/accessibility/AXObserver.h"
#include "kestros/testing/DeviceTest.h"

namespace kestros::accessibility {
namespace {

constexpr const char* kFerry = R"({"bundleIdentifier": "com.kestros.ferrydesk", "name": "Ferry Desk", "pid": 40101,
  "applicationAttributes": {"3002": {"element": 2}},
  "elements": [
    {"id": 1, "label": "Departures", "traits": ["header"], "frame": [0, 40, 200, 40]},
    {"id": 2, "label": "Harbour", "traits": ["searchField"], "frame": [0, 80, 200, 40]}],
  "script": [
    {"after": 0.5, "kind": 1000, "data": {"element": 1}},
    {"after": 1, "kind": 1008, "data": "Boarding at gate 4"},
    {"after": 1, "kind": 1000, "data": ["AXScreenChangePopupToken", {"element": 2}]},
    {"kind": 1007, "data": 0.3}]})";

class AXFixtureScriptTest : public kestros::testing::DeviceTest {
protected:
    std::shared_ptr<AXFixtureApplication> load(const char* json) {
        auto loaded = AXFixtureApplication::fromJSON(json);
        EXPECT_TRUE(loaded.ok()) << (loaded.ok() ? "" : loaded.error().description());
        if (!loaded.ok()) return nullptr;
        auto app = *loaded;
        app->setNotificationHandler([this](AXNotification kind, const plist::Value& data) { posted.emplace_back(kind, data); });
        return app;
    }
    std::vector<AXNotification> kinds() const {
        std::vector<AXNotification> out;
        for (const auto& [kind, data] : posted) out.push_back(kind);
        return out;
    }
    std::vector<std::pair<AXNotification, plist::Value>> posted;
};

TEST_F(AXFixtureScriptTest, EntriesArePostedAtTheirTimesWithReferencesToTheFixturesElements) {
    auto app = load(kFerry);
    ASSERT_NE(app, nullptr);
    app->runScript(2.0);
    advance(std::chrono::milliseconds(1999));
    EXPECT_TRUE(posted.empty());  // the start delay first
    advance(std::chrono::milliseconds(1));
    EXPECT_EQ(kinds(), (std::vector<AXNotification>{1007}));
    advance(std::chrono::milliseconds(500));
    ASSERT_EQ(kinds(), (std::vector<AXNotification>{1007, 1000}));
    EXPECT_EQ(AXElementRef::fromValue(posted[1].second), (AXElementRef{40101, 1}));
    advance(std::chrono::milliseconds(500));
    ASSERT_EQ(kinds(), (std::vector<AXNotification>{1007, 1000, 1008, 1000}));
    EXPECT_EQ(posted[2].second.stringValue(), "Boarding at gate 4");
    // Inside an array, next to a token.
    ASSERT_TRUE(posted[3].second.isArray());
    EXPECT_EQ(posted[3].second[size_t(0)].stringValue(), kAXScreenChangePopupToken);
    EXPECT_EQ(AXElementRef::fromValue(posted[3].second[size_t(1)]), (AXElementRef{40101, 2}));
    EXPECT_EQ(app->scriptPostedCount(), 4u);
    advance(std::chrono::seconds(10));
    EXPECT_EQ(posted.size(), 4u);  // once
}

TEST_F(AXFixtureScriptTest, AServedFixturesReferencesFollowItsPid) {
    auto app = load(kFerry);
    ASSERT_NE(app, nullptr);
    app->setPid(40222);
    app->runScript();
    advance(std::chrono::seconds(1));
    ASSERT_GE(posted.size(), 2u);
    EXPECT_EQ(AXElementRef::fromValue(posted[1].second), (AXElementRef{40222, 1}));
    EXPECT_EQ(AXElementRef::fromValue(*app->copyAttribute(0, 3002)), (AXElementRef{40222, 2}));
}

TEST_F(AXFixtureScriptTest, ANewRunOrACancelEndsTheRunBefore) {
    auto app = load(kFerry);
    ASSERT_NE(app, nullptr);
    app->runScript(5.0);
    app->runScript();
    advance(std::chrono::seconds(1));
    EXPECT_EQ(posted.size(), 4u);
    advance(std::chrono::seconds(10));
    EXPECT_EQ(posted.size(), 4u);  // the first run's entries never come
    app->runScript(1.0);
    app->cancelScript();
    advance(std::chrono::seconds(10));
    EXPECT_EQ(posted.size(), 4u);
}

// An application changes its own state before it tells of it: a field typed into, then 1005.
TEST_F(AXFixtureScriptTest, AnEntryChangesItsAttributeJustBeforeItsPost) {
    auto app = load(R"({"bundleIdentifier": "com.kestros.ferrydesk", "pid": 40102,
      "elements": [{"id": 5, "label": "Harbour", "value": "", "traits": ["textEntry"], "frame": [0, 80, 200, 40]}],
      "script": [{"after": 1, "kind": 1005, "data": {"element": 5}, "set": {"element": 5, "attribute": 2006, "value": "P"}},
                 {"after": 2, "kind": 1005, "data": {"element": 5}, "set": {"element": 5, "attribute": 2006, "value": "Pi"}}]})");
    ASSERT_NE(app, nullptr);
    std::vector<std::string> seen;
    app->setNotificationHandler([&](AXNotification, const plist::Value&) {
        seen.push_back(app->copyAttribute(5, kAXValueAttribute)->stringValue());
    });
    app->runScript();
    advance(std::chrono::milliseconds(999));
    EXPECT_EQ(app->copyAttribute(5, kAXValueAttribute)->stringValue(), "") << "changed before its time";
    advance(std::chrono::seconds(2));
    EXPECT_EQ(seen, (std::vector<std::string>{"P", "Pi"}));
}

TEST_F(AXFixtureScriptTest, BadScriptsAreRefusedAtLoad) {
    const char* bad[] = {
        R"({"bundleIdentifier": "b", "script": {"kind": 1000}})",
        R"({"bundleIdentifier": "b", "script": [7]})",
        R"({"bundleIdentifier": "b", "script": [{"after": 1}]})",
        R"({"bundleIdentifier": "b", "script": [{"kind": 0}]})",
        R"({"bundleIdentifier": "b", "script": [{"kind": "screen"}]})",
        R"({"bundleIdentifier": "b", "script": [{"after": -1, "kind": 1000}]})",
        R"({"bundleIdentifier": "b", "script": [{"after": 1e9, "kind": 1000}]})",
        R"({"bundleIdentifier": "b", "elements": [{"id": 1, "label": "A"}], "script": [{"kind": 1000, "data": {"element": 9}}]})",
        R"({"bundleIdentifier": "b", "script": [{"kind": 1000, "data": [{"element": "one"}]}]})",
        R"({"bundleIdentifier": "b", "applicationAttributes": {"label": 1}})",
        R"({"bundleIdentifier": "b", "applicationAttributes": [1]})",
        R"({"bundleIdentifier": "b", "script": [{"kind": 1005, "set": {"element": 9, "attribute": 2006, "value": "x"}}]})",
        R"({"bundleIdentifier": "b", "script": [{"kind": 1005, "set": {"element": 0, "value": "x"}}]})",
        R"({"bundleIdentifier": "b", "script": [{"kind": 1005, "set": [0, 2006, "x"]}]})",
    };
    for (const char* json : bad) EXPECT_FALSE(AXFixtureApplication::fromJSON(json).ok()) << json;
    // The application element itself may be named.
    auto ok = AXFixtureApplication::fromJSON(R"({"bundleIdentifier": "b", "script": [{"kind": 1008, "data": {"element": 0}}]})");
    ASSERT_TRUE(ok.ok());
    EXPECT_EQ((*ok)->script().size(), 1u);
}

TEST_F(AXFixtureScriptTest, TheApplicationElementAcceptsAndLogsTheAnnouncementFinishedNotice) {
    auto app = load(kFerry);
    ASSERT_NE(app, nullptr);
    const auto notice = plist::Value::dictionary({{"String", plist::Value("Boarding at gate 4")}, {"DidFinish", plist::Value(true)}});
    EXPECT_TRUE(app->performAction(0, kAXAnnouncementFinishedAction, notice));
    ASSERT_FALSE(app->actionLog().empty());
    const std::string line = app->actionLog().back();
    EXPECT_NE(line.find("action 2025 element 0"), std::string::npos) << line;
    EXPECT_NE(line.find("Boarding at gate 4"), std::string::npos) << line;
    EXPECT_NE(line.find(" ok"), std::string::npos) << line;
    // A fixture that lists its application actions refuses what it does not list (still logged).
    auto listed = AXFixtureApplication::fromJSON(R"({"bundleIdentifier": "b", "actions": [2033]})");
    ASSERT_TRUE(listed.ok());
    EXPECT_FALSE((*listed)->performAction(0, kAXAnnouncementFinishedAction, notice));
    // The application element's answers can change like any element's.
    app->changeAttribute(0, 3002, AXElementRef{app->pid(), 1}.toValue());
    EXPECT_EQ(AXElementRef::fromValue(*app->copyAttribute(0, 3002)), (AXElementRef{40101, 1}));
}

}  // namespace
}  // namespace kestros::accessibility
