// Accessibility notifications: each kind is routed to one handler on the element-manager thread,
// queued with a cancel mask so that a burst of like notifications collapses into the newest one.
// Almost nothing runs on the delivering thread: the token tests, the pop-up sound and the
// force-update flag. Also the output gate every request of the manager leaves through.

#include <kestros/accessibility/AXConstants.h>
#include <kestros/accessibility/SRLog.h>

#include "SpokelTouch/Core/SPTWorkspace.h"
#include "SpokelTouch/ElementManager/SPTElementManager.h"
#include "SpokelTouch/Elements/SPTElement.h"
#include "SpokelTouch/Output/SPTOutputManager.h"

namespace spokeltouch {

namespace ax = kestros::accessibility;
using kestros::plist::Value;

namespace {

constexpr const char kPopupAppearedSound[] = "Sounds/PopupAppeared.aiff";

}  // namespace

// ---- notification data -----------------------------------------------------------------------------

bool SPTElementManager::notificationDataContainsToken(const Value& data, const std::string& token) {
    if (data.isArray()) {
        for (const auto& item : data.elements()) {
            if (item.isString() && item.stringValue() == token) return true;
        }
        return false;
    }
    return data.isString() && data.stringValue() == token;
}

std::optional<Value> SPTElementManager::notificationDataConsumingToken(const Value& data, const std::string& token) {
    if (data.isArray()) {
        std::vector<Value> rest;
        bool found = false;
        for (const auto& item : data.elements()) {
            if (item.isString() && item.stringValue() == token) {
                found = true;
            } else {
                rest.push_back(item);
            }
        }
        if (!found) return data;
        if (rest.empty()) return std::nullopt;
        return Value::array(std::move(rest));
    }
    if (data.isString() && data.stringValue() == token) return std::nullopt;
    return data;
}

// ---- intake (the delivering thread) ----------------------------------------------------------------

void SPTElementManager::handleNotification(int32_t kind, const Value& data) {
    using M = SPTElementManager;
    // A routed notification is recorded when its handler runs (so a dropped one never is); the
    // others when they arrive.
    // The record names the handler and what it was given.
    auto noted = [kind](M& self, const char* handler, const Value& given) {
        self.record({SPTElementManagerRecord::Kind::Notification, {}, kind, given, handler});
    };
    bool routed = true;
    // Handler with the data as its argument, queued with the mask.
    auto withData = [this, &data, noted](void (M::*handler)(const Value&), const char* name, uint32_t mask) {
        queueOnThread([handler, name, data, noted](M& self) {
            noted(self, name, data);
            (self.*handler)(data);
        }, mask);
    };
    auto withoutData = [this, noted](void (M::*handler)(), const char* name, uint32_t mask) {
        queueOnThread([handler, name, noted](M& self) {
            noted(self, name, Value());
            (self.*handler)();
        }, mask);
    };
    auto cancelWaiting = [this](uint32_t mask) { queueOnThread([](M& self) { self.notificationThreadCancel(); }, mask); };

    switch (kind) {
        case 1000: {  // screen changed
            if (notificationDataContainsToken(data, ax::kAXScreenChangePopupToken)) {
                if (auto* output = SPTOutputManager::outputManagerIfExists()) output->playSoundFast(kPopupAppearedSound);
            }
            // Drops the waiting screen and layout changes: this one supersedes them.
            cancelWaiting(kSPTCancelMaskScreenChange | kSPTCancelMaskElementChange);
            const bool immediate = notificationDataContainsToken(data, ax::kAXPerformElementUpdateImmediatelyToken);
            if (immediate) cancelWaiting(kSPTCancelMaskScreenChange);
            // An immediate screen change has a mask of its own, so that later ones cannot drop it.
            queueOnThread([data, noted](M& self) {
                noted(self, "handleScreenChange", data);
                self.handleScreenChange(data, std::nullopt);
            },
                          immediate ? kSPTCancelMaskImmediateScreenChange : kSPTCancelMaskScreenChange);
            break;
        }
        case 1001:  // layout changed
            if (notificationDataContainsToken(data, ax::kAXForceUpdateChangeToken)) didReceiveForceUpdateChangeToken_ = true;
            withData(&M::handleElementChangedNotification, "handleElementChangedNotification", kSPTCancelMaskElementChange);
            break;
        case 1004: withoutData(&M::handleScreenLock, "handleScreenLock", 0); break;
        case 1005: withData(&M::handleValueChangedNotification, "handleValueChangedNotification", 0); break;
        case 1006: withData(&M::handleAlertReceived, "handleAlertReceived", kSPTCancelMaskAlert); break;
        case 1007: withData(&M::handleWebPageLoaded, "handleWebPageLoaded", kSPTCancelMaskWebPageLoaded); break;
        case 1008: withData(&M::handleAnnouncement, "handleAnnouncement", 0); break;
        case 1009: withData(&M::handleScrollByPageNotification, "handleScrollByPageNotification", kSPTCancelMaskPageScroll); break;
        case 1010: withData(&M::handleAutoCorrectionMadeNotification, "handleAutoCorrectionMadeNotification", kSPTCancelMaskAutocorrection); break;
        case 1012: withData(&M::handleKeyboardKeySelectedNotification, "handleKeyboardKeySelectedNotification", kSPTCancelMaskKeyboardKeySelected); break;
        case 1013: withData(&M::handleAutoCorrectionDisplayNotification, "handleAutoCorrectionDisplayNotification", kSPTCancelMaskAutocorrection); break;
        case 1014: withoutData(&M::handleKeyboardChangedNotification, "handleKeyboardChangedNotification", 0); break;
        case 1016: withData(&M::handleElementMoved, "handleElementMoved", 0); break;
        case 1017: withData(&M::handleSelectionChangedNotification, "handleSelectionChangedNotification", kSPTCancelMaskSelectionChange); break;
        case 1018:  // first responder changed: the selection changes still waiting are stale
            cancelWaiting(kSPTCancelMaskSelectionChange);
            withData(&M::handleFirstResponderChangedNotification, "handleFirstResponderChangedNotification", kSPTCancelMaskFirstResponderChange);
            break;
        case 1039: withoutData(&M::handleScreenOn, "handleScreenOn", kSPTCancelMaskScreenChange); break;
        case 1044: withData(&M::handleVisualsUpdate, "handleVisualsUpdate", 0); break;
        case 1045:  // preview shown (true) or ended (false)
            // The preview flag, the lift timer and the touched elements belong to the manager's
            // thread, so the whole step runs there (never on the delivering thread).
            if (data.isBool() || data.isNumber()) {
                const bool shown = data.isBool() ? data.boolValue() : data.asDouble() == 1.0;
                queueOnThread([shown, noted, data](M& self) {
                    noted(self, "isInPreview", data);
                    self.isInPreview_ = shown;
                    if (!shown) self.simulatedForceTouchLift();
                });
            } else {
                routed = false;
                SR_LOG(ax::kSRLogNotifications, 2, "Preview notification without a number: ignored");
            }
            break;
        case 5000:  // immediate screen refresh
            queueOnThread([noted](M& self) {
                const Value immediate{std::string(ax::kAXPerformElementUpdateImmediatelyToken)};
                noted(self, "handleScreenChange", immediate);
                self.handleScreenChange(immediate, std::nullopt);
            });
            break;
        case 1020: withData(&M::handleMoveToElementNotification, "handleMoveToElementNotification", 0); break;
        case 1022: withData(&M::handleWebSelectionChangedNotification, "handleWebSelectionChangedNotification", 0); break;
        case 1023: withData(&M::handleInvalidTextInputNotification, "handleInvalidTextInputNotification", 0); break;
        case 1024: withData(&M::handleAppSuspendAnimationProgressNotification, "handleAppSuspendAnimationProgressNotification", 0); break;
        case 1026: withData(&M::handleInvalidStatusChanged, "handleInvalidStatusChanged", 0); break;
        case 1029: withData(&M::handleKBPopupVariantsNotification, "handleKBPopupVariantsNotification", 0); break;
        case 1032: withData(&M::handleCurrentContentReadingLineUpdated, "handleCurrentContentReadingLineUpdated", 0); break;
        case 1035: withData(&M::handleCameraCenteredNotification, "handleCameraCenteredNotification", 0); break;
        case 1038: withData(&M::handleBarcodeVisibilityNotification, "handleBarcodeVisibilityNotification", 0); break;
        case 1046: withData(&M::handleExpandedStatusChanged, "handleExpandedStatusChanged", 0); break;
        case 1047: withData(&M::handleFocusedElementContentChangeNotification, "handleFocusedElementContentChangeNotification", 0); break;
        case 2025: withData(&M::handleLabelElementAcceptedNotification, "handleLabelElementAcceptedNotification", 0); break;
        case 2026: withData(&M::handleItemChooserSelectionMade, "handleItemChooserSelectionMade", 0); break;
        case 3026: withData(&M::handleWebTextAvailableNotification, "handleWebTextAvailableNotification", 0); break;
        case 3027: withData(&M::handleWebTextMatchSelectedNotification, "handleWebTextMatchSelectedNotification", 0); break;
        case 1030: withoutData(&M::handleScreenUnlock, "handleScreenUnlock", 0); break;
        case 1040: withoutData(&M::handleScreenOff, "handleScreenOff", 0); break;
        case 1041: withoutData(&M::handleStopSpeaking, "handleStopSpeaking", 0); break;
        case 1042: withoutData(&M::handleScreenOnSilently, "handleScreenOnSilently", 0); break;
        case 1043: withoutData(&M::handleScreenOffSilently, "handleScreenOffSilently", 0); break;
        case 1048: withoutData(&M::handleRequestExclusiveAudioHardware, "handleRequestExclusiveAudioHardware", 0); break;
        case 1049: withoutData(&M::handleReleaseExclusiveAudioHardware, "handleReleaseExclusiveAudioHardware", 0); break;
        case 1050: withoutData(&M::handleUnmuteEligibleEventOccured, "handleUnmuteEligibleEventOccured", 0); break;
        default: routed = false; break;
    }
    if (!routed) record({SPTElementManagerRecord::Kind::Notification, {}, kind, data, {}});

    if (kind == 1000 || kind == 1001 || kind == 1008) {
        auto workspace = SPTWorkspace::sharedWorkspace();
        if (workspace && workspace->inspectorModeEnabled()) {
            queueOnThread([kind, data](M& self) {
                self.record({SPTElementManagerRecord::Kind::Notification, "inspector", kind, data,
                             "handleInspectorModeNotification"});
                self.handleInspectorModeNotification(kind, data);
            });
        }
    }
}

// ---- the output gate (element-manager thread) --------------------------------------------------------

void SPTElementManager::sendRequest(const SPTOutputRequestPtr& request) { sendRequestThroughGate(request); }

bool SPTElementManager::sendRequestThroughGate(const SPTOutputRequestPtr& request) {
    if (!request) return false;
    // Nothing is said over the system's voice assistant or while dictation listens.
    const bool silenced = hasCurrentApplicationMatchingBlock([](const SPTElementPtr& app) {
        return (app->isSystemWideApp() && app->isVeloraTalkingOrListening()) || app->isDictationListening();
    });
    if (silenced) {
        SR_LOG(ax::kSRLogOutput, 2, "Request dropped: the assistant or dictation is listening");
        return false;
    }
    // What is said while a secure text field has keyboard focus (its keys, its echo) never enters
    // the record of spoken phrases that other processes may read.
    // The gate is also reached from the main queue (a delayed toggle announcement), while the
    // manager's thread moves the keyboard focus: the field is read under the lock it is written
    // under.
    SPTElementPtr firstResponder;
    {
        std::lock_guard lock(mutex_);
        firstResponder = firstResponderElement_;
    }
    if (firstResponder && firstResponder->doesHaveTraits(ax::kAXTraitSecureTextField)) request->setSecure(true);
    request->send();
    return true;
}

}  // namespace spokeltouch
