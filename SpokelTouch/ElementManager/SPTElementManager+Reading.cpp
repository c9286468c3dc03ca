// Read all, speech control and book content. Read all is a loop over three places: a request for
// one element is built and sent here, output completion asks for the next element here, and the
// fetcher's answer continues it. Book pages are read as one long utterance each; their lines are
// tracked for movement and for the finger. Everything runs on the element-manager thread.

#include <algorithm>
#include <cmath>
#include <limits>
#include <span>

#include "SpokelTouch/Core/SPTDisplayManager.h"
#include "SpokelTouch/Core/SPTHelpers.h"
#include "SpokelTouch/Core/SPTWorkspace.h"
#include "SpokelTouch/ElementManager/SPTElementFetcher.h"
#include "SpokelTouch/ElementManager/SPTElementManager.h"
#include "SpokelTouch/Elements/SPTDescriptionText.h"
#include "SpokelTouch/Elements/SPTElement.h"
#include "SpokelTouch/Elements/SPTStringExtras.h"
#include "SpokelTouch/Input/SPTEvent.h"
#include "SpokelTouch/Output/SPTAttributedString.h"
#include "SpokelTouch/Output/SPTBrailleManager.h"
#include "SpokelTouch/Output/SPTOutputAction.h"
#include "SpokelTouch/Output/SPTOutputManager.h"
#include "SpokelTouch/Output/SPTOutputRequest.h"
#include "kestros/accessibility/AXConstants.h"
#include "kestros/accessibility/SRLog.h"

namespace spokeltouch {

namespace ax = kestros::accessibility;
using kestros::plist::Value;

namespace {

constexpr int32_t kNotFoundIndex = 0x7FFFFFFF;
constexpr int32_t kForward = 1;
constexpr int32_t kUnitCharacter = 1;
constexpr int32_t kUnitWord = 2;
constexpr int32_t kUnitLine = 3;
constexpr int32_t kDescribeForReadAll = 0x40;
constexpr int32_t kDescribeTouchContainer = 1;
constexpr double kTypingPitch = 0.85;
// Stitched web text: the gap below which the next element joins the utterance, and the share of
// links at which a run is read element by element instead.
constexpr float kStitchGap = 6.0f;
constexpr float kMostlyLinks = 0.75f;
// Walks over application answers stop here whatever the application says.
constexpr int kStitchWalkLimit = 1000;
constexpr int64_t kLineWalkLimit = 1000;
constexpr int kLineShortenTries = 10;
constexpr size_t kMarkersForPointsLimit = 16;
constexpr const char* kWrapBoundarySound = "Sounds/WrapBoundary.aiff";
constexpr const char* kElementBorderSound = "Sounds/ElementBorder.aiff";
constexpr const char* kBullet = "\xE2\x80\xA2";  // U+2022

SPTOutputManager* output() { return SPTOutputManager::outputManagerIfExists(); }

void playSound(const char* path) {
    if (auto* out = output()) out->playSoundFast(path);
}

bool sameElement(const SPTElementPtr& a, const SPTElementPtr& b) {
    if (!a || !b) return !a && !b;
    return a == b || a->isEqual(*b);
}

bool rectIsEmpty(const SPTRect& r) { return !(r.width > 0) || !(r.height > 0); }

SPTRect rectUnion(const SPTRect& a, const SPTRect& b) {
    if (rectIsEmpty(a)) return b;
    if (rectIsEmpty(b)) return a;
    const float x = std::min(a.x, b.x), y = std::min(a.y, b.y);
    return {x, y, std::max(a.maxX(), b.maxX()) - x, std::max(a.maxY(), b.maxY()) - y};
}

bool rectContains(const SPTRect& r, SPTPoint p) {
    return !rectIsEmpty(r) && p.x >= r.x && p.x < r.maxX() && p.y >= r.y && p.y < r.maxY();
}

bool typingPitchChange() {
    auto workspace = SPTWorkspace::sharedWorkspace();
    return workspace && workspace->typingPitchChangeEnabled();
}

int32_t deviceOrientation() {
    auto workspace = SPTWorkspace::sharedWorkspace();
    return workspace ? workspace->deviceOrientation() : 1;
}

std::optional<std::string> selectedLanguage() {
    auto workspace = SPTWorkspace::sharedWorkspace();
    return workspace ? workspace->selectedLanguage() : std::nullopt;
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string trimmed(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && isBlank(s[b])) ++b;
    while (e > b && isBlank(s[e - 1])) --e;
    return s.substr(b, e - b);
}

std::string replaceAll(std::string s, const std::string& what, const std::string& with) {
    if (what.empty()) return s;
    for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + with.size())) s.replace(at, what.size(), with);
    return s;
}

