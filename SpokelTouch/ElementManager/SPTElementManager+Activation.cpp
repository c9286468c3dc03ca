// Acting on the current element: the activation tap, the secondary activation, media start and
// stop, custom actions, autofill candidates, value adjustment and the re-reading of elements whose
// content changes by itself. After an activation the element is looked at again and what changed
// is spoken. Taps go through the element wrapper; the screen reader never touches the screen
// itself except through it.

#include <chrono>
#include <cstdlib>
#include <cmath>
#include <thread>

#include <kestros/accessibility/AXConstants.h>
#include <kestros/accessibility/SRDelayedCalls.h>
#include <kestros/accessibility/SRLog.h>
#include <kestros/time/Clock.h>

#include "SpokelTouch/Core/SPTDisplayManager.h"
#include "SpokelTouch/Core/SPTHelpers.h"
#include "SpokelTouch/Core/SPTWorkspace.h"
#include "SpokelTouch/ElementManager/SPTElementFetcher.h"
#include "SpokelTouch/ElementManager/SPTElementManager.h"
#include "SpokelTouch/ElementManager/SPTRotor.h"
#include "SpokelTouch/Elements/SPTElement.h"
#include "SpokelTouch/Input/SPTEvent.h"
#include "SpokelTouch/Input/SPTEventCommands.h"
#include "SpokelTouch/Output/SPTConfiguration.h"
#include "SpokelTouch/Output/SPTOutputManager.h"

namespace spokeltouch {

namespace ax = kestros::accessibility;

namespace {

constexpr const char* kSelectSound = "Sounds/Select.aiff";
constexpr const char* kBoundarySound = "Sounds/WrapBoundary.aiff";
constexpr const char* kBubbleDisappearSound = "Sounds/BubbleDisappear.aiff";
constexpr uint32_t kNotFound = 0x7FFFFFFF;
constexpr int32_t kIndexNotFound = 0x7FFFFFFF;
// The steps of a value wait: at most half a second of 0.05 s steps.
constexpr double kValueWaitStep = 0.05;
constexpr double kValueWaitLimit = 0.5;
constexpr float kSingleEpsilon = 1.1920929e-7f;

bool sameElement(const SPTElementPtr& a, const SPTElementPtr& b) {
    if (!a || !b) return !a && !b;
    return a == b || a->isEqual(*b);
}

// The application's autofill candidates as elements.
std::vector<SPTElementPtr> typingCandidates(const SPTElementPtr& application) {
    std::vector<SPTElementPtr> out;
    if (!application) return out;
    for (const auto& proxy : application->typingCandidateElements()) {
        if (auto element = SPTElement::elementWithUIElement(proxy)) out.push_back(element);
    }
    return out;
}

void playSound(const char* path) { SPTOutputManager::outputManager().playSoundFast(path); }

bool outputIsSpeaking() {
    auto* output = SPTOutputManager::outputManagerIfExists();
    return output && output->isSpeaking();
}

void stopSpeechNow() {
    if (auto* output = SPTOutputManager::outputManagerIfExists()) output->stopSpeakingAtBoundary(0);
}

// UTF-16 length of a UTF-8 text (the element's ranges count UTF-16 units).
uint32_t utf16Length(const std::string& text) {
    uint32_t n = 0;
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        const size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : 4;
        n += len == 4 ? 2 : 1;
        i += len;
    }
    return n;
}

bool pointInRect(SPTPoint p, const SPTRect& r) { return p.x >= r.x && p.y >= r.y && p.x < r.maxX() && p.y < r.maxY(); }

// The localised format with its one "%@" filled.
std::string formatWithText(const std::string& format, const std::string& text) {
    std::string out = format;
    if (auto at = out.find("%@"); at != std::string::npos) out.replace(at, 2, text);
    return out;
}

// Whether a value reads as a number as a whole ("42", " 0.5", "-3"; not "42 km").
bool readsAsNumber(const std::string& value) {
    const char* begin = value.c_str();
    char* end = nullptr;
    std::strtod(begin, &end);
    if (end == begin) return false;
    while (*end == ' ' || *end == '%') ++end;
    return *end == 0;
}

std::optional<double> eventDouble(const SPTEvent& event, uint32_t key) {
    const auto& info = event.info();
    if (!info) return std::nullopt;
    auto it = info->find(key);
    if (it == info->end()) return std::nullopt;
    if (const auto* d = std::get_if<double>(&it->second)) return *d;
    if (const auto* i = std::get_if<int64_t>(&it->second)) return static_cast<double>(*i);
    return std::nullopt;
}

std::optional<SPTPoint> eventPoint(const SPTEvent& event, uint32_t key) {
    const auto& info = event.info();
    if (!info) return std::nullopt;
    auto it = info->find(key);
    if (it == info->end()) return std::nullopt;
    if (const auto* p = std::get_if<SPTPoint>(&it->second)) return *p;
    return std::nullopt;
}

}  // namespace

