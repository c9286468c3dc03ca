/*
 * Runs an event through a real element manager and lets the test read what came out as speech or
 * sound. The fixture's SetUp prepares the workspace and empties the output records, and start then
 * adds the application and the manager, which the sending helpers depend on. A sent event is
 * handled to completion before control returns, so the records can be read straight afterwards.
 * SPTMovementTestAccess goes beneath that path: it reads or sets the manager's private state and
 * calls its handlers directly. TearDown takes the pieces down and resets the global settings for
 * the next test.
 */
#pragma once

// Shared set-up of the movement, lift and touch tests: a fixture application registered in this
// process, a workspace, the element manager and the recording output path. Events go through
// handleEvent, as the event factory sends them, and the test waits for the manager's thread.

#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "SpokelTouch/Core/SPTHelpers.h"
#include "SpokelTouch/Core/SPTWorkspace.h"
#include "SpokelTouch/ElementManager/SPTElementManager.h"
#include "SpokelTouch/Elements/SPTElement.h"
#include "SpokelTouch/Input/SPTEvent.h"
#include "SpokelTouch/Input/SPTEventCommands.h"
#include "SpokelTouch/Output/SPTOutputAction.h"
#include "SpokelTouch/Output/SPTOutputManager.h"
#include "SpokelTouch/Output/SPTOutputRequest.h"
#include "SpokelTouch/Output/tests/SPTOutputManagerTestSupport.h"
#include "kestros/accessibility/AXFixtureApplication.h"
#include "kestros/accessibility/AXPreferences.h"
#include "kestros/accessibility/SRThread.h"
#include "kestros/bundle/Bundle.h"

namespace spokeltouch {

// Reaches the manager's touch and movement state from the tests (declared a friend there).
struct SPTMovementTestAccess {
    static float penumbra(SPTElementManager& m, const SPTElementPtr& key) { return m.keyboardKeyPenumbra(key); }
    // Like the other accessors that return a reference, this hands out the manager's own field, so
    // a test can set it as well as read it. No lock is taken, so use it while the manager is idle.
    static bool& keyboardAlternativesVisible(SPTElementManager& m) { return m.keyboardAlternativesVisible_; }
    static bool& shouldTriggerAlternativeKeyActivation(SPTElementManager& m) {
        return m.shouldTriggerAlternativeKeyActivation_;
    }
    static bool& lastEventWasIdle(SPTElementManager& m) { return m.lastEventWasIdle_; }
    static bool& focusIsOnElement(SPTElementManager& m) { return m.focusIsOnElement_; }
    static int32_t& customRotorItemIndex(SPTElementManager& m) { return m.customRotorItemIndex_; }
    static bool& preventCustomRotorItemIndexReset(SPTElementManager& m) { return m.preventCustomRotorItemIndexReset_; }
    static void resetElementUnitIndexes(SPTElementManager& m) { m.resetElementUnitIndexes(); }
    static SPTElementPtr sonar(SPTElementManager& m, SPTPoint p, bool forward, int32_t limit) {
        return m.sonarElementFromPoint(p, forward, limit);
    }
    static SPTRange& bookLineRange(SPTElementManager& m) { return m.bookLineRange_; }
    static int32_t& bookLineNumber(SPTElementManager& m) { return m.bookLineNumber_; }
    static int32_t& bookCursorPosition(SPTElementManager& m) { return m.bookCursorPosition_; }
    static std::optional<std::string>& bookLineString(SPTElementManager& m) { return m.bookLineString_; }
    static bool& bookUpdatedCurrentLine(SPTElementManager& m) { return m.bookUpdatedCurrentLine_; }
    static int32_t& readWordCyclingCount(SPTElementManager& m) { return m.readWordCyclingCount_; }
    static bool& usePenumbraForKeyboardKeys(SPTElementManager& m) { return m.usePenumbraForKeyboardKeys_; }
    static void setCurrentApplications(SPTElementManager& m, std::vector<SPTElementPtr> applications) {
        // Replaces the whole list under the manager's mutex, unlike the accessors that return
        // plain references.
        std::lock_guard<std::mutex> lock(m.mutex_);
        m.currentApplications_ = std::move(applications);
    }
    // The application name a crossing into newCommunity adds to a request; empty when none.
    static std::string communityName(SPTElementManager& m, const SPTElementPtr& oldCommunity,
                                     const SPTElementPtr& newCommunity) {
        // Starts from a blank request, so whatever text it holds afterwards was added by the
        // manager call. The strings are joined without a separator, and this helper does not send
        // the request.
        auto request = SPTOutputRequest::createRequest();
        m.addElementCommunityNameIfNeededToRequest(request, oldCommunity, newCommunity);
        std::string text;
        for (const auto& action : request->outputActions()) text += action->string();
        return text;
    }
    // Calls the handler on the caller's own thread with a null first argument and does not wait
    // for the manager. The two helpers below do the same. Use onThread where the work has to run
    // on the manager's thread.
    static void containerMovement(SPTElementManager& m, int32_t direction) { m.handleContainerMovement(nullptr, direction); }
    static void customRotorAction(SPTElementManager& m, int32_t direction) { m.handleCustomRotorAction(nullptr, direction); }
    static void verticalMovement(SPTElementManager& m, int32_t direction) { m.handleVerticalMovement(nullptr, direction); }
    // Runs fn on the manager's thread and waits for it.
    template <class F>
    static void onThread(SPTElementManager& m, F fn) {
        // The callable is copied into the task and called as a const object, so a lambda marked
        // mutable will not compile here. Because the next line blocks, fn may capture the test's
        // local variables by reference.
        m.elementManagerThread()->perform([fn] { fn(); });
        m.waitUntilIdle();
    }
};

namespace testing {

class SPTMovementTest : public OutputManagerTest {
protected:
    // The bundle path goes into the environment through this hook and not in SetUp, because
    // changing the environment while other threads may read it is not safe.
    void beforeThreads() override { setEnvironment("KESTROS_BUNDLE_PATH", SPT_RESOURCES_DIR); }
    void SetUp() override {
        OutputManagerTest::SetUp();
        kestros::bundle::setPreferredLanguages({"en"});
        kestros::accessibility::AXPreferences::setAccessibilityEnabled(true);
        // The size agrees with the 320 by 480 frame used by the math fixture, so its element
        // frames lie on the screen.
        SPTSetScreenMetricsForTests(320, 480, 2);
        workspace_ = SPTWorkspace::create();
        ASSERT_NE(workspace_, nullptr);
        // These records are static and would otherwise still hold the output of an earlier test in
        // the same process.
        SPTOutputRequest::clearPreviousRequests();
        SPTOutputManager::clearPreviousSoundsPlayed();
    }
    // Both pointers are checked because a test may never call start, may fail inside it, or may
    // already have released them itself. The manager finishes its work and goes first, while the
    // application it reads is still registered. The workspace is released only after the remaining
    // work has drained.
    void TearDown() override {
        if (manager_) manager_->waitUntilIdle();
        manager_.reset();
        if (app_) app_->unregisterInProcess();
        app_.reset();
        drain();
        settle();
        workspace_.reset();
        kestros::accessibility::SRThreadKeys::settleForTests();
        kestros::accessibility::AXPreferences::resetForTests();
        kestros::bundle::setPreferredLanguages({});
        // Languages, preferences and screen metrics are global, so each is reset here to keep one
        // test's values out of the next.
        SPTSetScreenMetricsForTests(0, 0, 0);
        OutputManagerTest::TearDown();
    }

