#pragma once

// What the tests of announcements, alerts, screen changes, page scrolls and the whole-screen
// commands share: the started workspace and manager of the current-element tests, the manager's
// fields these handlers keep, and running a handler on the manager's thread.

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "SpokelTouch/Core/SPTHelpers.h"
#include "SpokelTouch/ElementManager/tests/SPTCurrentTestSupport.h"
#include "SpokelTouch/Input/SPTCommandHelper.h"
#include "SpokelTouch/Input/SPTEvent.h"
#include "SpokelTouch/Input/SPTEventCommands.h"

namespace spokeltouch {

struct SPTChangesTestAccess {
    using M = SPTElementManager;
    static SPTOutputRequestPtr& announcementRequest(M& m) { return m.announcementRequest_; }
    static SPTOutputRequestPtr& readAllOutputRequest(M& m) { return m.readAllOutputRequest_; }
    static SPTElementPtr& elementBeforeAlert(M& m) { return m.elementBeforeAlert_; }
    static double& lastFolderOperationTime(M& m) { return m.lastFolderOperationTime_; }
    static double& lastFirstResponderChangeTime(M& m) { return m.lastFirstResponderChangeTime_; }
    static double& lastWebPageLoadTime(M& m) { return m.lastWebPageLoadTime_; }
    static double& lastExternalUnlockTime(M& m) { return m.lastExternalUnlockTime_; }
    static double& lastLiveRegionUpdate(M& m) { return m.lastLiveRegionUpdate_; }
    static std::optional<std::string>& lastScrollStatus(M& m) { return m.lastScrollStatus_; }
    static bool& inSearchTextMode(M& m) { return m.inSearchTextMode_; }
    static kestros::accessibility::SRTimerPtr& webPageLoadingSoundTimer(M& m) { return m.webPageLoadingSoundTimer_; }
    static float appSuspensionSoundInterval() { return M::appSuspensionSoundInterval_.load(); }
    static void resetAppSuspensionSoundInterval() { M::appSuspensionSoundInterval_ = 0; }
    static void finished(M& m, const SPTOutputRequestPtr& r) { m.outputRequestFinishedOnThread(r); }
    static void setCurrentApplications(M& m, std::vector<SPTElementPtr> apps) { m.setCurrentApplications(std::move(apps)); }
    static void cacheFocused(M& m, const SPTElementPtr& e, const SPTElementPtr& c) { m.cacheFocusedElement(e, c); }
    static std::atomic<bool>& isReadingAll(M& m) { return m.isReadingAll_; }
    static std::atomic<bool>& isReadingAllBook(M& m) { return m.isReadingAllBook_; }
    static void resetDirectInteractionCache(M& m) { m.resetDirectInteractionCache(); }
};

namespace changestest {

using currenttest::SPTCurrentTest;
namespace ax = kestros::accessibility;
using kestros::plist::Value;

// A fixture application served through a stand-in: the elements marked stale still answer but are
// no longer valid (a list cell scrolled away and reused), and an action may first change the
// application's state, as the application itself would (a picker column turning).
class SPTStandInProvider : public ax::AXElementProvider {
public:
    using ActionHook = std::function<void(uint64_t element, ax::AXAction action)>;
    explicit SPTStandInProvider(ax::AXFixtureApplicationPtr app) : app_(std::move(app)) {}
    void setStale(std::set<uint64_t> elements) {
        std::lock_guard lock(m_);
        stale_ = std::move(elements);
    }
    void setActionHook(ActionHook hook) {
        std::lock_guard lock(m_);
        hook_ = std::move(hook);
    }