// ---- the activation tap ---------------------------------------------------------------------------

void SPTElementManager::handleSimpleTap(const std::shared_ptr<SPTEvent>& event) {
    if (!event) return;
    if (event->command() == SPTEventCommandSplitTapTap && currentElementAllowsDirectTouch_) return;
    if (tapShouldHandleAutofill_) {
        handlePerformTapAutofill(event);
        return;
    }
    if (tapShouldHandleTextOperation_) {
        handlePerformTextOperation(event);
        return;
    }
    if (elementRotor_ && elementRotor_->currentRotorType() == kSPTRotorTypeCustomActions && customRotorItemIndex_ != kIndexNotFound &&
        customRotorItemIndex_ >= 0 && currentElement_ &&
        static_cast<size_t>(customRotorItemIndex_) < currentElement_->customRotorActions().size()) {
        handlePerformCustomAction(event);
        return;
    }
    if (wasSendingToNativeSlide_) endNativeSliding(true);
    handlePerformPressAction(event);
    auto bundle = currentElement_ ? currentElement_->bundleIdentifier() : std::nullopt;
    if (!bundle || bundle->rfind("com.quillon.", 0) != 0) {
        // Other makers' applications may change without saying so: look again a little later.
        std::weak_ptr<SPTElementManager> weak = weak_from_this();
        ax::SRMainThreadCalls::performAfter(this, 0.5, [weak] {
            if (auto self = weak.lock()) {
                self->elementManagerThread()->perform(
                    [weak] {
                        if (auto s = weak.lock()) s->handleElementChangedNotification(kestros::plist::Value());
                    },
                    kSPTCancelMaskElementChange);
            }
        });
    }
}

