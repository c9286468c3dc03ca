// Application changes: where the cursor goes when the applications on screen change, what is said,
// and the per-application memory of the focused element.

#include <algorithm>
#include <map>

#include <kestros/time/Clock.h>

#include "SpokelTouch/ElementManager/tests/SPTCurrentTestSupport.h"

namespace spokeltouch::currenttest {
namespace {

// Two applications of their own processes (in-process fixtures with pids of their own).
constexpr const char* kNotes = R"({"bundleIdentifier": "com.kestros.notes", "name": "Notes", "pid": 4101,
  "elements": [
    {"id": 1, "label": "New note", "traits": ["button"], "frame": [0, 40, 100, 40]},
    {"id": 2, "label": "Search", "traits": ["searchField"], "frame": [0, 80, 100, 40]}
  ]})";
constexpr const char* kWeather = R"({"bundleIdentifier": "com.kestros.weather", "name": "Weather", "pid": 4102,
  "elements": [
    {"id": 1, "label": "Lisbon", "traits": ["header"], "frame": [0, 40, 100, 40]},
    {"id": 2, "label": "Sunny", "traits": ["staticText"], "frame": [0, 80, 100, 40]}
  ]})";

class SPTApplicationsTest : public SPTCurrentTest {
protected:
    SPTElementPtr current() {
        SPTElementPtr out;
        onThread([&] { out = A::current(m()); });
        return out;
    }
    void update(bool speak) { onThread([&] { A::updateApplication(m(), speak); }); }
};

TEST_F(SPTApplicationsTest, TheFrontApplicationsFirstElementIsFocusedAndAnnounced) {
    auto notes = serve(kNotes);
    ASSERT_NE(notes, nullptr);
    update(true);
    auto focused = current();
    ASSERT_NE(focused, nullptr);
    EXPECT_EQ(focused->label(), std::optional<std::string>("New note"));
    EXPECT_TRUE(saidSomething("New note"));

    // A second application comes to the front.
    auto weather = serve(kWeather);
    ASSERT_NE(weather, nullptr);
    update(true);
    focused = current();
    ASSERT_NE(focused, nullptr);
    EXPECT_EQ(focused->label(), std::optional<std::string>("Lisbon"));
    EXPECT_TRUE(saidSomething("Lisbon")) << ::testing::PrintToString(sent());
}

TEST_F(SPTApplicationsTest, WithTheScreenOffNothingHappens) {
    auto notes = serve(kNotes);
    ASSERT_NE(notes, nullptr);
    workspace_->setScreenOn(false, true);
    update(true);
    EXPECT_EQ(current(), nullptr);
    EXPECT_TRUE(sent().empty());
    workspace_->setScreenOn(true, true);
}

TEST_F(SPTApplicationsTest, ShortlyAfterStartingMediaTheChangeIsSilent) {
    auto notes = serve(kNotes);
    ASSERT_NE(notes, nullptr);
    onThread([&] { A::lastPressOnMediaSessionElement(m()) = kestros::time::absoluteTime() - 1.0; });
    update(true);
    ASSERT_NE(current(), nullptr);
    EXPECT_FALSE(saidSomething("New note"));
}

TEST_F(SPTApplicationsTest, WithoutSpeakingTheCursorStillMoves) {
    auto notes = serve(kNotes);
    ASSERT_NE(notes, nullptr);
    update(false);
    ASSERT_NE(current(), nullptr);
    EXPECT_TRUE(sent().empty());
}

TEST_F(SPTApplicationsTest, TheElementBeforeAPopupIsKeptWhileThePopupIsRecent) {
    auto notes = serve(kNotes);
    ASSERT_NE(notes, nullptr);
    update(false);
    auto before = current();
    onThread([&] { A::lastPopupTime(m()) = kestros::time::absoluteTime() - 0.5; });
    update(true);
    onThread([&] { EXPECT_TRUE(A::elementBeforePopup(m()) && A::elementBeforePopup(m())->isEqual(before)); });
    // Outside the window the pass lets it go.
    onThread([&] { A::lastPopupTime(m()) = kestros::time::absoluteTime() - 5.0; });
    update(true);
    onThread([&] { EXPECT_EQ(A::elementBeforePopup(m()), nullptr); });
}

TEST_F(SPTApplicationsTest, TheSameTargetAgainGetsNoNewDescriptionOnlyTheAnnouncement) {
    auto notes = serve(kNotes);
    ASSERT_NE(notes, nullptr);
    update(true);
    ASSERT_TRUE(saidSomething("New note"));
    SPTOutputRequest::clearPreviousRequests();
    update(true);
    EXPECT_TRUE(sent().empty()) << ::testing::PrintToString(sent());
    onThread([&] { A::updateApplicationTo(m(), true, std::string("Saved")); });
    EXPECT_EQ(sent(), (std::vector<std::vector<std::string>>{{"Saved"}}));
}

TEST_F(SPTApplicationsTest, ATurnedScreenPlacesTheCursorAgainOnceItSettles) {
    auto notes = serve(kNotes);
    ASSERT_NE(notes, nullptr);
    ASSERT_EQ(current(), nullptr);
    workspace_->setDeviceOrientation(3, false, true);
    advance(std::chrono::milliseconds(300));
    manager_->waitUntilIdle();
    EXPECT_EQ(current(), nullptr);  // not yet: the screen is still turning
    advance(std::chrono::milliseconds(100));
    manager_->waitUntilIdle();
    auto focused = current();
    ASSERT_NE(focused, nullptr);
    EXPECT_EQ(focused->label(), std::optional<std::string>("New note"));
    EXPECT_TRUE(sent().empty());  // silently
}

