#pragma once

// What the typing and layout tests share: the current-element fixture (a started workspace, the
// manager, fixture applications served in this process), the manager's typing and layout state,
// and a wrapper that lets a fixture application name its first responder (attribute 3002 of the
// application element).

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <kestros/accessibility/AXElementProvider.h>
#include <kestros/bundle/Bundle.h>

#include "SpokelTouch/Core/SPTHelpers.h"

#include "SpokelTouch/ElementManager/tests/SPTCurrentTestSupport.h"
#include "SpokelTouch/Output/SPTOutputAction.h"

namespace spokeltouch {

struct SPTTypingTestAccess {
    using M = SPTElementManager;
    static void setFirstResponder(M& m, const SPTElementPtr& e) { m.setFirstResponder(e); }
    static int32_t typingFeedback(M& m) { return m.typingFeedbackForKeyboardType(); }
    static std::string& typingBuffer(M& m) { return m.elementTypingBuffer_; }
    static SPTRange& selectionBuffer(M& m) { return m.elementSelectionRangeBuffer_; }
    static bool& tapShouldHandleTextOperation(M& m) { return m.tapShouldHandleTextOperation_; }
    static double& lastFirstResponderChangeTime(M& m) { return m.lastFirstResponderChangeTime_; }
    static double& lastValueChangeTime(M& m) { return m.lastValueChangeTime_; }
    static double& lastActivationTime(M& m) { return m.lastActivationTime_; }
    static bool& didIgnoreLastFirstResponderChange(M& m) { return m.didIgnoreLastFirstResponderChangeOnSelectionChange_; }
    static bool& shouldSpeakNextLayoutChange(M& m) { return m.shouldSpeakNextLayoutChange_; }
    static SPTElementPtr& pendingMoveTo(M& m) { return m.pendingLayoutChangeMoveToElement_; }
    static uint64_t layoutPasses(M& m) { return m.layoutPassesRun_; }
    static uint64_t layoutNotifications(M& m) { return m.layoutChangeNotificationsHandled_; }
    static std::optional<std::string>& webSelectionText(M& m) { return m.webSelectionText_; }
    static int32_t& lastUserTextSelectionDirection(M& m) { return m.lastUserTextSelectionDirection_; }
    static double& lastSelectionChangeTime(M& m) { return m.lastSelectionChangeTime_; }
    static double& lastLiveRegionUpdate(M& m) { return m.lastLiveRegionUpdate_; }
    static double& lastAdjustValueTime(M& m) { return m.lastAdjustValueTime_; }
    static bool& focusIsOnElement(M& m) { return m.focusIsOnElement_; }
    static SPTRange& highlightedCharacterRange(M& m) { return m.highlightedCharacterRange_; }
    static SPTElementPtr& previousFirstResponder(M& m) { return m.previousFirstResponder_; }
    static bool& performedElementUpdateForSelectionChange(M& m) { return m.performedElementUpdateForSelectionChange_; }
    static std::atomic<bool>& isReadingAll(M& m) { return m.isReadingAll_; }
    static double& lastExternalUnlockTime(M& m) { return m.lastExternalUnlockTime_; }
    // The fingers the layout pass and the move-to request see on the glass.
    static void setFingers(M& m, int32_t fingers) { m.fingerCountSourceForTests_ = [fingers] { return fingers; }; }
    static void lineFrameMovement(M& m, const SPTElementPtr& e, SPTOutputRange unit) {
        m.setElementUnitOutputRange(unit);
        m.updateCursorFrameForLineFrameMovement(e);
    }
    static void setCurrentApplications(M& m, std::vector<SPTElementPtr> apps) {
        std::lock_guard lock(m.mutex_);
        m.currentApplications_ = std::move(apps);
    }
};

namespace typingtest {

namespace ax = kestros::accessibility;
using kestros::plist::Value;

// A fixture application whose application element also answers its first responder.
class SPTFirstResponderApplication : public ax::AXElementProvider {
public:
    explicit SPTFirstResponderApplication(ax::AXFixtureApplicationPtr app) : app_(std::move(app)) {}
    void setFirstResponder(std::optional<uint64_t> element) {
        std::lock_guard lock(m_);
        responder_ = element;
    }
    int32_t pid() const override { return app_->pid(); }
    std::optional<Value> copyAttribute(uint64_t element, ax::AXAttribute attribute) override {
        if (element == 0 && attribute == 3002) {
            std::lock_guard lock(m_);
            if (!responder_) return std::nullopt;
            return ax::AXElementRef{app_->pid(), *responder_}.toValue();
        }
        return app_->copyAttribute(element, attribute);
    }
    std::optional<Value> copyParameterizedAttribute(uint64_t element, ax::AXAttribute attribute, const Value& parameter) override {
        return app_->copyParameterizedAttribute(element, attribute, parameter);
    }
    bool setAttribute(uint64_t element, ax::AXAttribute attribute, const Value& value) override {
        return app_->setAttribute(element, attribute, value);
    }
    bool performAction(uint64_t element, ax::AXAction action, const Value& value) override {
        return app_->performAction(element, action, value);
    }
    bool isValid(uint64_t element) override { return app_->isValid(element); }
    std::optional<uint64_t> hitTest(ax::AXPoint point, uint64_t start) override { return app_->hitTest(point, start); }
    std::vector<uint64_t> nextElements(uint64_t element, uint32_t count, bool forward) override {
        return app_->nextElements(element, count, forward);
    }
    std::optional<ax::AXPoint> convertPoint(ax::AXPoint point, uint32_t contextId, bool toScreen) override {
        return app_->convertPoint(point, contextId, toScreen);
    }

private:
    ax::AXFixtureApplicationPtr app_;
    std::mutex m_;
    std::optional<uint64_t> responder_;
};

class SPTTypingTest : public currenttest::SPTCurrentTest {
protected:
    using T = SPTTypingTestAccess;