void SPTElementManager::handlePerformPressAction(const std::shared_ptr<SPTEvent>& event) {
    auto element = currentElement_;
    if (!element) return;
    if (element->doesHaveTraits(ax::kAXTraitLaunchIcon)) {
        if (auto id = element->uniqueIdentification()) cachedLeapdeckIcons_.push_back(id);
    }
    const SPTPoint center = element->centerPoint();

    // The tap.
    if (element->isInTableCell()) {
        previousTableViewIndexPath_ = element->indexPathAsRange();
        previousTableViewRowTime_ = kestros::time::absoluteTime();
        previousTableViewApplication_ = element->application();
    }
    const bool editingEntry = element->doesHaveAllTraits(ax::kAXTraitIsEditing | ax::kAXTraitTextEntry);
    const SPTPoint lineMiddle = SPTElement::systemWideElement()
                                    ? SPTElement::systemWideElement()->convertPointToContextId(
                                          SPTPoint{lineFrame_.midX(), lineFrame_.midY()}, element->windowContextId())
                                    : SPTPoint{lineFrame_.midX(), lineFrame_.midY()};
    const double force = event ? eventDouble(*event, kSPTEventInfoKeyTouchForce).value_or(0) : 0;
    std::optional<std::string> dataURL;
    if (element->doesHaveTraits(ax::kAXTraitTextArea) && !editingEntry) dataURL = element->dataDetectorURL(lineMiddle);
    const bool useLine = useLineFrameBoundsForTouch(element);

    SPTElementPtr toggleElement;
    std::optional<std::string> toggleLabel;
    bool tapped = false;
    bool focusedTextField = false;
    {
        const uint32_t position = editingEntry ? element->selectedTextRange().location
                                               : static_cast<uint32_t>(std::max(0, elementUnitIndex()));
        const SPTRange line = element->lineRangeForPosition(position);
        if (!line.isNotFound()) {
            if (auto text = element->attributedValueForRange(line)) {
                if (auto attachment = textAttachmentElementForString(*text)) {
                    attachment->performSimpleTap();
                    lastTextPressAction_ = 0;
                    tapped = true;
                }
            }
        }
    }
    if (!tapped && (dataURL || useLine)) {
        element->performTapAtPoint(lineMiddle, force);
        lastTextPressAction_ = 0;
        tapped = true;
    }
    if (!tapped) {
        if (element->doesHaveAllTraits(ax::kAXTraitWebContent | ax::kAXTraitStaticText)) {
            // Web forms put the label of a check box in a text element of its own.
            auto previous = element->previousElement();
            if (previous && previous->doesHaveTraits(ax::kAXTraitRadioButton | ax::kAXTraitToggle)) {
                toggleElement = previous;
                toggleLabel = previous->toggleStatusLabel();
            }
        }
        if (center.x == 0 && center.y == 0) {
            if (event) {
                const SPTPoint point = eventPoint(*event, kSPTEventInfoKeyTouchPoint).value_or(event->touchPoint());
                if (pointInRect(point, element->frame())) element->performTapAtPoint(point, force);
            }
        } else {
            element->performSimpleTap();
            // The tap gives a text field the keyboard focus.
            focusedTextField = element->doesHaveTraits(ax::kAXTraitTextEntry);
        }
        if (element->doesHaveAllTraits(ax::kAXTraitIsEditing | ax::kAXTraitTextEntry)) {
            auto request = SPTOutputRequest::createRequest();
            SPTElementPtr textElement = element->textInputElement();
            SPTRange range;
            if (textElement) {
                range = element->textInputElementRange();
            } else {
                textElement = element;
                range = SPTRange{0, utf16Length(element->value().value_or(std::string()))};
            }
            const bool placed = updateCursorAfterPressForElement(textElement, range, *request, editingEntry, true);
            if (focusedTextField) {
                // From now on the output gate marks what is said while a secure field has the
                // keyboard, this cursor announcement included; the field's press cycle goes on.
                const uint32_t pressAction = lastTextPressAction_;
                setFirstResponder(element);
                lastTextPressAction_ = pressAction;
            }
            sendRequest(request);
            if (placed) elementSelectionRangeBuffer_ = element->selectedTextRange();
            updateLastFirstResponderChangedTime();
        } else {
            std::weak_ptr<SPTElementManager> weak = weak_from_this();
            ax::SRMainThreadCalls::performAfter(this, 0.08, [weak] {
                if (auto self = weak.lock()) {
                    self->elementManagerThread()->perform([weak] {
                        if (auto s = weak.lock()) s->handlePressActionResult();
                    });
                }
            });
            if (focusedTextField) setFirstResponder(element);
            lastTextPressAction_ = 0;
        }
    }

    if (element->doesHaveTraits(ax::kAXTraitLink)) {
        if (auto linked = element->linkedElement()) {
            setCurrentElementOnThread(linked);
            element = linked;
        }
    }
    element->updateTraits();
    if (element->doesHaveTraits(ax::kAXTraitIsEditing)) disableQuickNavStateTemporarily();
    if (element->doesHaveTraits(ax::kAXTraitTabButton) && !element->isValidForApplication(element->application())) {
        if (auto hit = SPTElement::initWithPosition(center); hit && !hit->isEqual(*element)) {
            setCurrentElementOnThread(hit);
            element = hit;
        }
    }
    {
        auto copy = element->copyWithCache();
        ax::SRMainThreadCalls::performAfter(this, 0, [copy] {
            if (auto* display = SPTDisplayManager::displayManager()) display->setCursorFrameForElement(copy);
        });
    }
    if (element->doesHaveTraits(ax::kAXTraitWebContent)) {
        std::weak_ptr<SPTElementManager> weak = weak_from_this();
        ax::SRMainThreadCalls::performAfter(this, 0.5, [weak, toggleElement, toggleLabel] {
            if (toggleElement && toggleLabel) {
                toggleElement->updateValue();
                auto now = toggleElement->toggleStatusLabel();
                if (now && now != toggleLabel) {
                    auto request = SPTOutputRequest::createRequest();
                    request->addString(now);
                    request->setDoesNotInterrupt(true);
                    // The gate reads the manager's state: it runs on the manager's thread.
                    if (auto self = weak.lock()) {
                        self->elementManagerThread()->perform([weak, request] {
                            if (auto s = weak.lock()) s->sendRequest(request);
                        });
                    }
                }
            }
            if (auto self = weak.lock()) {
                self->elementManagerThread()->perform([weak] {
                    if (auto s = weak.lock(); s && s->fetchManager_) s->fetchManager_->forceUpdate();
                });
            }
        });
    }
    if (element->doesHaveTraits(ax::kAXTraitLaunchIcon) && !element->doesHaveTraits(ax::kAXTraitIsEditing)) {
        // An application is being opened.
        setCurrentElementOnThread(nullptr);
        ax::SRMainThreadCalls::performAfter(this, 0, [] {
            if (auto* display = SPTDisplayManager::displayManager()) display->setCursorFrame(SPTRect{});
        });
    }
    lastActivationTime_ = kestros::time::absoluteTime();
}

