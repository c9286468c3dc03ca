// Announcements, alerts and output completion; screen changes, screen on and off, page scrolls,
// web page loading and the application-suspension sound; the expanded/collapsed announcement.
// Every handler runs on the element-manager thread; outputRequestFinished only queues.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <thread>

#include <kestros/accessibility/AXConstants.h>
#include <kestros/accessibility/SRLog.h>
#include <kestros/base/Strings.h>
#include <kestros/dispatch/Queue.h>
#include <kestros/notify/NotificationCenter.h>
#include <kestros/time/Clock.h>

#include "SpokelTouch/Core/SPTDisplayManager.h"
#include "SpokelTouch/Core/SPTHelpers.h"
#include "SpokelTouch/Core/SPTWorkspace.h"
#include "SpokelTouch/ElementManager/SPTElementManager.h"
#include "SpokelTouch/ElementManager/SPTPostedText.h"
#include "SpokelTouch/ElementManager/SPTSearchText.h"
#include "SpokelTouch/ElementManager/SPTTypingEcho.h"
#include "SpokelTouch/Elements/SPTElement.h"
#include "SpokelTouch/Input/SPTCommandHelper.h"
#include "SpokelTouch/Input/SPTEventFactory.h"
#include "SpokelTouch/Output/SPTAttributedString.h"
#include "SpokelTouch/Output/SPTOutputAction.h"
#include "SpokelTouch/Output/SPTOutputManager.h"