// The UTF-16 location of the first occurrence of needle in text, or not found.
SPTRange findUTF16(const std::string& text, const std::string& needle) {
    const size_t at = text.find(needle);
    if (at == std::string::npos) return {};
    return {static_cast<uint32_t>(SPTUTF16Length(text.substr(0, at))), static_cast<uint32_t>(SPTUTF16Length(needle))};
}

SPTOutputRange toOutputRange(const std::optional<SPTRange>& r) {
    if (!r || r->isNotFound()) return {};
    return {r->location, r->length};
}

}  // namespace

// ---- read all --------------------------------------------------------------------------------------------

void SPTElementManager::handleReadAll(const EventPtr& event) {
    const SPTElementPtr element = currentElement_;
    if (element && element->doesHaveTraits(ax::kAXTraitStatusBarElement) && shouldAllowSpeakThisGesture()) {
        handleSpeakScreen(event);
        return;
    }
    initialReadAllElement_ = element;
    if (element && element->isReadingContent()) {
        handleReadAllBookContent(element, false);
        return;
    }
    continueReadAllWithElement(currentElement_, nullptr);
}

void SPTElementManager::handleReadFromTop(const EventPtr&) {
    const SPTElementPtr element = currentElement_;
    if (element && element->isReadingContent()) {
        handleReadAllBookContent(element, true);
        return;
    }
    const SPTElementPtr application = element ? element->application() : nullptr;
    SPTElementPtr start = application ? application->firstElementInApplicationForFocus() : nullptr;
    if (element && (element->readingContentCausesPageTurn() || element->includeDuringContentReading())) {
        start = nearestElementWithMatch(&SPTElementManager::isReadingRelated, start);
        if (!start) start = element;
    }
    if (!start) {
        playSound(kWrapBoundarySound);
        return;
    }
    // The browser's first focusable element is often its own chrome; the page is what is wanted.
    if (application && application->isWebBrowserApp() && !start->doesHaveTraits(ax::kAXTraitWebContent)) {
        for (const SPTElementPtr& candidate : start->elementsInDirection(kForward, 10)) {
            if (candidate && candidate->doesHaveTraits(ax::kAXTraitWebContent)) {
                start = candidate;
                break;
            }
        }
    }
    playSound(kElementBorderSound);
    std::weak_ptr<SPTElementManager> weak = weak_from_this();
    start->scrollToElementWithCompletion([weak, start] {
        if (auto self = weak.lock())
            self->queueOnThread([start](SPTElementManager& m) { m.updateCursorFrameForElementIfNeeded(start); });
    });
    setCurrentElementOnThread(start);
    initialReadAllElement_ = start;
    continueReadAllWithElement(start, nullptr);
}

void SPTElementManager::continueReadAllWithElement(const SPTElementPtr& element, bool* didSetCurrent) {
    // Nothing to read: read all does not start (and a later completion has nothing to continue).
    if (!element) return;
    const SPTElementPtr keep = element;
    isReadingAll_ = true;
    SPTOutputRequestPtr request = SPTOutputRequest::createRequest();
    readAllOutputRequest_ = request;
    request->addCompletionDelegate(shared_from_this());

    if (!(keep->doesHaveAllTraits(ax::kAXTraitWebContent | ax::kAXTraitStaticText) &&
          prepareStitchedWebReadAll(keep, *request, didSetCurrent))) {
        prepareElementOutputHeaders(keep, keep, *request);
        addDescription(keep, *request, kDescribeForReadAll);
        setCurrentElementOnThread(keep);
        if (didSetCurrent) *didSetCurrent = true;
    }

    if (SPTTouchContainersEnabled()) {
        const SPTElementPtr current = currentElement_;
        const SPTElementPtr container = keep->touchContainer();
        const SPTElementPtr currentContainer = current ? current->touchContainer() : nullptr;
        const bool differs = !container || !currentContainer || !sameElement(container, currentContainer);
        if (differs && container) {
            addDescription(container, *request, kDescribeTouchContainer);
            if (typingPitchChange()) {
                if (auto last = request->lastAction()) last->setObject(kTypingPitch, SPTOutputVariantPitch);
            }
        }
    }

    // Web content reads on without the pause between requests.
    if (keep->doesHaveTraits(ax::kAXTraitWebContent)) {
        for (const auto& action : request->outputActions()) action->setObject(true, SPTOutputVariantReadAllContinuation);
    }
    sendRequest(request);
    if (sendUserEventOccurred_) sendUserEventOccurred_();
}