bool SPTElementManager::updateCursorAfterPressForElement(const SPTElementPtr& element, SPTRange range,
                                                         SPTOutputRequest& request, bool didHaveCursor,
                                                         bool /*doesHaveCursor*/) {
    if (!element || range.location == kNotFound) return false;
    const uint32_t selection = element->selectedTextRange().location;
    std::optional<SPTRange> touchedLine;
    if (lastSeenLineAndColumn_ && lastSeenLineAndColumn_->isDictionary()) {
        const kestros::plist::Value* line = lastSeenLineAndColumn_->get("lineNumber");
        if (line && line->isNumber() && line->asInt64() >= 0) {
            SPTRange r = element->rangeForLineNumberAndColumn(*lastSeenLineAndColumn_);
            if (!r.isNotFound()) touchedLine = r;
        }
    }
    const bool outsideLine = touchedLine && (selection < touchedLine->location ||
                                             selection > touchedLine->location + touchedLine->length);
    if (((touchedLine && !didHaveCursor) || (didHaveCursor && touchedLine && outsideLine)) &&
        (lastTextPressAction_ == 0 || lastTextPressAction_ == 3)) {
        // First the line the finger last touched.
        element->setSelectedTextRange(SPTRange{touchedLine->location, 0}, true);
        auto text = element->valueForRange(*touchedLine);
        if (text && !text->empty()) request.addString(formatWithText(SPTLocalizedText("cursor.at.start.of.line"), *text));
        lastTextPressAction_ = 1;
        return true;
    }
    // Then the start, then the end. In an empty field they are the same place: the end (whether
    // or not the application reports a caret).
    const bool atStart = range.length > 0 && selection != range.location &&
                         (didHaveCursor || element->doesHaveTraits(ax::kAXTraitTextArea));
    element->setSelectedTextRange(SPTRange{atStart ? range.location : range.location + range.length, 0}, true);
    request.addString(SPTLocalizedText(atStart ? "cursor.at.start" : "cursor.at.end"));
    lastTextPressAction_ = atStart ? 2 : 3;
    return true;
}

// ---- looking again after an activation --------------------------------------------------------------

void SPTElementManager::handlePressActionResult() {
    lastScreenChangeNotificationTime_ = kSPTTimeNever;
    auto element = currentElement_;
    if (!element) return;
    if (element->doesHaveTraits(ax::kAXTraitLaunchIcon)) {
        ax::SRMainThreadCalls::performAfter(this, 0, [] {
            if (auto* display = SPTDisplayManager::displayManager()) display->setCursorFrame(SPTRect{});
        });
        return;
    }
    resetDirectInteractionCache();
    const double now = kestros::time::absoluteTime();
    if (now - lastFirstResponderChangeTime_ < 0.25 && outputIsSpeaking()) return;  // the new focus is being spoken
    if (element->doesHaveTraits(ax::kAXTraitKeyboardKey)) {
        if (now - lastAnnouncementNotificationTime_ < 0.25 || !element->doesHaveTraits(ax::kAXTraitButton) ||
            now - lastValueChangeTime_ < 0.25) {
            return;
        }
    }
    stopSpeechNow();
    const double delay = element->delayBeforeUpdatingOnActivation();
    if (delay > 0 && simulatedPressOutputTimer_) {
        simulatedPressOutputTimer_->cancel();
        std::weak_ptr<SPTElementManager> weak = weak_from_this();
        simulatedPressOutputTimer_->dispatchAfterDelay(delay, [weak, element] {
            if (auto self = weak.lock()) self->simulatedPressOutputTimerFired(element);
        });
    } else {
        simulatedPressOutputTimerFired(element);
    }
}