    // Registers the fixture (JSON, AXFixtureApplication.h) in front and creates the manager.
    void start(const std::string& json) {
        auto app = kestros::accessibility::AXFixtureApplication::fromJSON(json);
        ASSERT_TRUE(app.ok()) << app.error().description();
        app_ = *app;
        app_->registerInProcess();
        kestros::accessibility::bringInProcessApplicationToFront(app_->pid());
        manager_ = SPTElementManager::create();
        ASSERT_NE(manager_, nullptr);
    }

    std::shared_ptr<SPTEvent> trackingAt(float x, float y, bool firstOfGesture = false) {
        SPTEventInfo info;
        // The key is added only for a first event; otherwise it is absent, not set to false. The
        // event is only built here, and send delivers it.
        if (firstOfGesture) info[kSPTEventInfoKeyFirstTrackingEvent] = true;
        auto event = SPTEvent::touchEventWithCommand(SPTEventCommandTracking, info);
        event->setTouchPoint(SPTPoint{x, y});
        return event;
    }
    // Needs a successful start, since the manager is used without a null check.
    void send(const std::shared_ptr<SPTEvent>& event) {
        manager_->handleEvent(event);
        manager_->waitUntilIdle();
    }
    void track(float x, float y) { send(trackingAt(x, y)); }
    void command(const char* name) { send(SPTEvent::touchEventWithCommand(name)); }
    // Moves the test clock forward without sleeping, and does not wait for the manager as send
    // does.
    void later(int milliseconds) { clock().advance(std::chrono::milliseconds(milliseconds)); }

    static std::vector<std::string> sounds() { return SPTOutputManager::previousSoundsPlayed(); }
    static size_t countSound(const std::string& path) {
        size_t n = 0;
        // Matches part of the path, so "Sounds/WrapBoundary.aiff" also counts a sound recorded
        // with its full path. Each comparison adds 0 or 1.
        for (const auto& s : sounds()) n += s.find(path) != std::string::npos;
        return n;
    }
    // The spoken texts of the requests sent, oldest first, one string per request.
    static std::vector<std::string> spokenRequests() {
        std::vector<std::string> texts;
        auto requests = SPTOutputRequest::previousRequests();  // newest first
        for (auto it = requests.rbegin(); it != requests.rend(); ++it) {
            std::string text;
            for (const auto& action : (*it)->outputActions()) {
                if (action->component() == SPTOutputComponentBraille) continue;
                // A space goes in only between two non-empty parts, so empty actions leave no
                // stray blanks in the text that tests compare.
                if (!text.empty() && !action->string().empty()) text += " ";
                text += action->string();
            }
            if (!text.empty()) texts.push_back(text);
        }
        return texts;
    }
    // Counts requests, not occurrences: a label spoken twice within one request adds 1.
    static size_t countSpoken(const std::string& label) {
        size_t n = 0;
        for (const auto& t : spokenRequests()) n += t.find(label) != std::string::npos;
        return n;
    }

    std::shared_ptr<SPTWorkspace> workspace_;
    // This and the manager stay null until start succeeds in creating them.
    kestros::accessibility::AXFixtureApplicationPtr app_;
    std::shared_ptr<SPTElementManager> manager_;
};

}  // namespace testing
}  // namespace spokeltouch