namespace spokeltouch {

namespace ax = kestros::accessibility;
using kestros::plist::Value;

// Reacts to what the system and the applications report: announcements, alerts, screen changes,
// page scrolls, web loading and suspension progress. Spoken text is gathered in an output request;
// when one completes, continueAfterOutputRequest compares it by identity with the remembered
// requests to turn a book page, carry on read-all or tell applications that an announcement is
// done. handleScreenChange is the hub: waking the screen, a loaded web page and an ended
// suspension can all lead into it. The handlers share timestamps from one clock, by which one
// event silences or softens another.
std::atomic<float> SPTElementManager::appSuspensionSoundInterval_{0.0f};

namespace {

constexpr const char kScreenChangeSound[] = "Sounds/ScreenChange.aiff";
constexpr const char kScreenOffSound[] = "Sounds/ScreenOff.aiff";
constexpr const char kAlertSound[] = "Sounds/Alert.aiff";
constexpr const char kBoundarySound[] = "Sounds/WrapBoundary.aiff";
constexpr const char kScrollPageSound[] = "Sounds/ScrollPage.aiff";
constexpr const char kLoadingSound[] = "Sounds/WebPageLoadingInProgress.aiff";
constexpr const char kLoadedSound[] = "Sounds/WebPageLoaded.aiff";
constexpr const char kStopSpeechToken[] = "AXScreenChangeStopSpeechToken";
constexpr const char kUpdateElementNotification[] = "UpdateElement";

// An alert's elements appear a moment after the alert itself.
constexpr auto kAlertSettleTime = std::chrono::milliseconds(50);
// Used in two places: handleAlertReceived drops a further alert inside this time, and
// handleScreenChange lets the alert's focus stand for as long.
constexpr double kAlertRepeatInterval = 1.25;
// The walk for a visible element after a page scroll goes this far at most.
constexpr int kScrollFocusWalkLimit = 26;

// May be null, so stopping, holding or resuming speech is skipped when there is no output manager.
// Sounds go through outputForSound, which yields a reference and needs no check.
SPTOutputManager* output() { return SPTOutputManager::outputManagerIfExists(); }
SPTOutputManager& outputForSound() { return SPTOutputManager::outputManager(); }
bool outputSpeaking() { return output() && output()->isSpeaking(); }

std::optional<std::string> selectedLanguage() {
    auto workspace = SPTWorkspace::sharedWorkspace();
    return workspace ? workspace->selectedLanguage() : std::nullopt;
}

// Unlike a lookup that may come back empty, this one ends in the key itself, so a caller has text
// to speak even for an unknown key.
std::string localized(const char* key, const char* fallback = nullptr) {
    const auto language = selectedLanguage();
    return SPTLocalizedStringForLocale(kSPTLocalizedStringsTable, key,
                                       fallback ? std::optional<std::string>(fallback) : std::optional<std::string>(key),
                                       language)
        .value_or(key);
}

// Two nulls count as the same element, and a null never equals a real one. Past that, different
// objects can still match through isEqual, so comparing the pointers alone would miss some
// matches.
bool sameElement(const SPTElementPtr& a, const SPTElementPtr& b) {
    if (!a || !b) return !a && !b;
    return a == b || a->isEqual(*b);
}

bool isZero(SPTPoint p) { return p.x == 0 && p.y == 0; }

SPTPoint centerOf(const SPTRect& r) { return SPTPoint{r.x + r.width / 2, r.y + r.height / 2}; }

// The announcement sound tokens, in the order they are tested, and what each plays.
struct SoundToken {
    // The whole announcement text must equal the token; a sentence that merely contains it is
    // spoken as usual.
    const char* token;
    const char* sound;  // none: stop speech
    bool folder;        // a folder operation (its time is kept)
};
// The first match ends the search and the announcement with it, so a token is never spoken. A row
// with a null sound stops speech instead of playing something, and a row marked as a folder
// operation also stamps the time that later mutes the screen-change sound.
constexpr SoundToken kSoundTokens[] = {
    {ax::kAXAnnouncementReorderSoundToken, "Sounds/Reorder.aiff", false},
    {ax::kAXAnnouncementScrollSoundToken, "Sounds/ScrollPage.aiff", false},
    {ax::kAXAnnouncementFolderOpeningSoundToken, "Sounds/FolderOpening.aiff", true},
    {ax::kAXAnnouncementFolderOpenedSoundToken, "Sounds/FolderOpened.aiff", true},
    {ax::kAXAnnouncementFolderClosedSoundToken, "Sounds/FolderClosed.aiff", true},
    {ax::kAXAnnouncementKeyboardAppearSoundToken, "Sounds/KeyboardUp.aiff", false},
    {ax::kAXAnnouncementKeyboardDisappearSoundToken, "Sounds/KeyboardDown.aiff", false},
    {ax::kAXAnnouncementAppSwitchBorderSoundToken, "Sounds/AppSwitchBorder.aiff", false},
    {ax::kAXAnnouncementStopSpeechToken, nullptr, false},
    {ax::kAXAnnouncementWebPageLoadingSoundToken, "Sounds/WebPageLoadingInProgress.aiff", false},
    {ax::kAXAnnouncementStackShotSoundToken, "Sounds/StackShot.aiff", false},
    {ax::kAXAnnouncementBorderHitSoundToken, "Sounds/WrapBoundary.aiff", false},
    {ax::kAXAnnouncementEnteredValidStateSoundToken, "Sounds/BrailleDisplayConnected.aiff", false},
    {ax::kAXAnnouncementExitedValidStateSoundToken, "Sounds/BrailleDisplayDisconnected.aiff", false},
};

// A true flag, or a text (the assistant-string attribute holds the assistant's words).
bool presentAttribute(const SPTAttributes& attributes, const std::string& key) {
    // An empty text counts as absent. A value that is no string is left to tokenIsTrue.
    std::any v = SPTAttributedString::attribute(attributes, key);
    if (auto* text = std::any_cast<std::string>(&v)) return !text->empty();
    return SPTAttributedString::tokenIsTrue(attributes, key);
}

// The text with key = true added to every run.
SPTAttributedString addingAttribute(const SPTAttributedString& text, const std::string& key) {
    SPTAttributedString out;
    // A text without runs would come out of the loop below empty, so it is added here as one run
    // that carries just the new key.
    if (text.runs().empty()) {
        out.append(text.string(), SPTAttributes{{key, true}});
        return out;
    }
    for (const auto& run : text.runs()) {
        // The run's attributes are copied and the key is set on the copy, which replaces an
        // earlier value under that key. Ranges count UTF-16 units and not bytes, hence the
        // matching substring helper: "é" as a single character is one unit but two bytes in UTF-8.
        SPTAttributes attributes = run.attributes;
        attributes[key] = true;
        out.append(SPTSubstringUTF16(text.string(), run.range.location, run.range.length), std::move(attributes));
    }
    return out;
}

// The typing echo's rule, so that inserted text counts as a word the same way in both.
bool holdsWordBreak(const std::string& text) {
    // The test works on UTF-16 units, so the UTF-8 text is converted first. An empty text holds no
    // word break.
    const std::u16string units = kestros::strings::toUtf16(text);
    return std::any_of(units.begin(), units.end(), SPTIsWordBreakCharacter);
}

// The text without the Unicode white space and line ends at either end (no-break, ideographic and
// line-separator spaces among them): the rule the chooser's search text uses.
std::string trimmed(const std::string& text) { return SPTTrimmedSearchText(text); }

bool isBlank(const std::string& text) { return trimmed(text).empty(); }

}  // namespace

// ---- announcements -----------------------------------------------------------------------------------

void SPTElementManager::notifyAnnouncementFinished(const std::vector<SPTElementPtr>& applications,
                                                   const SPTOutputRequestPtr& request) {
    // The request is passed along so that an application can see how it ended. Null applications
    // in the list are skipped.
    if (!request) return;
    for (const auto& application : applications)
        if (application) application->notifyAnnouncementFinished(*request);
}

// Works as a series of gates: text that is a sound token ends in a sound, attributes may drop the
// text or change how it is spoken, and what is left becomes one request. On the paths that return
// early before the request exists, the applications are not notified.
void SPTElementManager::handleAnnouncement(const Value& data) {
    auto text = SPTPostedTextFromNotificationData(data);
    if (!text) {
        SR_LOG(ax::kSRLogNotifications, 2, "Announcement without a string: ignored");
        return;
    }
    const double now = kestros::time::absoluteTime();
    // Stamped before the play/pause check, so an announcement that is then silenced still counts
    // as the latest one, and the pending phonetic letter is cancelled for it as well.
    lastAnnouncementNotificationTime_ = now;
    if (auto timer = phoneticLetterTimer()) timer->cancel();
    if (shouldSuppressSpeechForPlayPause()) return;

    for (const auto& token : kSoundTokens) {
        if (text->plain != token.token) continue;
        if (!token.sound) {
            if (auto* out = output()) out->stopSpeakingAtBoundary(0);
        } else {
            outputForSound().playSoundFast(token.sound);
        }
        if (token.folder) lastFolderOperationTime_ = now;
        return;
    }

    auto workspace = SPTWorkspace::sharedWorkspace();
    bool systemAlert = false, assistant = false, noInterrupt = false, cannotBeInterrupted = false;
    // A working copy that can be given pitch attributes, while the posted text stays as it came.
    std::optional<SPTAttributedString> attributed = text->attributed;
    if (attributed) {
        // The attributes at the start of the text speak for all of it. They are read once, before
        // a pitch is added, so the later tests see what was posted.
        const SPTAttributes attributes = SPTPostedTextAttributesAtStart(*attributed);
        auto truth = [&](const char* key) { return SPTAttributedString::tokenIsTrue(attributes, key); };
        const int64_t priority = SPTPostedTextIntegerAttribute(attributes, ax::kAXAnnouncementPriorityKey);
        assistant = presentAttribute(attributes, ax::kAXAnnouncementAssistantStringAttribute);
        // A priority of 10 or more gives way to speech in progress and is dropped, unless the
        // assistant is the speaker.
        if (priority >= 10 && outputSpeaking() && !assistant) return;
        if (truth(ax::kAXAnnouncementHintAttribute) && !(workspace && workspace->hintsEnabled())) return;
        const bool pitchChange = workspace && workspace->typingPitchChangeEnabled();
        if (truth(ax::kAXAnnouncementTextDeletionAttribute) && pitchChange)
            attributed = addingAttribute(*attributed, kSPTTokenLowPitch);
        const bool liveRegion = truth(ax::kAXAnnouncementLiveRegionAttribute);
        // Stamped here for live regions, which are also exempt from the very polite rule further
        // down that drops text during speech.
        if (liveRegion) lastLiveRegionUpdate_ = now;
        if (truth(ax::kAXAnnouncementDictationAttribute)) processSilentValueChange();
        if (truth(ax::kAXAnnouncementTextOperationAttribute)) reupdateTextSelectionInformation();
        systemAlert = truth(ax::kAXAnnouncementSystemNotificationAlertAttribute);
        if (truth(ax::kAXAnnouncementTextInsertionAttribute)) {
            const int32_t feedback = typingFeedbackForKeyboardType();
            // With feedback 1 or 3, inserted text without a word break is dropped. The return
            // comes before the insertion time is stamped, so dropped letters do not affect the
            // timing test below.
            if (!holdsWordBreak(text->plain) && (feedback == 1 || feedback == 3)) return;
            if (pitchChange) attributed = addingAttribute(*attributed, kSPTTokenHighPitch);
            // Insertions close together queue up instead of cutting each other off: after one at
            // 10.0, one at 10.2 does not interrupt, while one at 10.3 may. The old time has to be
            // compared before it is overwritten on the next line.
            noInterrupt = now - lastTextInsertionAnnouncementTime_ < 0.25;
            lastTextInsertionAnnouncementTime_ = now;
        }
        // Dropped while read-all is running, unless output is paused. With no output manager
        // nothing counts as paused, so the text is dropped then too.
        if (truth(ax::kAXAnnouncementSystemAnnouncementAttribute) && isReadingAll_ && !(output() && output()->isPaused()))
            return;
        if (truth(ax::kAXAnnouncementVeryPoliteAttribute)) {
            noInterrupt = true;
            // Very polite text waits for nothing: said now or never (and never reported).
            if (outputSpeaking() && !liveRegion) return;
        }
        // Politeness is tested first, so a polite text with priority 1 is not made
        // uninterruptible.
        if (truth(ax::kAXAnnouncementPoliteAttribute)) noInterrupt = true;
        else if (priority == 1) cannotBeInterrupted = true;
    }

    auto factory = workspace ? workspace->eventFactory() : nullptr;
    const bool tapAndHold = factory && factory->tapAndHoldMode();
    // Two things hold back a system alert: tap-and-hold mode, or a read-all in progress when the
    // workspace does not speak notifications. Assistant text overrides both on the next line.
    const bool suppressed = systemAlert && (tapAndHold || (readAllOutputRequest_ && !(workspace && workspace->speakNotifications())));
    const bool speak = !suppressed || assistant;
    // While read-all runs the announcement is spoken after a short pause, read-all held meanwhile.
    const bool holdReadAll = speak && readAllOutputRequest_ != nullptr;

    auto request = SPTOutputRequest::createRequest();
    if (holdReadAll) request->addPause(0.5);
    if (attributed) request->addAttributedString(*attributed);
    else request->addString(text->plain);
    if (cannotBeInterrupted) request->setCannotBeInterrupted(true);
    if (noInterrupt) request->setDoesNotInterrupt(true);

    // A suppressed announcement is still reported as finished, with a request that was never sent,
    // so an application waiting for the answer gets one.
    if (!speak) {
        notifyAnnouncementFinished(currentApplications_, request);
        return;
    }
    // Read-all is held before the announcement is sent. continueAfterOutputRequest resumes it when
    // this announcement's request comes back, so a path that loses the request would leave
    // read-all held.
    if (holdReadAll) {
        if (auto* out = output()) out->holdCurrentRequest();
    }
    request->setGeneratesBraille(true);
    request->setBrailleType(2);
    // The manager becomes the completion delegate through shared_from_this, which requires that it
    // is itself owned by a shared pointer.
    request->addCompletionDelegate(shared_from_this());
    if (announcementRequest_) {
        // The replaced announcement is reported here and now: its own completion, when it comes,
        // no longer matches the remembered request.
        auto replaced = std::move(announcementRequest_);
        announcementRequest_.reset();
        auto system = SPTElement::systemWideElement();
        notifyAnnouncementFinished(system ? system->focusedApplications() : currentApplications_, replaced);
    }
    // Remembered before sending, because the dropped case below calls continueAfterOutputRequest
    // straight away, and that recognises the request by comparing it with this field. Set
    // afterwards, there would be no match, no report and no resumed read-all.
    announcementRequest_ = request;
    // Dropped by the output gate, it never completes: it is reported finished (not spoken) now,
    // and read-all goes on.
    if (!sendRequestThroughGate(request)) continueAfterOutputRequest(request);
}

// ---- alerts ------------------------------------------------------------------------------------------

void SPTElementManager::postUpdateElement() {
    kestros::notify::NotificationCenter::defaultCenter().post(kUpdateElementNotification, nullptr);
}

SPTElementPtr SPTElementManager::retrieveDefaultElementForPosition(SPTPoint point) {
    // The position is translated for screen zoom before the application under it is looked up.
    // Within that application the first responder wins over the first element, and without an
    // application the result is null.
    const SPTPoint zoomed = SPTEventFactory::convertDevicePointToZoomedPoint(point);
    auto application = SPTElement::initApplicationWithPosition(zoomed);
    if (!application) return nullptr;
    if (auto focus = application->firstResponderElementForFocus()) return focus;
    return application->firstElementInApplication();
}

void SPTElementManager::updateDisplayWithCurrentElement() {
    // Reads the current element when it runs and not when it was scheduled, so the delayed call
    // after an alert frames whatever is current by then.
    if (auto* display = SPTDisplayManager::displayManager()) display->setCursorFrameForElement(currentElement_);
}

void SPTElementManager::handleAlertReceived(const Value& data) {
    // These steps run for all alerts, even a repeated one or one whose data is of another type.
    // The pending application pass is cancelled so that it does not move the focus away from the
    // alert.
    SPTCommandHelper::commandHelper().setHelpEnabled(false);
    if (updateApplicationTimer_) updateApplicationTimer_->cancel();
    resetItemChooserCache();
    resetDirectInteractionCache();
    postUpdateElement();
    if (!data.isNull() && !data.isString()) return;
    const double now = kestros::time::absoluteTime();
    // A repeat returns without a new stamp, so the interval counts from the last alert that was
    // announced: after one at 20.0, one at 21.0 is silent and one at 21.3 is announced again.
    if (now - lastAlertTime_ < kAlertRepeatInterval) return;

    outputForSound().playSoundFast(kAlertSound);
    auto request = SPTOutputRequest::createRequest();
    request->setCannotBeInterrupted(true);
    const auto language = selectedLanguage();
    request->addString(SPTLocalizedStringForLocale(kSPTLocalizedStringsTable, "alert.message", std::string("alert.message"), language),
                       language);
    const bool hasText = data.isString() && !isBlank(data.stringValue());
    if (hasText) request->addString(data.stringValue());
    request->setGeneratesBraille(true);
    request->setBrailleType(2);
    sendRequest(request);

    // Kept from the first alert if it is already set, so a second alert on top does not replace
    // the place where the wearer was before.
    if (!elementBeforeAlert_) elementBeforeAlert_ = currentElement_;
    // Blocks the manager's thread for the settling time, so queued work waits too. Looking for the
    // target without the pause could find the screen as it was before the alert.
    std::this_thread::sleep_for(kAlertSettleTime);

    // Three places are tried in turn, each when the one before gave nothing: the centre of the
    // application the wearer was in, the centre of the screen, and a point taken from the screen
    // metrics.
    SPTElementPtr target;
    if (elementBeforeAlert_) {
        if (auto application = elementBeforeAlert_->application())
            target = retrieveDefaultElementForPosition(centerOf(application->frame()));
    }
    if (!target) {
        if (auto system = SPTElement::systemAppApplication()) target = retrieveDefaultElementForPosition(system->centerPointOfScreen());
    }
    if (!target) {
        const SPTScreenMetrics metrics = SPTGetScreenMetrics();
        target = retrieveDefaultElementForPosition(SPTPoint{metrics.halfWidth, metrics.thirdHeight});
    }
    if (target) {
        setCurrentElementOnThread(target);
        if (fetchManager_) fetchManager_->updateCacheWithElement(target);
        // When the alert brought its own text, the target becomes current without being described,
        // as the text has been sent already. An editing field is the exception: it is described
        // and made first responder in both cases.
        if (!hasText || target->doesHaveTraits(ax::kAXTraitIsEditing)) {
            auto description = SPTOutputRequest::createRequest();
            addDescription(target, *description, 1);
            sendRequest(description);
            setFirstResponder(target);
        }
        // The block waits on the main queue and then hops back to the manager's thread, where the
        // current element may be read. The weak pointer keeps the delay from extending the
        // manager's life.
        std::weak_ptr<SPTElementManager> weak = weak_from_this();
        kestros::dispatch::Queue::main()->after(std::chrono::milliseconds(250), [weak] {
            if (auto self = weak.lock())
                self->queueOnThread([](SPTElementManager& m) { m.updateDisplayWithCurrentElement(); });
        });
    }
    // Stores the time of arrival and not the present, so the settling pause and the search do not
    // lengthen the repeat interval.
    lastAlertTime_ = now;
}

// ---- output completion ---------------------------------------------------------------------------------

void SPTElementManager::outputRequestFinishedOnThread(const SPTOutputRequestPtr& request) {
    continueAfterOutputRequest(request);
}

// By which remembered request it is, the first match in this order.
void SPTElementManager::continueAfterOutputRequest(const SPTOutputRequestPtr& request) {
    // Requests are compared by pointer with the remembered ones, so an equal text in another
    // request does not match. An announcement that has been replaced finds no match here and does
    // nothing.
    if (!request) return;
    // The phonetic letter and its completion go first (their own steps).
    if (phoneticLetterRequestFinished(request)) return;
    if (request == bookPageContentOutputRequest_) {
        // A true answer from handleMoreBookContentElements means that the page goes on, and
        // returning at once keeps the request remembered for the next completion. If reading did
        // not finish successfully, the page is not turned and the request is just forgotten.
        if (request->finishedSuccessfully()) {
            // More lines of the page: the request stays for them.
            if (handleMoreBookContentElements()) return;
            if (currentElement_ &&
                (currentElement_->readingContentCausesPageTurn() || currentElement_->includeDuringContentReading()))
                handleBookPageFlipAndContinue();
        }
        bookPageContentOutputRequest_.reset();
        return;
    }
    if (request == readAllOutputRequest_) {
        if (isReadingAll_) {
            SPTElementPtr current = currentElement_;
            bool flip = false;
            if (request->finishedSuccessfully() && current) {
                if (current->readingContentCausesPageTurn()) {
                    flip = true;
                } else if (current->includeDuringContentReading()) {
                    // The last content of the page read: the page turns.
                    flip = !nearestElementWithMatch(
                        [](const SPTElementPtr& e) { return e && (e->isReadingContent() || e->includeDuringContentReading()); },
                        current, true);
                }
            }
            if (flip) handleBookPageFlipAndContinue();
            else handleReadAllNextElement();
        }
        resetReadAllRequest();
        return;
    }
    // The applications are told while the request is still remembered, then it is forgotten, and
    // last the read-all that handleAnnouncement held is resumed.
    if (request == announcementRequest_) {
        auto system = SPTElement::systemWideElement();
        notifyAnnouncementFinished(system ? system->focusedApplications() : currentApplications_, request);
        announcementRequest_.reset();
        if (readAllOutputRequest_) {
            if (auto* out = output()) out->resumeCurrentRequest();
        }
    }
    // Any other request: nothing waits for it.
}

// ---- screen changes ------------------------------------------------------------------------------------

void SPTElementManager::handleScreenChange(const std::optional<Value>& data, const std::optional<std::string>& sound) {
    // Runs in three stages: clear what belonged to the old screen, decide whether the present
    // focus must stay, then start the application pass that finds the new element. The time is
    // taken once, so the comparisons below share one reference.
    const double now = kestros::time::absoluteTime();
    if (updateLayoutTimer_) updateLayoutTimer_->cancel();
    clearWebLoadedSound();
    // These caches describe the previous screen's layout, so they are dropped before the early
    // returns below. The tracking failure goes with them, its time set back to never.
    cachedSideAppDividerElement_.reset();
    didCacheSideAppDividerElement_ = false;
    cachedAdditionalElementCommunities_.clear();
    lastTrackingUpdateAppsFailureApplication_.reset();
    lastTrackingUpdateAppsFailureTime_ = kSPTTimeNever;
    SPTCommandHelper::commandHelper().setHelpEnabled(false);

    // Each token is taken out of the data once seen.
    std::optional<Value> rest = data;
    bool popup = false;
    if (rest && notificationDataContainsToken(*rest, ax::kAXScreenChangePopupToken)) {
        lastPopupTime_ = now;
        popup = true;
        // Whatever is left in rest at the end is taken as an element or as text to announce, so a
        // token left inside could end up spoken.
        rest = notificationDataConsumingToken(*rest, ax::kAXScreenChangePopupToken);
    }
    if (rest && notificationDataContainsToken(*rest, kStopSpeechToken)) {
        if (auto* out = output()) out->stopSpeakingAtBoundary(0, true);
        rest = notificationDataConsumingToken(*rest, kStopSpeechToken);
    }
    // Wait in seconds before the application pass. The short value serves as a marker: it is under
    // the 0.01 tested below, so the pass runs directly and no timer is started.
    double delay = 0.75;
    if (rest && notificationDataContainsToken(*rest, ax::kAXPerformElementUpdateImmediatelyToken)) {
        delay = 0.005;
        rest = notificationDataConsumingToken(*rest, ax::kAXPerformElementUpdateImmediatelyToken);
    }
    // An array's first object is the data; an empty one is none.
    if (rest && rest->isArray()) {
        // The copy is made before rest is overwritten, because the object belongs to the array
        // that rest still holds.
        if (rest->size() > 0) rest = Value((*rest)[size_t(0)]);
        else rest.reset();
    }

    postUpdateElement();

    // Shortly after an alert the alert's own focus stays.
    if (now - lastAlertTime_ < kAlertRepeatInterval) {
        SPTElementPtr screenApp;
        if (auto system = SPTElement::systemAppApplication()) screenApp = SPTElement::initApplicationWithPosition(system->centerPointOfScreen());
        if (currentElement_ && screenApp && sameElement(currentElement_, screenApp->firstElementInApplication())) return;
        if (currentElement_) {
            currentElement_->updateTraits();
            if (currentElement_->isValid() && currentElement_->doesHaveTraits(ax::kAXTraitIsEditing)) return;
        }
    }

    // A finger sliding on an element that takes touches directly keeps the screen as it is.
    if (auto delegate = updateDelegate(); delegate && delegate->directInteractionGestureInProgress()) return;
    if (auto* display = SPTDisplayManager::displayManager()) display->setCursorFrameForElement(nullptr);
    if (updateApplicationTimer_) updateApplicationTimer_->cancel();

    // What the application pass is to do: speak, and move to the element or announce the text the
    // notification named.
    UpdateApplicationRequest request;
    request.speak = true;
    if (rest) {
        // Text and element exclude each other: a string is announced, a reference becomes the
        // element to move to, and data of another kind leaves both unset, so the pass chooses for
        // itself.
        if (rest->isString()) request.string = rest->stringValue();
        else if (auto ref = ax::AXElementRef::fromValue(*rest)) request.element = SPTElement::elementWithAXUIElementRef(*ref);
    }

    const bool adjustable = currentElement_ && currentElement_->doesHaveTraits(ax::kAXTraitAdjustable);
    // Limits sound and interruption in a burst of changes. The time is stamped inside this block,
    // so it runs from the last change that passed: of changes at 0, 1, 2 and 3 seconds, those at 0
    // and 3 are heard. An adjustable current element skips the limit. The application pass below
    // is scheduled either way.
    if (now - lastScreenChangeNotificationTime_.load() >= 2.5 || adjustable) {
        resetDirectInteractionCache();
        resetItemChooserCache();
        flowFromElements_.clear();
        lastScreenChangeNotificationTime_ = now;
        // A first responder that changed in the last half second may still be being spoken, so
        // that speech is not cut off.
        if (now - lastFirstResponderChangeTime_ >= 0.5) {
            if (auto* out = output()) out->stopSpeakingAtBoundary(0);
        }
        // A popup or a folder operation less than 0.25 seconds old mutes the sound; the folder
        // tokens in handleAnnouncement have already played one of their own.
        if (!(now - lastFolderOperationTime_ < 0.25 || popup)) outputForSound().playSoundFast(sound.value_or(kScreenChangeSound));
    }
    // The application pass waits for the screen to settle, unless the change asked for at once.
    if (delay < 0.01) {
        if (updateApplicationTimer_) updateApplicationTimer_->cancel();
        handleUpdateAppFromTimer(request);
    } else if (updateApplicationTimer_) {
        // The timer was cancelled above, so a newer change replaces the waiting pass instead of
        // adding a second. The request is copied into the closure, as the local one is gone when
        // the timer fires.
        std::weak_ptr<SPTElementManager> weak = weak_from_this();
        updateApplicationTimer_->dispatchAfterDelay(delay, [weak, request] {
            if (auto self = weak.lock()) self->handleUpdateAppFromTimer(request);
        });
    }
}

// ---- screen on and off, speech and audio ----------------------------------------------------------------

void SPTElementManager::handleScreenOn() {
    auto workspace = SPTWorkspace::sharedWorkspace();
    if (workspace) workspace->setScreenOn(true, false);
    SPTElementPtr current = currentElement_;
    SPTElementPtr application = current ? current->application() : nullptr;
    const SPTElementPtr system = SPTElement::systemAppApplication();
    // True when the wearer's application is not the system application and is still focused. The
    // screen then woke to the same place, so the element is refreshed and spoken again and not
    // searched for anew.
    bool focused = false;
    if (application && !sameElement(application, system) && workspace) {
        const auto apps = workspace->focusedApplications();
        focused = std::any_of(apps.begin(), apps.end(), [&](const SPTElementPtr& a) { return sameElement(a, application); });
    }
    if (focused) {
        current->updateCache();
        outputForSound().playSoundFast(kScreenChangeSound);
        auto request = SPTOutputRequest::createRequest();
        addDescription(current, *request, 1);
        sendRequest(request);
        return;
    }
    // The old element is dropped first, so the screen change finds no current element to protect,
    // and the token makes the application pass run at once.
    setCurrentElementOnThread(nullptr);
    handleScreenChange(Value(std::string(ax::kAXPerformElementUpdateImmediatelyToken)), std::nullopt);
}

void SPTElementManager::handleScreenOff() {
    outputForSound().playSoundFast(kScreenOffSound);
    if (auto workspace = SPTWorkspace::sharedWorkspace()) workspace->setScreenOn(false, false);
}

void SPTElementManager::handleScreenOnSilently() {
    if (auto workspace = SPTWorkspace::sharedWorkspace()) workspace->setScreenOn(true, true);
}

void SPTElementManager::handleScreenOffSilently() {
    if (auto workspace = SPTWorkspace::sharedWorkspace()) workspace->setScreenOn(false, true);
}

void SPTElementManager::handleStopSpeaking() {
    if (auto* out = output()) out->stopSpeakingAtBoundary(0, true);
}

void SPTElementManager::handleRequestExclusiveAudioHardware() {
    if (auto* out = output()) {
        // Speech is stopped before the session is given up, and the workspace is told to keep
        // output disabled until handleReleaseExclusiveAudioHardware lifts it.
        out->stopSpeakingAtBoundary(0, true);
        // Another user takes the audio output: the session lets it go.
        out->disableAudioSession(std::string("ExclusiveAudioHardware"));
    }
    if (auto workspace = SPTWorkspace::sharedWorkspace()) workspace->setOutputDisabled(true);
}

void SPTElementManager::handleReleaseExclusiveAudioHardware() {
    if (auto workspace = SPTWorkspace::sharedWorkspace()) workspace->setOutputDisabled(false);
}

void SPTElementManager::handleUnmuteEligibleEventOccured() {
    if (auto workspace = SPTWorkspace::sharedWorkspace()) workspace->unmuteEligibleEventOccured();
}

// ---- web page loading --------------------------------------------------------------------------------------

void SPTElementManager::handleWebPageLoaded(const Value& data) {
    const double now = kestros::time::absoluteTime();
    if (!data.isNull() && !data.isNumber()) {
        SR_LOG(ax::kSRLogNotifications, 2, "Web page load progress is no number: ignored");
        return;
    }
    // Missing data means a finished page, the same as 1.0. Values from 0 up to 1 mean loading, -1
    // ends the loading sound, and other numbers are ignored.
    const double p = data.isNumber() ? data.asDouble() : 1.0;
    if (!std::isfinite(p)) return;
    if (data.isNull() || p == 1.0) {
        lastWebPageLoadTime_ = now;
        webPageLoadingProgress_ = 0;
        auto workspace = SPTWorkspace::sharedWorkspace();
        if (!outputSpeaking() && workspace && workspace->hintsEnabled()) {
            const auto language = selectedLanguage();
            SPTOutputString(localized("webpage.loaded"), kSPTOutputStringCannotBeInterrupted, language);
        }
        // The repeating loading sound ends before the loaded sound is played, so the two do not
        // overlap.
        clearWebLoadedSound();
        resetItemChooserCache();
        outputForSound().playSoundFast(kLoadedSound);
        if (fetchManager_) fetchManager_->forceUpdate();
        SPTElementPtr current = currentElement_;
        // A finished page does not always move the cursor. It stays if the element is still valid
        // and is web content itself, or if the wearer did something in the last 0.75 seconds.
        // Otherwise the load is treated as a screen change.
        if (current && current->isValidForApplication(current->application())) {
            if (current->doesHaveTraits(ax::kAXTraitWebContent)) return;
            if (now - lastEventOccurredTime_.load() <= 0.75) return;
        }
        handleScreenChange(std::nullopt, std::nullopt);
        return;
    }
    if (p >= 0 && p < 1) {
        // Progress soon after a finished load stays silent. With a load at 30.0, progress at 32.0
        // starts no sound, while progress at 34.5 does.
        if (now - lastWebPageLoadTime_ > 4.0) {
            // The timer's existence marks the sound as running, so further progress reports do not
            // start a second loop. The zero delay makes the first sound come without waiting.
            if (!webPageLoadingSoundTimer_) {
                webPageLoadingSoundTimer_ = makeTimer(&SPTElementManager::webPageLoadingSound);
                webPageLoadingSoundTimer_->dispatchAfterDelay(0);
            }
            resetItemChooserCache();
        }
        return;
    }
    if (p == -1.0) clearWebLoadedSound();
}

void SPTElementManager::webPageLoadingSound() {
    // Runs again each time the timer fires and sets the next round itself, 1.5 seconds on. The
    // loop therefore ends when the timer is cancelled or cleared.
    if (!webPageLoadingSoundTimer_ || webPageLoadingSoundTimer_->isCancelled()) {
        clearWebLoadedSound();
        return;
    }
    outputForSound().playSoundFast(kLoadingSound);
    webPageLoadingSoundTimer_->dispatchAfterDelay(1.5);
}

void SPTElementManager::clearWebLoadedSound() {
    // Invalidated before it is released, so that a pending round does not fire. The empty pointer
    // then lets handleWebPageLoaded create a new timer for the next page.
    if (webPageLoadingSoundTimer_) webPageLoadingSoundTimer_->invalidate();
    webPageLoadingSoundTimer_.reset();
}

// ---- application suspension ----------------------------------------------------------------------------------

void SPTElementManager::handleAppSuspendAnimationProgressNotification(const Value& data) {
    if (!data.isNumber()) return;
    float p = static_cast<float>(data.asDouble());
    if (!std::isfinite(p)) return;
    if (p != -1.0f) {
        p = std::min(p, 1.0f);
        // The pause between sounds shrinks as the animation advances: progress 0 or below gives
        // 0.51 seconds, 0.5 gives 0.26 and 1 gives 0.01. The added 0.01 keeps the value above 0,
        // which is reserved for "not running".
        appSuspensionSoundInterval_ = p > 0 ? (1.0f - p) * 0.5f + 0.01f : 0.51f;
        // The timer is started just when it is idle. Restarting it on each report would play the
        // sound at the pace of the reports and not at the interval.
        if (appSuspensionSoundTimer_ && (appSuspensionSoundTimer_->isCancelled() || !appSuspensionSoundTimer_->isPending()))
            appSuspensionSoundTimer_->dispatchAfterDelay(0);
        return;
    }
    // The end value counts once: the interval is set to 0, which stops the sound loop, so a second
    // end report finds 0 and causes no further screen change.
    if (appSuspensionSoundInterval_.load() > 0) {
        appSuspensionSoundInterval_ = 0;
        handleScreenChange(std::nullopt, std::nullopt);
    }
}

void SPTElementManager::appSuspensionSoundTimerFired() {
    // Read anew on each firing, so the loop follows the latest progress and stops without
    // rescheduling once the interval is 0.
    const float interval = appSuspensionSoundInterval_.load();
    if (interval == 0) return;
    outputForSound().playSoundFast(kLoadingSound);
    if (appSuspensionSoundTimer_) appSuspensionSoundTimer_->dispatchAfterDelay(interval);
}

// ---- page scrolls ---------------------------------------------------------------------------------------------

void SPTElementManager::handleScrollByPageNotification(const Value& data) {
    // Null data is accepted and means a scroll without a status text. Data of another type is
    // dropped before anything has changed.
    if (!data.isNull() && !data.isString() && !data.isDictionary()) return;
    std::optional<SPTPostedText> posted;
    if (!data.isNull()) {
        posted = SPTPostedTextFromNotificationData(data);
        if (!posted) {
            SR_LOG(ax::kSRLogNotifications, 2, "Page scroll status is no string: ignored");
            return;
        }
    }
    const bool failed = posted && posted->plain == ax::kAXScrollFailedToken;
    // The failure token is a signal and no text, so it is removed here and will be neither spoken
    // nor remembered.
    std::optional<SPTPostedText> status = failed ? std::nullopt : posted;
    SPTElementPtr cur = currentElement_;
    const bool reading = cur && (cur->isReadingContent() || cur->includeDuringContentReading());
    const SPTAttributes statusAttributes =
        posted && posted->attributed ? SPTPostedTextAttributesAtStart(*posted->attributed) : SPTAttributes{};
    // Read from what was posted, so that a crown scroll that failed stays silent too.
    const bool crown = SPTAttributedString::tokenIsTrue(statusAttributes, ax::kAXScrollCrownScrollAttribute);
    auto workspace = SPTWorkspace::sharedWorkspace();
    auto factory = workspace ? workspace->eventFactory() : nullptr;
    const bool tap = factory && factory->tapAndHoldMode();

    bool pulldown = false;
    // The pull-down token is replaced by a localized phrase that is then spoken like an ordinary
    // status. The flag stays set, because the cursor is placed differently afterwards.
    if (status && !status->attributed && status->plain == ax::kAXScrollContentPullDownToken) {
        status = SPTPostedText{localized("scroll.content.pulldown"), std::nullopt};
        pulldown = true;
    } else if (failed || (!reading && (!status || (!status->plain.empty() && lastScrollStatus_ &&
                                                   (status->attributed ? status->plain : trimmed(status->plain)) ==
                                                       *lastScrollStatus_)))) {
        // The scroll did not move.
        if (!(cur && cur->mapFeatureType() != 0) && !tap && !crown) outputForSound().playSoundFast(kBoundarySound);
    } else if (!crown) {
        outputForSound().playSoundFast(kScrollPageSound);
    }

    auto system = SPTElement::systemAppApplication();
    const bool locked = system && system->isSystemLocked();
    auto request = SPTOutputRequest::createRequest();

    // The status to remember for the next comparison. It stays unset after a failure or without
    // text, so the same status may follow a failed scroll and still count as movement.
    std::optional<std::string> kept;
    bool speakElement = false;
    if (status && !status->plain.empty()) {
        if (status->attributed) {
            if (!crown) request->addAttributedString(*status->attributed);
            speakElement = SPTAttributedString::tokenIsTrue(statusAttributes, ax::kAXScrollSpeakElementAttribute);
            kept = status->plain;
        } else if (reading && isReadingAllBook_) {
            kept = status->plain;
        } else {
            kept = trimmed(status->plain);
            request->addString(*kept);
        }
        request->setCannotBeInterrupted(true);
    }

    // Where the cursor goes after the scroll.
    SPTElementPtr app = cur ? cur->application() : nullptr;
    bool placed = false;
    // The scroll may have taken the current element off the screen. The walk starts at the first
    // visible element of its list and takes the first one valid for the application.
    if (!pulldown && cur && !cur->isValidForApplication(app)) {
        if (auto first = cur->firstVisibleElementInList()) {
            SPTElementPtr found;
            SPTElementPtr walk = first;
            for (int step = 0; walk; ++step) {
                // At the limit, the element reached is taken even if it is not valid. A list whose
                // next element is the same one has ended, and that element is taken too; a missing
                // next element leaves the cursor unplaced, and the search below gets its turn.
                if (walk->isValidForApplication(app) || step >= kScrollFocusWalkLimit) {
                    found = walk;
                    break;
                }
                SPTElementPtr next = walk->nextElement();
                if (!next) break;
                if (sameElement(next, walk)) {
                    found = walk;
                    break;
                }
                walk = std::move(next);
            }
            if (found) {
                setCurrentElementOnThread(found);
                if (found->doesHaveTraits(ax::kAXTraitLaunchIcon) || speakElement)
                    addDescription(found, *request, SPTElement::kDescribeContextDescriptors);
                if (auto* display = SPTDisplayManager::displayManager()) display->setCursorFrameForElement(found);
                if (fetchManager_) fetchManager_->updateCacheWithElement(currentElement_);
                placed = true;
            }
        }
    }
    // Without a current element the search starts at the screen's origin: the first element the
    // sonar finds from there takes the cursor.
    if (!placed && (!cur || failed || !(cur->readingContentCausesPageTurn() || reading))) {
        SPTPoint point = cur ? cur->centerPoint() : SPTPoint{};
        SPTElementPtr s;
        // Without a current element the point is the origin, so a point other than zero guarantees
        // that cur is set, and the conversion below relies on that. A current element whose centre
        // is zero stands for itself, so no position is looked up for it.
        if (isZero(point)) {
            s = cur;
        } else {
            point = cur->convertPointFromContextId(point, cur->windowContextId());
            s = SPTElement::initWithPosition(point);
        }
        // The cursor was in a table cell but the point now hits something outside one. The search
        // returns to the list and takes its second visible element, or the first if there is no
        // other. If the old cell is no longer alive, the opaque parent supplies the list.
        if (s && cur && !s->isInTableCell() && cur->isInTableCell()) {
            SPTElementPtr list = cur->isAlive() ? cur->firstVisibleElementInList() : nullptr;
            if (!list && currentOpaqueParent_) list = currentOpaqueParent_->firstVisibleElementInList();
            if (list) {
                SPTElementPtr next = list->nextElement();
                s = next ? next : list;
            }
        }
        if (!s) s = sonarElementFromPoint(point, true, 10);
        if (s && s->isValid()) {
            // After a pull-down the cursor goes to the first visible element of the list, which
            // may be null. Otherwise, finding the element already current means no move, and it is
            // not set or described again.
            if (pulldown) s = s->firstVisibleElementInList();
            else if (sameElement(s, cur)) s.reset();
            if (s) {
                setCurrentElementOnThread(s);
                if (speakElement) addDescription(s, *request, SPTElement::kDescribeContextDescriptors);
                else if (s->isReadingContent() || s->includeDuringContentReading()) startReadingBookForNewPage();
                if (auto* display = SPTDisplayManager::displayManager()) display->setCursorFrameForElement(s);
            }
            shouldUpdateRotorForElement_ = true;
        } else if (cur) {
            cur->updateCache();
        }
    } else if (!placed && cur) {
        // A page turn in content reading: the new page is read from its start.
        cur->updateCache();
        cur->updatePageContent();
        lastValidElement_.reset();
        resetElementUnitIndexes();
        shouldUpdateRotorForElement_ = true;
        std::weak_ptr<SPTElementManager> weak = weak_from_this();
        kestros::dispatch::Queue::main()->after(std::chrono::milliseconds(250), [weak] {
            if (auto self = weak.lock())
                self->queueOnThread([](SPTElementManager& m) { m.startReadingBookForNewPage(); });
        });
    }

    request->setGeneratesBraille(true);
    // On a locked system nothing is spoken, and an empty request does not cut off speech in
    // progress. The cursor has been moved by now in either case.
    if (!locked && request->containsActions()) {
        if (auto* out = output()) out->stopSpeakingAtBoundary(0, true);
        sendRequest(request);
    }
    // Written after the comparison above has used the old value. Writing it earlier would make
    // each status look like a repeat of itself.
    lastScrollStatus_ = kept;
    if (workspace) workspace->refreshBraille(false, currentRotorSelection());
    postUpdateElement();
    resetItemChooserCache();
}

// ---- expanded and collapsed ------------------------------------------------------------------------------------

void SPTElementManager::handleExpandedStatusChanged(const Value&) {
    // The status is read a quarter of a second after the notification, which leaves the element
    // time to change. The block then returns to the manager's thread, as the current element
    // belongs to it.
    std::weak_ptr<SPTElementManager> weak = weak_from_this();
    kestros::dispatch::Queue::main()->after(std::chrono::milliseconds(250), [weak] {
        if (auto self = weak.lock())
            self->queueOnThread([](SPTElementManager& m) { m.handleExpandedStatusChangedOnThread(); });
    });
}

void SPTElementManager::handleExpandedStatusChangedOnThread() {
    SPTElementPtr current = currentElement_;
    if (!current) return;
    // The old value has to be taken before the update, because the comparison is the only sign of
    // a change. If two notifications come for one change, the second finds both values equal and
    // stays silent.
    const int64_t before = current->expandedStatus();
    current->updateExpandedStatus();
    const int64_t after = current->expandedStatus();
    if (after == before) return;
    const auto language = selectedLanguage();
    // A status of 1 is spoken as expanded and whatever other value follows a change as collapsed.
    SPTOutputString(localized(after == 1 ? "expanded" : "collapsed"), kSPTOutputStringCannotBeInterrupted, language);
}

}  // namespace spokeltouch
