/*
 * Lets a test set up, drive and inspect an element manager that the base fixture has already
 * started. SPTCurrentTestAccess consists of static forwarders: some hand out references to the
 * manager's fields, others call its handlers directly. In that struct only onThread and setCurrent
 * change thread, and only firstResponder takes the manager's lock; the rest run on whatever thread
 * calls them, so a test wraps them in onThread. SPTCurrentTest adds shorthands on top, with speech
 * and sounds both matched by substring.
 */
#pragma once

// What the tests of the current element, activation and application changes share: the started
// workspace with its element manager (SPTStartedManagerTest), the manager's state, and reading
// what the screen reader said and played.

#include <functional>
#include <mutex>
#include <map>
#include <optional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <kestros/accessibility/AXElementProvider.h>
#include <kestros/accessibility/AXFixtureApplication.h>
#include <kestros/accessibility/AXPreferences.h>
#include <kestros/accessibility/AXSettings.h>
#include <kestros/accessibility/SRThread.h>
#include <kestros/device/ScreenReader.h>
#include <kestros/testing/DeviceTest.h>

#include "SpokelTouch/Core/SPTWorkspace.h"
#include "SpokelTouch/ElementManager/tests/SPTStartedManagerTestSupport.h"
#include "SpokelTouch/ElementManager/SPTElementManager.h"
#include "SpokelTouch/Elements/SPTElement.h"
#include "SpokelTouch/Output/SPTOutputManager.h"
#include "SpokelTouch/Output/SPTOutputRequest.h"