bool SPTElementManager::prepareStitchedWebReadAll(const SPTElementPtr& element, SPTOutputRequest& request,
                                                  bool* didSetCurrent) {
    std::string text;
    SPTAttributedString attributed;
    bool haveLinkRanges = false;
    SPTRect unionRect{};
    float links = 0;
    float counted = 0;
    SPTElementPtr last;

    SPTElementPtr x = element;
    for (int step = 0; x && step < kStitchWalkLimit; ++step) {
        if (x->doesHaveTraits(ax::kAXTraitContainedByTable) ||
            !x->doesHaveTraits(ax::kAXTraitStaticText | ax::kAXTraitLink))
            break;
        if (rectIsEmpty(unionRect)) {
            unionRect = x->frame();
        } else {
            if (!doesElementDeserveBoundaryCombination(x, unionRect)) break;
            unionRect = rectUnion(unionRect, x->frame());
        }
        const bool link = x->doesHaveTraits(ax::kAXTraitLink);
        if (link) links += 1;
        const std::string label = x->label().value_or("");
        if (label != kBullet && label != "-") {
            counted += 1;
            if (!label.empty()) {
                text += label + " ";
                attributed.append(label + " ");
            }
        }
        if (link) {
            const char* key = x->linkedElement() ? "element.internal.link.text" : "element.link.text";
            const std::string word = SPTLocalizedString(kSPTLocalizedStringsTable, key, std::string("link")).value_or("link");
            const std::string piece = ", " + word + ", ";
            text += piece;
            attributed.append(piece, SPTAttributes{{kSPTTokenLowPitch, true}});
            haveLinkRanges = true;
        }
        last = x;
        SPTElementPtr next = x->nextElement();
        if (next && sameElement(next, x)) break;
        x = std::move(next);
    }

    // Mostly links (three in four or more): each element is read with its own description. Links
    // labelled only "•" or "-" are not counted, so with nothing else counted the quotient is
    // infinite and they too are read one by one; only with no link either is it no number, the
    // test fails and the run is stitched.
    if (links / counted >= kMostlyLinks) return false;

    if (!text.empty()) {
        const std::optional<std::string> language = last ? last->language() : std::nullopt;
        if (typingPitchChange() && haveLinkRanges) request.addAttributedString(attributed, language);
        else request.addString(text, language);
    }
    if (last) {
        setCurrentElementOnThread(last);
        if (didSetCurrent) *didSetCurrent = true;
        if (auto* display = SPTDisplayManager::displayManager()) display->setCursorFrame(unionRect);
    }
    return request.containsActions();
}

bool SPTElementManager::doesElementDeserveBoundaryCombination(const SPTElementPtr& element, SPTRect rect) const {
    if (!element) return false;
    const SPTRect f = element->frame();
    switch (deviceOrientation()) {
        case 2: return rect.y - f.maxY() < kStitchGap;
        case 3: return rect.x - f.maxX() < kStitchGap;
        case 4: return f.x - rect.maxX() < kStitchGap;
        default: return f.y - rect.maxY() < kStitchGap;
    }
}

void SPTElementManager::handleReadAllNextElement() {
    if (!fetchManager_) return;
    fetchManager_->searchForElementInDirection(kForward, currentElement_, copyMatchBlockAnyElement(), 0);
}

void SPTElementManager::stopReadAll() {
    if (!isReadingAll_) return;
    // The word being spoken is finished, not cut.
    if (auto* out = output()) out->stopSpeakingAtBoundary(1);
    isReadingAll_ = false;
}

// Speaking the screen is a gesture of another device; here it does nothing.
void SPTElementManager::handleSpeakScreen(const EventPtr&) {}

// ---- speech control -----------------------------------------------------------------------------------

void SPTElementManager::handleContinueSpeaking(const EventPtr&) {
    if (auto* out = output()) out->continueSpeaking();
}

void SPTElementManager::handlePauseSpeaking(const EventPtr&) {
    if (auto* out = output()) out->pauseSpeakingAtBoundary(0);
}

void SPTElementManager::handleToggleSpeaking(const EventPtr& event) {
    auto* out = output();
    if (out && out->isSpeaking() && !out->isPaused()) handlePauseSpeaking(event);
    else handleContinueSpeaking(event);
}

void SPTElementManager::handleCancelSpeaking(const EventPtr&) {
    if (auto* out = output()) out->stopSpeakingAtBoundary(0);
}