void SPTElementManager::simulatedPressOutputTimerFired(SPTElementPtr element) {
    if (!element) return;
    const bool key = element->doesHaveTraits(ax::kAXTraitKeyboardKey);
    const bool rolelessToggle = element->doesHaveTraits(ax::kAXTraitToggle) && element->roleDescription().value_or("").empty();
    const bool media = element->doesHaveTraits(ax::kAXTraitStartsMediaSession);
    bool labelDone = false;
    if (!key && !media) {
        element->updateLabel();
        labelDone = true;
    }
    element->updateTraits();
    element->updateValue();
    const auto oldTag = element->equivalenceTag();
    element->updateEquivalenceTag();
    bool valid;
    if (element->doesHaveTraits(ax::kAXTraitWebContent)) {
        element->updateRoleDescription();
        valid = element->isValid();
    } else {
        valid = element->isValidForApplication(element->application());
    }
    bool gone = false;
    if (!valid) {
        SPTPoint point = element->centerPoint();
        if (auto system = SPTElement::systemWideElement()) point = system->convertPointFromContextId(point, element->windowContextId());
        auto hit = SPTElement::initWithPosition(point);
        if (hit && (!oldTag || hit->equivalenceTag() == oldTag)) {
            setCurrentElementOnThread(hit);
            element = hit;
        } else {
            gone = !element->isAlive();
        }
    }
    auto request = SPTOutputRequest::createRequest();
    if (!gone && !element->doesHaveTraits(ax::kAXTraitIsEditing)) {
        if (rolelessToggle) {
            request->addString(element->toggleStatusLabel());
        } else {
            const bool longValue = utf16Length(element->value().value_or(std::string())) > 100;
            addDescription(element, *request, longValue ? 0x1004 : 0x4);
        }
    }
    if (!media && !element->doesHaveTraits(ax::kAXTraitDeleteKey) && request->containsActions() &&
        sameElement(element, currentElement_)) {
        sendRequest(request);
    }
    if (media) {
        lastPressOnMediaSessionElement_ = kestros::time::absoluteTime();
    } else if (!labelDone) {
        element->updateLabel();
    }
    if (auto workspace = SPTWorkspace::sharedWorkspace()) workspace->refreshBraille(false, std::nullopt);
}

// ---- secondary activation, custom actions, media ------------------------------------------------------

void SPTElementManager::handleDoubleTap(const std::shared_ptr<SPTEvent>&) {
    auto element = currentElement_;
    if (!element) return;
    if (element->supportsSecondaryActivation()) {
        if (!element->doesHaveTraits(ax::kAXTraitPlaysSound)) playSound(kSelectSound);
        element->performDoubleTap();
        if (element->doesHaveTraits(ax::kAXTraitLaunchIcon)) {
            if (auto id = element->uniqueIdentification()) cachedLeapdeckIcons_.push_back(id);
        }
    } else {
        element->performSimpleTap();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        element->performSimpleTap(true);
    }
    std::weak_ptr<SPTElementManager> weak = weak_from_this();
    ax::SRMainThreadCalls::performAfter(this, 0.08, [weak] {
        if (auto self = weak.lock()) {
            self->elementManagerThread()->perform([weak] {
                if (auto s = weak.lock()) s->handlePressActionResult();
            });
        }
    });
}

void SPTElementManager::handlePerformCustomAction(const std::shared_ptr<SPTEvent>&) {
    auto element = currentElement_;
    if (!element || customRotorItemIndex_ == kIndexNotFound || customRotorItemIndex_ < 0) {
        playSound(kBoundarySound);
        return;
    }
    auto actions = element->customRotorActions();
    if (static_cast<size_t>(customRotorItemIndex_) >= actions.size()) {
        playSound(kBoundarySound);
        return;
    }
    const auto& action = actions[static_cast<size_t>(customRotorItemIndex_)];
    const kestros::plist::Value* identifier = action.get("CustomActionIdentifier");
    const bool done = identifier && element->performCustomActionWithIdentifier(*identifier);
    playSound(kSelectSound);
    if (!done) playSound(kBoundarySound);
}