    int32_t pid() const override { return app_->pid(); }
    std::optional<Value> copyAttribute(uint64_t e, ax::AXAttribute a) override { return app_->copyAttribute(e, a); }
    std::optional<std::optional<Value>> copyAttributeIfAnswered(uint64_t e, ax::AXAttribute a) override {
        return app_->copyAttributeIfAnswered(e, a);
    }
    std::map<ax::AXAttribute, Value> copyAttributes(uint64_t e, const std::vector<ax::AXAttribute>& a) override {
        return app_->copyAttributes(e, a);
    }
    std::optional<std::map<ax::AXAttribute, Value>> copyAttributesIfAnswered(uint64_t e,
                                                                            const std::vector<ax::AXAttribute>& a) override {
        return app_->copyAttributesIfAnswered(e, a);
    }
    std::optional<Value> copyParameterizedAttribute(uint64_t e, ax::AXAttribute a, const Value& p) override {
        return app_->copyParameterizedAttribute(e, a, p);
    }
    bool setAttribute(uint64_t e, ax::AXAttribute a, const Value& v) override { return app_->setAttribute(e, a, v); }
    bool performAction(uint64_t e, ax::AXAction a, const Value& v) override {
        ActionHook hook;
        {
            std::lock_guard lock(m_);
            hook = hook_;
        }
        if (hook) hook(e, a);
        return app_->performAction(e, a, v);
    }
    bool isValid(uint64_t e) override {
        {
            std::lock_guard lock(m_);
            if (stale_.count(e)) return false;
        }
        return app_->isValid(e);
    }
    std::optional<uint64_t> hitTest(ax::AXPoint p, uint64_t start) override { return app_->hitTest(p, start); }
    std::vector<uint64_t> nextElements(uint64_t e, uint32_t count, bool forward) override {
        return app_->nextElements(e, count, forward);
    }
    std::optional<ax::AXPoint> convertPoint(ax::AXPoint p, uint32_t context, bool toScreen) override {
        return app_->convertPoint(p, context, toScreen);
    }

private:
    ax::AXFixtureApplicationPtr app_;
    std::mutex m_;
    std::set<uint64_t> stale_;
    ActionHook hook_;
};

class SPTChangesTest : public SPTCurrentTest {
protected:
    void SetUp() override {
        SPTCurrentTest::SetUp();
        SPTSetScreenMetricsForTests(320, 480, 2);
        SPTChangesTestAccess::resetAppSuspensionSoundInterval();
    }
    void TearDown() override {
        SPTElement::setSystemAppApplication(nullptr);
        SPTCommandHelper::commandHelper().setHelpEnabled(false);
        SPTChangesTestAccess::resetAppSuspensionSoundInterval();
        SPTCurrentTest::TearDown();
        SPTSetScreenMetricsForTests(0, 0, 0);
    }
    using C = SPTChangesTestAccess;

    SPTElementPtr current() {
        SPTElementPtr out;
        onThread([&] { out = A::current(m()); });
        return out;
    }
    // A notification as the observer hands it over, run to the end of its handler.
    void post(int32_t kind, const Value& data) {
        m().handleNotification(kind, data);
        m().waitUntilIdle();
    }
    // Moves the clock through every deadline within milliseconds, and lets the manager's thread
    // run what became due.
    void wait(int milliseconds) {
        advance(std::chrono::milliseconds(milliseconds));
        m().waitUntilIdle();
        drain();
        m().waitUntilIdle();
    }
    void command(const char* name, std::optional<SPTPoint> point = std::nullopt) {
        auto event = SPTEvent::touchEventWithCommand(name);
        if (point) {
            event->setObject(*point, kSPTEventInfoKeyTouchPoint);
            event->setTouchPoint(*point);
        }
        m().handleEvent(event);
        m().waitUntilIdle();
    }
    // Serves the JSON fixture through a stand-in provider, front most (unregistered at tear-down).
    std::pair<ax::AXFixtureApplicationPtr, std::shared_ptr<SPTStandInProvider>> serveStandIn(const std::string& json) {
        auto app = ax::AXFixtureApplication::fromJSON(json);
        EXPECT_TRUE(app.ok()) << (app.ok() ? "" : app.error().description());
        if (!app.ok()) return {};
        auto fixture = app.value();
        auto provider = std::make_shared<SPTStandInProvider>(fixture);
        ax::registerInProcessApplication(fixture->info(), provider);
        apps_.push_back(fixture);
        return {fixture, provider};
    }
    static Value ref(const ax::AXFixtureApplicationPtr& app, uint64_t id) { return ax::AXElementRef{app->pid(), id}.toValue(); }
    static size_t logged(const ax::AXFixtureApplicationPtr& app, const std::string& text) {
        size_t n = 0;
        for (const auto& line : app->actionLog()) n += line.find(text) != std::string::npos;
        return n;
    }
    // The texts of the requests sent, each request's texts joined with "|".
    static std::vector<std::string> said() {
        std::vector<std::string> out;
        for (const auto& texts : sent()) {
            std::string joined;
            for (const auto& t : texts) joined += (joined.empty() ? "" : "|") + t;
            out.push_back(joined);
        }
        return out;
    }
};

}  // namespace changestest
}  // namespace spokeltouch