void SPTElementManager::handleCopySpeechToClipboard(const EventPtr&) {
    const auto previous = SPTOutputRequest::previousRequests();
    if (previous.empty() || !previous.front()) return;
    const SPTOutputRequestPtr& request = previous.front();
    // The record holds no secure requests; this is the second guard against repeating one.
    if (request->isSecure()) return;
    std::string joined;
    for (const auto& action : request->outputActions()) {
        // The braille action repeats the spoken text.
        if (!action || action->component() == SPTOutputComponentBraille) continue;
        const std::string original = action->originalString();
        if (original.empty()) continue;
        if (!joined.empty()) joined += ' ';
        joined += original;
    }
    if (joined.empty()) return;
    const std::optional<std::string> language = selectedLanguage();
    const std::string format =
        SPTLocalizedStringForLocale(kSPTLocalizedStringsTable, "copy.to.pasteboard", std::nullopt, language)
            .value_or("%@");
    SPTOutputString(SPTFillFormat(format, {joined}), 0, language);
}

// ---- book content: reading a page ----------------------------------------------------------------------

bool SPTElementManager::isReadingRelated(const SPTElementPtr& element) {
    return element && (element->readingContentCausesPageTurn() || element->isReadingContent() ||
                       element->includeDuringContentReading());
}

std::optional<std::string> SPTElementManager::languageOfPageText(const SPTElementPtr& element) const {
    if (!element) return std::nullopt;
    const std::optional<std::string> language = element->language();
    auto workspace = SPTWorkspace::sharedWorkspace();
    const std::optional<std::string> system =
        workspace ? std::optional<std::string>(workspace->systemSpokenLanguage()) : std::nullopt;
    if (SPTLanguageCodesMatchIgnoringRegion(system, language)) return std::nullopt;
    return language;
}

void SPTElementManager::handleReadAllBookContent(const SPTElementPtr& element, bool fromTop) {
    if (!element) return;
    isReadingAllBook_ = true;
    element->updatePageContent();
    std::string text = element->pageContent().value_or("");
    if (!element->isReadingContent()) {
        element->updateValue();
        text = element->value().value_or("");
        fromTop = true;
    }
    if (auto* display = SPTDisplayManager::displayManager()) display->setCursorFrameForElement(nullptr);

    uint32_t begin = 0;
    if (!fromTop || bookUpdatedCurrentLine_) {
        if (element->supportsRangeForLineNumber()) {
            begin = element->rangeForLineNumber(bookLineNumber_).location;
        } else {
            std::string line;
            if (bookLineString_) {
                line = *bookLineString_;
            } else if (!lineArray_.empty()) {
                std::vector<SPTElement::TextMarkerEntry> entries;
                for (auto& entry : element->textMarkerArrayOfText(Value::array(lineArray_)))
                    if (!entry.element || !entry.element->doesHaveTraits(ax::kAXTraitImage)) entries.push_back(std::move(entry));
                line = convertTextMarkerArrayToString(entries, false).string();
            }
            begin = rangeOfLineInBookContent(line, text).location;
        }
    }
    const uint64_t length = SPTUTF16Length(text);
    const std::string sub = begin < length ? SPTSubstringUTF16(text, begin, length - begin) : text;

    SPTOutputRequestPtr request = SPTOutputRequest::createRequest();
    bookPageContentOutputRequest_ = request;
    request->addCompletionDelegate(shared_from_this());
    request->addAttributedString(SPTAttributedString(sub), languageOfPageText(element));
    const auto actions = request->outputActions();
    if (!actions.empty()) {
        actions.back()->setObject(true, SPTOutputVariantLongContentValue);
        for (const auto& action : actions) action->setObject(true, SPTOutputVariantLongContent);
        request->setGeneratesBraille(true);
        request->setBrailleType(1);
    }
    sendRequest(request);
    if (sendUserEventOccurred_) sendUserEventOccurred_();
    bookUpdatedCurrentLine_ = false;
}

bool SPTElementManager::handleMoreBookContentElements() {
    const SPTElementPtr current = currentElement_;
    if (!current) return false;
    SPTElementPtr next = nearestElementWithMatch(&SPTElementManager::isReadingRelated, current, true);
    if (!next || sameElement(next, current)) return false;
    std::weak_ptr<SPTElementManager> weak = weak_from_this();
    next->scrollToElementWithCompletion([weak, next] {
        if (auto self = weak.lock()) self->queueOnThread([next](SPTElementManager&) { next->updateFrame(); });
    });
    setCurrentElementOnThread(next);
    handleReadAllBookContent(next, true);
    return true;
}

void SPTElementManager::handleBookPageFlipAndContinue() {
    const SPTElementPtr current = currentElement_;
    if (!current) return;
    // The page-scrolled notification of the turn starts the next page.
    if (!current->scrollNextPage()) current->scrollRightPage();
}