void SPTElementManager::handleStartStopToggle(const std::shared_ptr<SPTEvent>&) {
    stopSpeechNow();
    if (currentElement_) currentElement_->startStopToggle();
    // The media the element starts is not talked over.
    lastPressOnMediaSessionElement_ = kestros::time::absoluteTime();
}

void SPTElementManager::handlePerformHomeButtonPress(const std::shared_ptr<SPTEvent>&) {
    if (auto workspace = SPTWorkspace::sharedWorkspace()) workspace->performHomeButtonPress();
}

// ---- autofill ----------------------------------------------------------------------------------------

bool SPTElementManager::handleNextAutofill(const std::shared_ptr<SPTEvent>&, bool reverse) {
    auto app = currentElement_ ? currentElement_->application() : nullptr;
    const auto candidates = typingCandidates(app);
    if (candidates.empty()) {
        playSound(kBoundarySound);
        autofillElementIndex_ = kIndexNotFound;
        return false;
    }
    const int32_t count = static_cast<int32_t>(candidates.size());
    if (autofillElementIndex_ == kIndexNotFound || autofillElementIndex_ < 0 || autofillElementIndex_ >= count) {
        // From "none" either direction lands on the first candidate.
        autofillElementIndex_ = 0;
    } else if (!reverse) {
        autofillElementIndex_ = autofillElementIndex_ + 1 >= count ? 0 : autofillElementIndex_ + 1;
    } else {
        autofillElementIndex_ = autofillElementIndex_ == 0 ? count - 1 : autofillElementIndex_ - 1;
    }
    auto candidate = candidates[static_cast<size_t>(autofillElementIndex_)];
    if (!candidate) return false;
    std::weak_ptr<SPTElementManager> weak = weak_from_this();
    candidate->scrollToElementWithCompletion([weak, candidate] {
        if (auto self = weak.lock()) {
            self->elementManagerThread()->perform([weak, candidate] {
                if (auto s = weak.lock()) s->finishHandlingNextAutofillWithElement(candidate);
            });
        }
    });
    auto label = candidate->label();
    if (label && !label->empty()) {
        auto request = SPTOutputRequest::createRequest();
        addDescription(candidate, *request, 6);
        sendRequest(request);
    }
    tapShouldHandleAutofill_ = true;
    return true;
}

void SPTElementManager::finishHandlingNextAutofillWithElement(const SPTElementPtr& element) {
    if (!element) return;
    element->updateFrame();
    element->updateCenterPoint();
    const SPTRect frame = element->frame();
    ax::SRMainThreadCalls::performAfter(this, 0, [frame] {
        if (auto* display = SPTDisplayManager::displayManager()) display->setCursorFrame(frame);
    });
}

void SPTElementManager::handlePerformTapAutofill(const std::shared_ptr<SPTEvent>&) {
    resetOtherTapInputModes();
    auto app = currentElement_ ? currentElement_->application() : nullptr;
    const auto candidates = typingCandidates(app);
    if (!candidates.empty()) {
        if (autofillElementIndex_ < 0 || static_cast<size_t>(autofillElementIndex_) >= candidates.size()) autofillElementIndex_ = 0;
        auto candidate = candidates[static_cast<size_t>(autofillElementIndex_)];
        if (candidate) {
            playSound(candidate->doesHaveTraits(ax::kAXTraitSelectionDismissesItem) ? kBubbleDisappearSound : kSelectSound);
            candidate->performSimpleTap();
            auto request = SPTOutputRequest::createRequest();
            addDescription(candidate, *request, 1);
            request->setCannotBeInterrupted(true);
            sendRequest(request);
        }
        if (currentElement_) {
            auto copy = currentElement_->copyWithCache();
            ax::SRMainThreadCalls::performAfter(this, 0, [copy] {
                if (auto* display = SPTDisplayManager::displayManager()) display->setCursorFrameForElement(copy);
            });
        }
    }
    autofillElementIndex_ = kIndexNotFound;
}

// ---- value adjustment -------------------------------------------------------------------------------