    void SetUp() override {
        // Hit tests need a screen.
        SPTSetScreenMetricsForTests(320, 480, 2);
        currenttest::SPTCurrentTest::SetUp();
        // The spoken texts come from the source tree's string tables, in English.
        setEnvironment("KESTROS_BUNDLE_PATH", SPT_RESOURCES_DIR);
        kestros::bundle::setPreferredLanguages({"en"});
    }
    void TearDown() override {
        currenttest::SPTCurrentTest::TearDown();
        kestros::bundle::setPreferredLanguages({});
        SPTSetScreenMetricsForTests(0, 0, 0);
    }

    // Serves the fixture with its first-responder answer, and makes it the current application.
    ax::AXFixtureApplicationPtr serveTyping(const std::string& json) {
        auto app = serve(json);
        if (!app) return nullptr;
        responders_ = std::make_shared<SPTFirstResponderApplication>(app);
        ax::registerInProcessApplication(app->info(), responders_);
        onThread([&] { T::setCurrentApplications(m(), {element(app, 0)}); });
        app_ = app;
        return app;
    }
    SPTElementPtr field(uint64_t id) { return element(app_, id); }
    bool sameElementAs(const SPTElementPtr& e, uint64_t id) { return e && e->isEqual(*field(id)); }
    void focus(uint64_t id) {
        auto e = field(id);
        onThread([&] { T::setFirstResponder(m(), e); });
    }
    // The application's value and caret (or selection) change, then it posts the value change.
    void edit(uint64_t id, const std::string& value, uint32_t caret, const std::optional<std::string>& type,
              uint32_t selectionLength = 0) {
        app_->changeAttribute(id, ax::kAXValueAttribute, Value(value));
        app_->changeAttribute(id, ax::kAXSelectedTextRangeAttribute, ax::AXValueCreate(ax::AXRange{caret, selectionLength}));
        manager_->handleNotification(1005, type ? Value(*type) : Value());
        manager_->waitUntilIdle();
    }
    void moveCaret(uint64_t id, uint32_t location, uint32_t length = 0) {
        app_->changeAttribute(id, ax::kAXSelectedTextRangeAttribute, ax::AXValueCreate(ax::AXRange{location, length}));
        manager_->handleNotification(1017, Value());
        manager_->waitUntilIdle();
    }
    void later(int milliseconds) {
        advance(std::chrono::milliseconds(milliseconds));
        manager_->waitUntilIdle();
    }
    // The actions of the requests sent, oldest request first (braille left out).
    static std::vector<SPTOutputActionPtr> lastRequestActions() {
        auto requests = SPTOutputRequest::previousRequests();
        std::vector<SPTOutputActionPtr> out;
        if (requests.empty()) return out;
        for (const auto& action : requests.front()->outputActions())
            if (action->component() != SPTOutputComponentBraille) out.push_back(action);
        return out;
    }
    static void clearOutput() {
        SPTOutputRequest::clearPreviousRequests();
        SPTOutputManager::clearPreviousSoundsPlayed();
    }

    ax::AXFixtureApplicationPtr app_;
    std::shared_ptr<SPTFirstResponderApplication> responders_;
};

}  // namespace typingtest
}  // namespace spokeltouch