void SPTElementManager::startReadingBookForNewPage() {
    const SPTElementPtr current = currentElement_;
    const SPTElementPtr application = current ? current->application() : nullptr;
    SPTElementPtr first = application ? application->firstElementInApplication() : nullptr;
    if (!first) first = current;
    if (!first) return;
    const SPTElementPtr reading =
        isReadingRelated(first) ? first : nearestElementWithMatch(&SPTElementManager::isReadingRelated, first);
    if (!reading) return;
    // Pages here are read through ordinary read all (no reading-content elements), so both kinds of
    // read all count as running: a page turned by hand is read once and reading stops there.
    const bool wasReading = isReadingAllBook_ || isReadingAll_;
    setCurrentElementOnThread(reading);
    SPTBrailleManager::manager().setBrailleElement(reading);
    handleReadFromTop(nullptr);
    if (!wasReading) {
        isReadingAllBook_ = false;
        isReadingAll_ = false;
        bookPageContentOutputRequest_.reset();
    }
    if (fetchManager_) {
        fetchManager_->forceUpdate();
        fetchManager_->updateCacheWithElement(first);
    }
}

void SPTElementManager::handleCurrentContentReadingLineUpdated(const Value& data) {
    if (!data.isDictionary()) {
        SR_LOG(ax::kSRLogNotifications, 2, "Content reading line update is no dictionary: ignored");
        return;
    }
    if (const Value* line = data.get("lineString")) {
        if (line->isString()) bookLineString_ = line->stringValue();
        else SR_LOG(ax::kSRLogNotifications, 2, "Content reading line string is no string: ignored");
    } else if (const Value* number = data.get("lineNumber")) {
        if (number->isNumber() && std::isfinite(number->asDouble())) {
            const int64_t n = number->asInt64();
            bookLineNumber_ = static_cast<int32_t>(std::clamp<int64_t>(n, std::numeric_limits<int32_t>::min(),
                                                                       std::numeric_limits<int32_t>::max()));
        } else {
            SR_LOG(ax::kSRLogNotifications, 2, "Content reading line number is no number: ignored");
        }
    }
    bookUpdatedCurrentLine_ = true;
}

// ---- book content: lines ---------------------------------------------------------------------------------

SPTRange SPTElementManager::rangeOfLineInBookContent(const std::string& line, const std::string& text) {
    std::string needle = trimmed(replaceAll(line, kBullet, ""));
    if (needle.empty()) return {};
    // Applications give the line slightly differently from the page at its end: shorten and retry.
    const uint64_t cut = SPTUTF16Length(needle) / 10;
    for (int attempt = 0; attempt < kLineShortenTries && !needle.empty(); ++attempt) {
        const SPTRange found = findUTF16(text, needle);
        if (!found.isNotFound()) return found;
        const uint64_t length = SPTUTF16Length(needle);
        if (cut == 0 || cut >= length) break;
        needle = SPTSubstringUTF16(needle, 0, length - cut);
    }
    return {};
}

SPTAttributedString SPTElementManager::convertTextMarkerArrayToString(
    const std::vector<SPTElement::TextMarkerEntry>& items, bool addInContentExtras) {
    SPTAttributedString out;
    bool extrasAdded = false;
    for (const auto& item : items) {
        if (!item.element) {
            out.append(trimmed(item.text));
            continue;
        }
        std::string label = replaceAll(item.element->label().value_or(""), "\n", " ");
        if (item.element->doesHaveTraits(ax::kAXTraitImage)) label = replaceAll(label, "image", "");
        if (!label.empty()) out.append(" " + label + " ");
        if (addInContentExtras) {
            std::string words;
            for (const auto& word : item.element->arrayOfTraitsAsStrings().value_or(std::vector<std::string>{})) {
                if (!words.empty()) words += ' ';
                words += word;
            }
            if (!words.empty()) {
                if (!out.empty()) out.append(" ");
                out.append(words, SPTAttributes{{kSPTTokenLowPitch, true}});
                extrasAdded = true;
            }
        }
    }
    return extrasAdded ? out : SPTAttributedString(out.string());
}

std::optional<SPTAttributedString> SPTElementManager::currentTextLineInBookElement(bool addInContentExtras) {
    if (bookLineString_) return SPTAttributedString(*bookLineString_);
    const SPTElementPtr element = currentElement_;
    if (!element || lineArray_.empty()) return std::nullopt;
    const auto entries = element->textMarkerArrayOfText(Value::array(lineArray_));
    const bool hasElement = std::any_of(entries.begin(), entries.end(), [](const auto& e) { return e.element != nullptr; });
    SPTAttributedString converted = convertTextMarkerArrayToString(entries, addInContentExtras);
    if (hasElement) return converted;
    // Text over more than one line is no line: the markers are stale.
    if (converted.string().find('\n') != std::string::npos) {
        lineArray_.clear();
        return std::nullopt;
    }
    return converted;
}

