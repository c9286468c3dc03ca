#pragma once

// Reaches the manager's phonetic, press, math and button state from the tests of those features
// (declared a friend there). Every call runs on the manager's thread and waits for it.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "SpokelTouch/ElementManager/SPTElementManager.h"

namespace spokeltouch {

struct SPTPressesTestAccess {
    using M = SPTElementManager;
    template <class F>
    static auto on(M& m, F f) {
        return *m.elementManagerThread()->valueOnThread([&] { return f(); });
    }
    static void run(M& m, const std::function<void()>& f) { m.elementManagerThread()->runAndWait(f); }

    static void setCurrent(M& m, const SPTElementPtr& e) { run(m, [&] { m.setCurrentElementOnThread(e); }); }
    // Phonetics.
    static bool queuePhonetic(M& m, const std::string& letter, const SPTOutputRequestPtr& r) {
        return on(m, [&] { return m.queuePhoneticTimerWithLetter(letter, r); });
    }
    static bool phoneticFinished(M& m, const SPTOutputRequestPtr& r) {
        return on(m, [&] { return m.phoneticLetterRequestFinished(r); });
    }
    static SPTOutputRequestPtr phoneticLetterRequest(M& m) { return on(m, [&] { return m.phoneticLetterOutputRequest_; }); }
    static SPTOutputRequestPtr phoneticCompleteRequest(M& m) {
        return on(m, [&] { return m.phoneticLetterCompleteRequest_; });
    }
    static void stepCharacter(M& m, const std::string& text, const SPTElementPtr& e) {
        run(m, [&] { m.SPTElementManagerBase::outputNextTextSegmentUnit(kSPTTextUnitCharacter, kSPTTextDirectionForwards, text, e); });
    }
    // The key pop-up.
    static void setFinger(M& m, SPTPoint p) { run(m, [&] { m.fingerLocation_ = p; }); }
    static bool popupVisible(M& m) { return on(m, [&] { return m.keyboardAlternativesVisible_; }); }
    static bool dismissalPending(M& m) { return on(m, [&] { return m.alternativeKeyDismissalTimer_->isPending(); }); }
    static SPTPoint trackingPoint(M& m) { return on(m, [&] { return m.keyboardAlternativeVisibleTrackingPoint_; }); }
    static SPTPoint startPoint(M& m) { return on(m, [&] { return m.keyboardAlternativeVisibleStartPoint_; }); }
    // Presses.
    static bool& isInPreview(M& m) { return m.isInPreview_; }
    static bool didPeek(M& m) { return on(m, [&] { return m.didPeekEvent_; }); }
    static size_t touchedElements(M& m) { return on(m, [&] { return m.touchEventElements_.size(); }); }
    static size_t fingersDown(M& m) { return on(m, [&] { return m.fingersFromTouchCommands_.size(); }); }
    // Math.
    static void mathStep(M& m, int32_t direction) { run(m, [&] { m.handleMathGranularMovement(direction, nullptr); }); }
    static uint32_t mathIndex(M& m) { return on(m, [&] { return m.elementMathIndex_; }); }
    static size_t mathSegmentCount(M& m) { return on(m, [&] { return m.elementMathSegments_.size(); }); }
    static std::optional<kestros::plist::Value> rotorSelection(M& m) { return on(m, [&] { return m.currentRotorSelection(); }); }
    static std::optional<std::vector<int64_t>> treePosition(const SPTAttributedString& s) {
        return M::treePositionForMathSegment(s);
    }
    static void setRotorType(M& m, int32_t type) { run(m, [&] { m.setCurrentRotorType(type); }); }
    // Buttons.
    static void volumeChange(M& m, float delta) { run(m, [&] { m.handleVolumeChange(delta); }); }
    static bool suppressForPlayPause(M& m) { return on(m, [&] { return m.shouldSuppressSpeechForPlayPause(); }); }
    static void setPlayPauseTimes(M& m, double wake, double event, double unlock) {
        run(m, [&] {
            m.lastScreenWakeViaPlayPause_ = wake;
            m.lastEventOccurredTime_ = event;
            m.lastExternalUnlockTime_ = unlock;
        });
    }
    static void setCurrentApplications(M& m, std::vector<SPTElementPtr> apps) {
        run(m, [&] { m.setCurrentApplications(std::move(apps)); });
    }
    static void addFlowFrom(M& m, const SPTElementPtr& e) {
        run(m, [&] { m.flowFromElements_[e->uiElement()->identifier()] = e; });
    }
    // The shell's icon the home screen last had in focus (none for null).
    static void setCachedLeapdeckIcon(M& m, const SPTElementPtr& e) {
        run(m, [&] {
            m.cachedLeapdeckIcons_.clear();
            if (e) m.cachedLeapdeckIcons_.push_back(e->uniqueIdentification());
        });
    }
    static size_t flowFromCount(M& m) { return on(m, [&] { return m.flowFromElements_.size(); }); }
    // What the state reset ends: reading all, the text search and the item chooser.
    static void setResettableState(M& m, bool readingAll, bool searching, bool chooser) {
        run(m, [&] {
            m.isReadingAll_ = readingAll;
            m.inSearchTextMode_ = searching;
            m.itemChooserVisible_ = chooser;
        });
    }
    static std::vector<bool> resettableState(M& m) {
        return on(m, [&] { return std::vector<bool>{m.isReadingAll_.load(), m.inSearchTextMode_, m.itemChooserVisible_.load()}; });
    }
    // The element whose label the wearer is editing (the label panel shows for it).
    static void setLabeledElement(M& m, const SPTElementPtr& e) {
        run(m, [&] {
            m.labeledElementIdentification_ = e->uniqueIdentification();
            m.cachedLabelElement_ = e;
        });
    }
    // Called on the manager's thread after each step of the state reset; empty to stop.
    static void observeStateReset(M& m, std::function<void(const char*)> observer) {
        run(m, [&] { m.stateResetStepObserverForTests_ = std::move(observer); });
    }
    // On the manager's thread only: label, reading all, search, chooser, flow-from elements.
    static std::vector<bool> resetStateHere(M& m) {
        return {m.labeledElementIdentification_ != nullptr || m.cachedLabelElement_ != nullptr, m.isReadingAll_.load(),
                m.inSearchTextMode_, m.itemChooserVisible_.load(), !m.flowFromElements_.empty()};
    }
    static bool longPress(M& m, const std::shared_ptr<SPTEvent>& event) {
        return on(m, [&] { return m.handleSimulatedLongPress(event); });
    }
    static bool shouldSpeakNextLayoutChange(M& m) { return on(m, [&] { return m.shouldSpeakNextLayoutChange_; }); }
    static void setShouldSpeakNextLayoutChange(M& m, bool v) { run(m, [&] { m.shouldSpeakNextLayoutChange_ = v; }); }
};

}  // namespace spokeltouch