// The notes fixture, whose application element also answers 92600 (the cell of a row index
// path) with its search field.
class TableApplication : public ax::AXElementProvider {
public:
    explicit TableApplication(ax::AXFixtureApplicationPtr app) : app_(std::move(app)) {}
    int32_t pid() const override { return app_->pid(); }
    std::optional<kestros::plist::Value> copyAttribute(uint64_t e, ax::AXAttribute a) override { return app_->copyAttribute(e, a); }
    std::map<ax::AXAttribute, kestros::plist::Value> copyAttributes(uint64_t e, const std::vector<ax::AXAttribute>& as) override {
        return app_->copyAttributes(e, as);
    }
    std::optional<kestros::plist::Value> copyParameterizedAttribute(uint64_t e, ax::AXAttribute a,
                                                                    const kestros::plist::Value& p) override {
        if (e == 0 && a == 92600) return ax::AXElementRef{app_->pid(), 2}.toValue();
        return app_->copyParameterizedAttribute(e, a, p);
    }
    bool setAttribute(uint64_t e, ax::AXAttribute a, const kestros::plist::Value& v) override { return app_->setAttribute(e, a, v); }
    bool performAction(uint64_t e, ax::AXAction a, const kestros::plist::Value& v) override { return app_->performAction(e, a, v); }
    bool isValid(uint64_t e) override { return app_->isValid(e); }
    std::optional<uint64_t> hitTest(ax::AXPoint p, uint64_t start) override { return app_->hitTest(p, start); }
    std::vector<uint64_t> nextElements(uint64_t e, uint32_t count, bool forward) override {
        return app_->nextElements(e, count, forward);
    }
    std::optional<ax::AXPoint> convertPoint(ax::AXPoint p, uint32_t c, bool toScreen) override {
        return app_->convertPoint(p, c, toScreen);
    }

private:
    ax::AXFixtureApplicationPtr app_;
};

TEST_F(SPTApplicationsTest, ATableRowRememberedMoreThanFourSecondsAgoIsFocusedAgain) {
    const struct {
        double age;
        const char* focused;
    } rows[] = {{5.0, "Search"}, {3.0, "New note"}};
    for (const auto& row : rows) {
        auto notes = serve(kNotes);
        ASSERT_NE(notes, nullptr);
        ax::registerInProcessApplication(notes->info(), std::make_shared<TableApplication>(notes));
        update(false);
        ASSERT_NE(current(), nullptr);
        auto application = element(notes, 0);
        onThread([&] { A::rememberTableRow(m(), SPTRange{3, 1}, kestros::time::absoluteTime() - row.age, application); });
        update(true);
        auto focused = current();
        ASSERT_NE(focused, nullptr);
        EXPECT_EQ(focused->label(), std::optional<std::string>(row.focused)) << row.age;
        setCurrent(nullptr);
        onThread([&] { A::rememberTableRow(m(), SPTRange{0x7FFFFFFF, 0}, kSPTTimeNever, nullptr); });
        notes->unregisterInProcess();
        apps_.pop_back();
    }
}

// A system application whose screen is turned (1503, the application orientation: landscape).
class TurnedShell : public TableApplication {
public:
    using TableApplication::TableApplication;
    std::optional<kestros::plist::Value> copyAttribute(uint64_t e, ax::AXAttribute a) override {
        if (e == 0 && a == 1503) return kestros::plist::Value(int64_t(3));
        return TableApplication::copyAttribute(e, a);
    }
    std::map<ax::AXAttribute, kestros::plist::Value> copyAttributes(uint64_t e, const std::vector<ax::AXAttribute>& as) override {
        auto out = TableApplication::copyAttributes(e, as);
        if (e == 0 && std::find(as.begin(), as.end(), ax::AXAttribute(1503)) != as.end()) out[1503] = kestros::plist::Value(int64_t(3));
        return out;
    }
};

TEST_F(SPTApplicationsTest, TheSystemApplicationTurningItsScreenPlacesTheCursorAgain) {
    auto shell = serve(R"({"bundleIdentifier": "com.kestros.shell", "name": "Shell", "pid": 4100, "elements": []})");
    ASSERT_NE(shell, nullptr);
    ax::registerInProcessApplication(shell->info(), std::make_shared<TurnedShell>(shell));
    auto notes = serve(kNotes);
    ASSERT_NE(notes, nullptr);
    SPTElement::setSystemAppApplication(element(shell, 0));
    workspace_->resetOrientation();
    EXPECT_EQ(workspace_->deviceOrientation(), 3);
    advance(std::chrono::milliseconds(400));
    manager_->waitUntilIdle();
    auto focused = current();
    SPTElement::setSystemAppApplication(nullptr);
    ASSERT_NE(focused, nullptr);
    EXPECT_EQ(focused->label(), std::optional<std::string>("New note"));
}

TEST_F(SPTApplicationsTest, AFocusedElementIsRememberedPerApplicationUntilItIsGone) {
    auto notes = serve(kNotes);
    ASSERT_NE(notes, nullptr);
    auto search = element(notes, 2);
    auto community = search->application();
    ASSERT_NE(community, nullptr);
    ASSERT_TRUE(community->elementCommunityIdentifier().has_value());
    onThread([&] { A::cacheFocused(m(), search, community); });
    SPTElementPtr found;
    onThread([&] { found = A::cachedFocused(m(), community); });
    ASSERT_NE(found, nullptr);
    EXPECT_TRUE(found->isEqual(search));

    notes->removeElement(2);
    onThread([&] { found = A::cachedFocused(m(), community); });
    EXPECT_EQ(found, nullptr);
    onThread([&] { EXPECT_TRUE(A::focusCache(m()).empty()); });
}

}  // namespace
}  // namespace spokeltouch::currenttest