// ---- book content: movement ------------------------------------------------------------------------------

void SPTElementManager::handleBookContentMovement(const SPTElementPtr& element, int32_t direction, int32_t unit) {
    if (!element) return;
    const bool forward = direction == kForward;
    const std::string content = element->pageContent().value_or("");
    const int64_t length = static_cast<int64_t>(SPTUTF16Length(content));
    auto lineRange = [&](int64_t number, const std::string& text) {
        return element->supportsRangeForLineNumber() ? element->rangeForLineNumber(number)
                                                     : rangeOfLineInBookContent(text, content);
    };

    // Set up on the first line: both the values a reset leaves (cursor -1, line 0x7FFFFFFF) and
    // the opposite pair count as unset.
    if (bookCursorPosition_ == kNotFoundIndex || bookCursorPosition_ == -1 || bookLineNumber_ == -1 ||
        bookLineNumber_ == kNotFoundIndex || bookLineRange_.isNotFound() || bookLineRange_.length == 0) {
        const std::string first = element->stringForLineNumber(0).value_or("");
        if (!first.empty()) {
            bookLineString_ = first;
            bookLineRange_ = lineRange(0, first);
            bookCursorPosition_ = 0;
            bookLineNumber_ = 0;
        }
    }
    const int64_t oldLine = bookLineNumber_;
    const int64_t cursorBefore = bookCursorPosition_;
    int64_t cursor = cursorBefore;
    std::optional<SPTRange> range;

    const int64_t lineStart = bookLineRange_.isNotFound() ? -1 : bookLineRange_.location;
    const int64_t lineEnd = bookLineRange_.isNotFound() ? -1 : lineStart + bookLineRange_.length;
    auto rangeOf = [](int64_t location, int64_t len) -> std::optional<SPTRange> {
        if (location < 0 || len < 0 || location > kNotFoundIndex) return std::nullopt;
        return SPTRange{static_cast<uint32_t>(location), static_cast<uint32_t>(len)};
    };

    if (unit == kUnitCharacter) {
        SPTOutputRange r;
        if (forward && cursor < length) r = description::composedSequenceAt(content, std::max<int64_t>(cursor, 0));
        else if (!forward && cursor >= 1) r = description::composedSequenceAt(content, cursor - 1);
        if (r.location != kSPTOutputNotFound) range = rangeOf(static_cast<int64_t>(r.location), static_cast<int64_t>(r.length));
    } else if (unit == kUnitWord) {
        const SPTRange r = SPTWordFromPosition(content, static_cast<uint32_t>(std::max<int64_t>(cursor, 0)), direction);
        if (!r.isNotFound()) range = r;
    } else if (unit == kUnitLine) {
        if (lineStart >= 0 && lineStart < cursor && cursor < lineEnd) {
            if (forward) {
                range = rangeOf(cursor, lineEnd - cursor);
                cursor = lineEnd;
            } else {
                range = rangeOf(lineStart, cursor - lineStart);
                cursor = lineStart;
            }
        } else if (lineStart >= 0 && !forward && cursor == lineEnd) {
            range = rangeOf(lineStart, cursor - lineStart);
            cursor = lineStart;
        } else if (lineStart >= 0 && forward && cursor == lineStart) {
            range = rangeOf(cursor, lineEnd - cursor);
            cursor = lineEnd;
        } else {
            // The walk to the next non-blank line ends after as many steps as the page can hold
            // lines, however the application answers.
            const int64_t limit = std::min<int64_t>(kLineWalkLimit, length + 1);
            int64_t number = oldLine == kNotFoundIndex ? (forward ? -1 : 0) : oldLine;
            for (int64_t step = 0; step < limit; ++step) {
                number += forward ? 1 : -1;
                if (number < 0) break;
                const std::optional<std::string> text = element->stringForLineNumber(number);
                if (!text || text->empty()) break;
                if (trimmed(*text).empty()) continue;
                const SPTRange found = lineRange(number, *text);
                bookLineRange_ = found;
                bookLineNumber_ = static_cast<int32_t>(number);
                bookLineString_ = *text;
                if (!found.isNotFound()) {
                    cursor = forward ? int64_t{found.location} + found.length : int64_t{found.location};
                    range = found;
                }
                break;
            }
        }
    }

    if ((unit == kUnitCharacter || unit == kUnitWord) && range) {
        cursor = forward ? int64_t{range->location} + range->length : int64_t{range->location};
        if (lineStart >= 0) {
            auto lineText = [&](int64_t number) -> std::optional<std::string> {
                if (auto s = element->stringForLineNumber(number)) return s;
                if (auto line = currentTextLineInBookElement(false)) return line->string();
                return std::nullopt;
            };
            if (cursor < lineStart) {
                if (bookLineNumber_ > 0) {
                    bookLineNumber_ = bookLineNumber_ - 1;
                    bookLineString_ = lineText(bookLineNumber_);
                }
            } else if (cursor > lineEnd && bookLineNumber_ < kNotFoundIndex - 1) {
                bookLineNumber_ = bookLineNumber_ + 1;
                auto text = lineText(bookLineNumber_);
                if (!text || text->empty()) {
                    bookLineNumber_ = bookLineNumber_ - 1;
                    cursor = length;
                } else {
                    bookLineString_ = text;
                }
            }
            if (bookLineNumber_ != oldLine && bookLineString_ && !bookLineString_->empty())
                bookLineRange_ = lineRange(bookLineNumber_, *bookLineString_);
        }
    }
    bookCursorPosition_ = static_cast<int32_t>(std::clamp<int64_t>(cursor, -1, kNotFoundIndex));

    auto* display = SPTDisplayManager::displayManager();
    if (bookLineNumber_ != oldLine) {
        const SPTRect frame = element->convertRectFromContextId(element->frameForLineNumber(bookLineNumber_),
                                                                element->windowContextId());
        {
            std::lock_guard lock(mutex_);
            lineFrame_ = frame;
        }
        if (display) display->setCursorFrame(frame);
    }
    if (cursor != cursorBefore) {
        if (unit == kUnitWord && range && element->supportsFrameForRange()) {
            const SPTRect wordFrame = element->frameForRange(*range);
            if (!rectIsEmpty(wordFrame)) {
                const SPTRect frame = element->convertRectFromContextId(wordFrame, element->windowContextId());
                {
                    std::lock_guard lock(mutex_);
                    lineFrame_ = frame;
                }
                if (display) display->setCursorFrame(frame);
            }
        }
        setSelectedTextRange(SPTRange{static_cast<uint32_t>(bookCursorPosition_ < 0 ? 0 : bookCursorPosition_), 0},
                             element, true);
        elementSelectionRangeBuffer_ = element->selectedTextRange();
    }
    outputTextSegmentForRange(toOutputRange(range), content, element, false);
}