namespace spokeltouch {

// The manager's own state, for the checks of these tests (read and written on its thread).
struct SPTCurrentTestAccess {
    using M = SPTElementManager;
    // Runs call on the element-manager thread and waits for it.
    static void onThread(M& m, const std::function<void()>& call) { m.elementManagerThread()->runAndWait(call); }
    // The lambda captures both arguments by reference, which works because onThread returns only
    // after the call has run. With a hop that did not wait, the references could dangle.
    static void setCurrent(M& m, const SPTElementPtr& element, bool protectedApp) {
        onThread(m, [&] { m.setCurrentElementOnThread(element, protectedApp); });
    }
    // Returns the field itself, so a test can assign through it as well as read it. The thread
    // rule follows the use, not the call: a reference carried out of an onThread lambda is read on
    // the test's own thread. The same holds for the other forwarders here that return references.
    static SPTElementPtr& current(M& m) { return m.currentElement_; }
    static SPTRect& lineFrame(M& m) { return m.lineFrame_; }
    static std::optional<kestros::plist::Value>& lastSeenLineAndColumn(M& m) { return m.lastSeenLineAndColumn_; }
    static std::optional<std::string>& cachedFrequentUpdateText(M& m) { return m.cachedFrequentUpdateText_; }
    static kestros::accessibility::SRTimerPtr& frequentTimer(M& m) { return m.elementUpdatesFrequentlyTimer_; }
    static int32_t& customRotorItemIndex(M& m) { return m.customRotorItemIndex_; }
    static int32_t& autofillElementIndex(M& m) { return m.autofillElementIndex_; }
    static uint32_t& lastTextPressAction(M& m) { return m.lastTextPressAction_; }
    static double& lastPressOnMediaSessionElement(M& m) { return m.lastPressOnMediaSessionElement_; }
    static double& lastPopupTime(M& m) { return m.lastPopupTime_; }
    static SPTElementPtr& elementBeforePopup(M& m) { return m.elementBeforePopup_; }
    static std::vector<SPTElementUniqueIdentificationPtr>& cachedLeapdeckIcons(M& m) { return m.cachedLeapdeckIcons_; }
    static double& lastItemSelectionFromTouch(M& m) { return m.lastItemSelectionFromTouch_; }
    static std::map<std::string, SPTElementPtr>& focusCache(M& m) { return m.focusedElementsByElementCommunityIdentifier_; }
    static void simpleTap(M& m, const std::shared_ptr<SPTEvent>& e) { m.handleSimpleTap(e); }
    static void doubleTap(M& m, const std::shared_ptr<SPTEvent>& e) { m.handleDoubleTap(e); }
    // There is no gesture behind this call, so the handler gets a null event. The tap forwarders
    // above pass on the event the test built.
    static void customAction(M& m) { m.handlePerformCustomAction(nullptr); }
    static void startStop(M& m) { m.handleStartStopToggle(nullptr); }
    static bool nextAutofill(M& m, bool reverse) { return m.handleNextAutofill(nullptr, reverse); }
    static void adjust(M& m, bool reverse) { m.handleAdjustValue(nullptr, reverse); }
    static void labelElement(M& m) { m.handleLabelElement(nullptr); }
    static void labelAccepted(M& m, const kestros::plist::Value& v) { m.handleLabelElementAcceptedNotification(v); }
    // Unlike setCurrent this does not hop by itself, so the caller must already be on the
    // element-manager thread. It passes no announcement; updateApplicationTo is the variant that
    // takes one.
    static void updateApplication(M& m, bool speak) { m.updateApplicationAndSpeakOnThread(speak, nullptr, std::nullopt); }
    static void cacheFocused(M& m, const SPTElementPtr& e, const SPTElementPtr& c) { m.cacheFocusedElement(e, c); }
    static SPTElementPtr cachedFocused(M& m, const SPTElementPtr& c) { return m.retrieveCachedFocusedElementForElementCommunity(c); }
    static bool combined(M& m, const SPTElementPtr& e, const SPTElementPtr& t, bool links) {
        return m.shouldElementBeCombined(e, t, links);
    }
    // The returned pointer is copied while the lock is still held, because the return value is
    // built before the lock_guard is destroyed.
    static SPTElementPtr firstResponder(M& m) {
        std::lock_guard lock(m.mutex_);
        return m.firstResponderElement_;
    }
    static void send(M& m, const SPTOutputRequestPtr& r) { m.sendRequest(r); }
    static void disableQuickNav(M& m) { m.disableQuickNavStateTemporarily(); }
    static void resetLabel(M& m) { m.resetElementLabel(); }
    static bool& performedFlickNavigation(M& m) { return m.performedFlickNavigation_; }
    static SPTElementPtr& initialReadAllElement(M& m) { return m.initialReadAllElement_; }
    // Writes the three fields that together describe one remembered row, so that a test does not
    // leave a new row paired with an old time or application.
    static void rememberTableRow(M& m, SPTRange row, double when, const SPTElementPtr& application) {
        m.previousTableViewIndexPath_ = row;
        m.previousTableViewRowTime_ = when;
        m.previousTableViewApplication_ = application;
    }
    static void describe(M& m, const SPTElementPtr& e, SPTOutputRequest& r, int32_t options) { m.addDescription(e, r, options); }
    static void updateApplicationTo(M& m, bool speak, const std::optional<std::string>& announce) {
        m.updateApplicationAndSpeakOnThread(speak, nullptr, announce);
    }
    static bool headers(M& m, const SPTElementPtr& n, const SPTElementPtr& o, SPTOutputRequest& r) {
        return m.prepareElementOutputHeaders(n, o, r);
    }
};

namespace currenttest {

namespace ax = kestros::accessibility;

class SPTCurrentTest : public managertest::SPTStartedManagerTest {
protected:
    void setCurrent(const SPTElementPtr& element, bool protectedApp = false) {
        SPTCurrentTestAccess::setCurrent(*manager_, element, protectedApp);
    }
    using A = SPTCurrentTestAccess;

    // Each text of each request is searched on its own. "page" is found in "homepage", but a
    // phrase split over two texts of one request is not found.
    static bool saidSomething(const std::string& text) {
        for (const auto& request : sent())
            for (const auto& t : request)
                if (t.find(text) != std::string::npos) return true;
        // Also the answer while nothing has been sent yet, so a check that something was not said
        // means little until the manager has finished its work.
        return false;
    }
    // Counts over the whole recorded list, not just what was played since the last call. An entry
    // counts once however often the name occurs in it, and a name that is part of a longer one
    // counts for both: "Tap" also matches "DoubleTap".
    static size_t soundsPlayed(const std::string& name) {
        size_t n = 0;
        for (const auto& s : SPTOutputManager::previousSoundsPlayed())
            if (s.find(name) != std::string::npos) ++n;
        return n;
    }
};

}  // namespace currenttest
}  // namespace spokeltouch
