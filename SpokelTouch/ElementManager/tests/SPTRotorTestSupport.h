#pragma once

// What the rotor-turning and speech-rotor tests share: the started workspace with its element
// manager (SPTStartedManagerTest) and the main bundle's strings, the manager's rotor state, what
// the screen reader said and played, and what it sent to the interface server.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <kestros/accessibility/AXFixtureApplication.h>
#include <kestros/accessibility/AXPreferences.h>
#include <kestros/accessibility/AXSettings.h>
#include <kestros/accessibility/AXUIServerClient.h>
#include <kestros/accessibility/SRThread.h>
#include <kestros/device/ScreenReader.h>
#include <kestros/testing/DeviceTest.h>

#include "SpokelTouch/Core/SPTDisplayManager.h"
#include "SpokelTouch/Core/SPTHelpers.h"
#include "SpokelTouch/Core/SPTWorkspace.h"
#include "SpokelTouch/ElementManager/SPTElementManager.h"
#include "SpokelTouch/ElementManager/SPTRotor.h"
#include "SpokelTouch/ElementManager/tests/SPTStartedManagerTestSupport.h"
#include "SpokelTouch/Elements/SPTElement.h"
#include "SpokelTouch/Input/SPTCommandHelper.h"
#include "SpokelTouch/Input/SPTEvent.h"
#include "SpokelTouch/Input/SPTEventCommands.h"
#include "SpokelTouch/Output/SPTOutputAction.h"
#include "SpokelTouch/Output/SPTOutputManager.h"
#include "SpokelTouch/Output/SPTOutputRequest.h"

namespace spokeltouch {

// The manager's rotor state and operations, for these tests (declared a friend there).
struct SPTRotorTestAccess {
    using M = SPTElementManager;
    using EventPtr = M::EventPtr;
    // Runs call on the element-manager thread and waits for it.
    static void onThread(M& m, const std::function<void()>& call) { m.elementManagerThread()->runAndWait(call); }
    static void setCurrent(M& m, const SPTElementPtr& element) {
        onThread(m, [&] { m.setCurrentElementOnThread(element); });
    }
    static void setFirstResponder(M& m, const SPTElementPtr& element) {
        std::lock_guard lock(m.mutex_);
        m.firstResponderElement_ = element;
    }
    // Keeps a list the test set: no rebuild for the element or the orientation on the next turn.
    static void holdRotorList(M& m) {
        m.shouldUpdateRotorForElement_ = false;
        if (auto ws = SPTWorkspace::sharedWorkspace()) m.lastSeenApplicationOrientation_ = ws->applicationOrientation();
    }
    static void turn(M& m, int32_t direction, const EventPtr& event, bool notify) {
        m.handleSearchRotorDirection(direction, event, notify);
    }
    static bool forceOff(M& m, bool notify) { return m.forceRotorOffGesturedTextInputIfNeeded(notify); }
    static void setFingerCount(M& m, int32_t fingers) {
        m.fingerCountSourceForTests_ = [fingers] { return fingers; };
    }
    static bool& visualRotorDisplayed(M& m) { return m.visualRotorDisplayed_; }
    static bool& inTextSelectionRotorMode(M& m) { return m.inTextSelectionRotorMode_; }
    static int32_t& customRotorItemIndex(M& m) { return m.customRotorItemIndex_; }
    static std::optional<std::string>& webSearchText(M& m) { return m.webSearchText_; }
    static std::shared_ptr<SPTRotor> speechRotor(M& m) { return m.speechRotor_; }
    static SPTElementPtr current(M& m) { return m.currentElement_; }
    static void language(M& m, int32_t direction) { m.handleRotorLanguageMovement(direction, nullptr); }
    static std::string languageName(const std::string& code) { return M::languageNameForCode(code); }
    static void typingMode(M& m, int32_t direction) { m.handleRotorTypingModeMovement(direction, nullptr); }
    static void hints(M& m) { m.handleHintsSettingMode(nullptr, 1); }
    static void exploration(M& m) { m.handleDirectTouchExplorationMode(nullptr, 1); }
    static void navigationDirection(M& m, int32_t direction) { m.handleNavigationDirectionChangeWithDirection(direction); }
    static void trackingDetail(M& m, bool up) { m.handleTrackingDetailMovement(up, nullptr); }
    static void zoom(M& m, int32_t kind, const EventPtr& event) { m.handleZoomMovement(kind, event); }
    static void webSearchResult(M& m, int32_t direction) { m.handleWebSearchResult(direction, nullptr); }
    static void speechRate(M& m, bool up) { m.handleSpeechRateChange(up); }
    static void typingEcho(M& m, bool up) { m.handleTypingEchoChange(up); }
    static void phonetics(M& m, bool up) { m.handleSpeechPhoneticsChange(up); }
    static void punctuation(M& m, bool up) { m.handleSpeechPunctuationChange(up); }
    static void sounds(M& m) { m.handleSoundRotorChange(true); }
    static void pitch(M& m) { m.handleUsePitchChange(true); }
    static void ducking(M& m) { m.handleAudioDuckingChange(true); }
};

namespace rotortest {

namespace ax = kestros::accessibility;
using kestros::plist::Value;

class SPTRotorTest : public managertest::SPTStartedManagerTest {
protected:
    using A = SPTRotorTestAccess;

    // The main bundle's strings name the rotor types.
    void beforeStart() override { setEnvironment("KESTROS_BUNDLE_PATH", SPT_RESOURCES_DIR); }
    void TearDown() override {
        SPTCommandHelper::commandHelper().setHelpEnabled(false);
        SPTStartedManagerTest::TearDown();
    }

    void setCurrent(const SPTElementPtr& element) { A::setCurrent(*manager_, element); }

    // An event as the factory sends it, through the command table.
    void command(const char* name, uint32_t fingers = 0) {
        auto event = SPTEvent::touchEventWithCommand(name);
        event->setFingerCount(fingers);
        manager_->handleEvent(event);
        manager_->waitUntilIdle();
    }
    void later(int milliseconds) {
        advance(std::chrono::milliseconds(milliseconds));
        manager_->waitUntilIdle();
    }

    // The spoken texts of the requests sent, oldest first, one string per request.
    static std::vector<std::string> spoken() {
        std::vector<std::string> texts;
        for (const auto& request : sent()) {
            std::string text;
            for (const auto& t : request) {
                if (!text.empty()) text += " ";
                text += t;
            }
            if (!text.empty()) texts.push_back(text);
        }
        return texts;
    }
    static std::string lastSpoken() {
        auto texts = spoken();
        return texts.empty() ? std::string() : texts.back();
    }
    static std::string text(const char* key) { return SPTLocalizedText(key); }

    // The visual rotor messages (11) sent to the interface server, oldest first.
    static std::vector<Value> rotorMessages() {
        std::vector<Value> out;
        auto* display = SPTDisplayManager::displayManager();
        if (!display) return out;
        for (const auto& message : display->uiClient().sentMessages())
            if (message.messageID == kSPTUIServerMessageVisualRotor) out.push_back(message.payload);
        return out;
    }
    static bool logged(const ax::AXFixtureApplicationPtr& app, const std::string& line) {
        for (const auto& entry : app->actionLog())
            if (entry.find(line) != std::string::npos) return true;
        return false;
    }
};

}  // namespace rotortest
}  // namespace spokeltouch