// ---- book content: the finger on a page ------------------------------------------------------------------

void SPTElementManager::echoLineInBookElement(const SPTElementPtr& element, const EventPtr& event) {
    if (!element) return;
    isReadingAllBook_ = false;
    if (lastEventWasIdle_) lineArray_.clear();
    const SPTPoint point = event ? event->touchPoint() : SPTPoint{};
    const int64_t number = element->lineNumberForPoint(point);

    std::optional<SPTAttributedString> lineText;
    std::string plainLine;
    SPTRect frame{};

    auto controlCheck = [&]() -> bool {
        if (bookContentElementInteraction(element, point)) return false;
        frame = element->convertRectFromContextId(frame, element->windowContextId());
        bookSubelement_.reset();
        return true;
    };

    if (number == kNotFoundIndex) {
        // No line numbers: sample the finger's line across the page and ask for the text markers.
        const SPTPoint edgeA = element->elementFrameLocation(3);
        const SPTPoint edgeB = element->elementFrameLocation(4);
        const SPTPoint divider = element->elementFrameLocation(5);
        const int32_t orientation = deviceOrientation();
        const bool vertical = orientation == 3 || orientation == 4;
        // The outer samples sit 3 points inside the edge points, where an application still finds text.
        const float from = vertical ? edgeA.y : edgeA.x;
        const float to = vertical ? edgeB.y : edgeB.x;
        const float inset = from <= to ? 3.0f : -3.0f;
        std::vector<SPTPoint> samples;
        for (float along : {from + inset, from + (to - from) / 3.0f, from + (to - from) * 2.0f / 3.0f, to - inset}) {
            if (vertical) samples.push_back({point.x, along});
            else samples.push_back({along, point.y});
        }
        const std::optional<Value> markers = element->textMarkersForPoints(samples);
        const float pageLow = std::min(from, to);
        const float pageHigh = std::max(from, to);
        const bool dual = vertical && element->showsDualPages();

        bool touched = false;
        size_t index = 0;
        for (const Value& marker : markers ? markers->elements() : std::span<const Value>{}) {
            if (index++ >= kMarkersForPointsLimit) break;
            // A sample without a line start has no band to hold the finger: the next sample may.
            const std::optional<Value> start = element->textLineStartMarker(marker);
            if (!start) continue;
            const std::optional<Value> end = element->textLineEndMarker(*start);
            const Value line = Value::array({*start, end.value_or(Value())});
            const SPTRect lineFrame =
                element->convertRectFromContextId(element->textMarkerFrame(line), element->windowContextId());
            SPTRect band{};
            if (vertical) {
                float low = pageLow, high = pageHigh;
                if (dual) {
                    if (lineFrame.midY() < divider.y) high = divider.y;
                    else low = divider.y;
                }
                band = {lineFrame.x, low, lineFrame.width, high - low};
            } else {
                band = {pageLow, lineFrame.y, pageHigh - pageLow, lineFrame.height};
            }
            if (!rectContains(band, point)) continue;
            touched = true;
            if (end && !lineArray_.empty() && *end == lineArray_.back()) {
                controlCheck();
                return;
            }
            if (!end || *start == *end) {
                echoNoElementForEvent(event);
                return;
            }
            resetElementUnitIndexes();
            lineArray_ = {*start, *end};
            lineText = currentTextLineInBookElement(true);
            if (auto plain = currentTextLineInBookElement(false)) plainLine = plain->string();
            frame = lineText && !lineText->empty() ? element->textMarkerFrame(Value::array(lineArray_)) : SPTRect{};
            break;
        }
        if (!touched) {
            controlCheck();
            return;
        }
    } else {
        if (number == bookLineNumber_ && !shouldSpeakSameLineTouched_) return;
        frame = element->frameForLineNumber(number);
        const std::string text = element->stringForLineNumber(number).value_or("");
        if (text.empty()) {
            echoNoElementForEvent(event);
            return;
        }
        bookLineNumber_ = static_cast<int32_t>(std::clamp<int64_t>(number, std::numeric_limits<int32_t>::min(),
                                                                   std::numeric_limits<int32_t>::max()));
        bookLineString_ = text;
        lineText = SPTAttributedString(text);
        plainLine = text;
        shouldSpeakSameLineTouched_ = false;
    }

    if (!controlCheck()) return;
    if (!lineText || lineText->empty()) return;

    bookLineRange_ = element->supportsRangeForLineNumber()
                         ? element->rangeForLineNumber(bookLineNumber_)
                         : rangeOfLineInBookContent(plainLine, element->pageContent().value_or(""));
    bookCursorPosition_ = bookLineRange_.isNotFound() ? -1 : static_cast<int32_t>(bookLineRange_.location);
    if (bookCursorPosition_ >= 0) {
        setSelectedTextRange(SPTRange{static_cast<uint32_t>(bookCursorPosition_), 0}, element, false);
        elementSelectionRangeBuffer_ = element->selectedTextRange();
    }

    SPTOutputRequestPtr request = SPTOutputRequest::createRequest();
    const std::optional<std::string> status = element->scrollStatus();
    if (status != bookPageScrollString_) {
        if (status) {
            request->addString(*status, element->language());
            if (typingPitchChange()) {
                if (auto last = request->lastAction()) last->setObject(kTypingPitch, SPTOutputVariantPitch);
            }
        }
        bookPageScrollString_ = status;
    }
    const std::optional<std::string> language = languageOfPageText(element);
    if (lineText->runs().empty()) {
        request->addString(SPTReplacePunctuation(lineText->string(), true), language);
    } else {
        // Punctuation is replaced run by run so the attributes stay on their words.
        SPTAttributedString replaced;
        for (const auto& run : lineText->runs())
            replaced.append(SPTReplacePunctuation(SPTSubstringUTF16(lineText->string(), run.range.location, run.range.length), true),
                            run.attributes);
        request->addAttributedString(replaced, language);
    }
    if (auto last = request->lastAction()) last->setObject(true, SPTOutputVariantLongContentValue);
    request->setGeneratesBraille(true);
    request->setBrailleLineRange(SPTOutputRange{bookLineRange_.location, bookLineRange_.length});
    request->setBrailleType(4);
    sendRequest(request);

    {
        std::lock_guard lock(mutex_);
        lineFrame_ = frame;
    }
    if (auto* display = SPTDisplayManager::displayManager())
        display->setCursorFrame(frame, std::nullopt, element->windowContextId(), element, false);
}

bool SPTElementManager::bookContentElementInteraction(const SPTElementPtr& element, SPTPoint point) {
    if (!element) return false;
    const SPTElementPtr system = SPTElement::systemWideElement();
    const SPTPoint hosted = system ? system->convertPointToContextId(point, element->windowContextId()) : point;
    const SPTElementPtr control = SPTElement::initWithPosition(hosted, element);
    if (!control || !control->doesHaveTraits(ax::kAXTraitButton | ax::kAXTraitTextEntry | ax::kAXTraitLink)) return false;
    if (!sameElement(control, bookSubelement_)) {
        echoDifferentElement(control, nullptr);
        bookSubelement_ = control;
    }
    return true;
}

}  // namespace spokeltouch