void SPTElementManager::handleAdjustValue(const std::shared_ptr<SPTEvent>&, bool reverse) {
    auto element = currentElement_;
    if (!element) return;
    const SPTPoint center = element->centerPoint();
    const std::optional<std::string> before = element->value();
    if (reverse) {
        element->decrementAction();
    } else {
        element->incrementAction();
    }
    valueWait(element, before, kValueWaitStep);
    if (currentElement_) currentElement_->updateTraits();
    auto request = SPTOutputRequest::createRequest();
    addDescription(element, *request, 0x10008);
    sendRequest(request);
    if (currentElement_ && currentElement_->doesHaveTraits(ax::kAXTraitUpdatesFrequently)) cachedFrequentUpdateText_.reset();
    if (!element->isValidForApplication(element->application())) {
        auto hit = SPTElement::initWithPosition(center);
        if (hit && !hit->isEqual(*element)) {
            setCurrentElementOnThread(hit);
            auto copy = hit->copyWithCache();
            ax::SRMainThreadCalls::performAfter(this, 0, [copy] {
                if (auto* display = SPTDisplayManager::displayManager()) display->setCursorFrameForElement(copy);
            });
        }
    }
    if (currentElement_) currentElement_->updateEquivalenceTag();
    if (auto workspace = SPTWorkspace::sharedWorkspace()) workspace->refreshBraille(true, std::nullopt);
    lastAdjustValueTime_ = kestros::time::absoluteTime();
}

void SPTElementManager::valueWait(const SPTElementPtr& element, const std::optional<std::string>& oldValue, double waitTime) {
    if (!element) return;
    // Blocks this thread for at most half a second while the application moves the value.
    // Counted in steps, so the bound holds whatever the clock does.
    const int steps = waitTime > 0 ? static_cast<int>(std::ceil(kValueWaitLimit / waitTime - 1e-9)) : 1;
    std::optional<std::string> value = oldValue;
    for (int step = 0; step < steps; ++step) {
        std::this_thread::sleep_for(std::chrono::duration<double>(waitTime));
        element->updateValue();
        value = element->value();
        if (value != oldValue) break;
        if (value && readsAsNumber(*value)) {
            const double absolute = element->absoluteValue();
            if (std::fabs(absolute) < kSingleEpsilon || std::fabs(absolute - 1.0) < kSingleEpsilon) break;  // the end of the range
        }
    }
    if (value == oldValue) playSound(kBoundarySound);  // it did not move: at its limit
}

// ---- elements that update by themselves -----------------------------------------------------------

void SPTElementManager::elementUpdatesFrequently() {
    auto element = currentElement_;
    if (!elementUpdatesFrequentlyTimer_ || elementUpdatesFrequentlyTimer_->isCancelled() || !element ||
        !element->doesHaveTraits(ax::kAXTraitUpdatesFrequently)) {
        return;
    }
    const std::string text = element->label().value_or(std::string()) + element->value().value_or(std::string());
    if (!cachedFrequentUpdateText_) cachedFrequentUpdateText_ = text;
    double interval = element->doesHaveTraits(ax::kAXTraitAdjustable) ? kFrequentUpdateAdjustableInterval
                                                                       : kFrequentUpdateInterval;
    if (text != *cachedFrequentUpdateText_ && !outputIsSpeaking()) {
        element->updateLanguage();
        auto request = SPTOutputRequest::createRequest();
        addDescription(element, *request, element->value() ? 8 : 1);
        sendRequest(request);
        if (auto workspace = SPTWorkspace::sharedWorkspace()) workspace->refreshBraille(false, std::nullopt);
        cachedFrequentUpdateText_ = text;
        interval /= 3;
    }
    armElementUpdatesFrequentlyTimer(interval);
}

void SPTElementManager::armElementUpdatesFrequentlyTimer(double delay) {
    if (!elementUpdatesFrequentlyTimer_) return;
    std::weak_ptr<SPTElementManager> weak = weak_from_this();
    elementUpdatesFrequentlyTimer_->dispatchAfterDelay(delay, [weak] {
        if (auto self = weak.lock()) self->elementUpdatesFrequently();
    });
}

void SPTElementManager::disableQuickNavStateTemporarily() {
    // Whether quick navigation is on, and whether a hardware keyboard is attached (never here).
    const auto enabled = SPTConfiguration::rootConfiguration().preferenceForKey(std::string("SPTQuickNavEnabled"));
    const int quickNavOn = enabled && enabled->truthValue() ? 1 : 0;
    SR_LOG(ax::kSRLogElements, 3, "Temporarily disable quick nav: {} - {}", quickNavOn, 0);
    // No hardware keyboard manager on this device: quick navigation is never switched off here.
}

}  // namespace spokeltouch
