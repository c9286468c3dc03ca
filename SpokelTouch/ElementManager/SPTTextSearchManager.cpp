/*
 * Holds the text of a search being typed on a keyboard, its caret, and a list of earlier search
 * texts kept in the preferences. Key-down events enter at handleTextSearchEvent, which passes them
 * on to typing, caret movement, history or deletion. Those handlers change the shared buffer and
 * indexes under the mutex, note what is to be heard, and play or speak it after the lock is
 * released. Ending a session puts the text at the front of the history and schedules the write to
 * the preferences. Caret positions count UTF-16 units.
 */
#include "SpokelTouch/ElementManager/SPTTextSearchManager.h"

#include <unicode/uchar.h>

#include "kestros/accessibility/SRDelayedCalls.h"
#include "kestros/accessibility/SRLog.h"
#include "kestros/base/Strings.h"
#include "kestros/plist/Value.h"

#include "SpokelTouch/Core/SPTWorkspace.h"
#include "SpokelTouch/ElementManager/SPTElementManagerBase.h"
#include "SpokelTouch/Input/SPTEvent.h"
#include "SpokelTouch/Input/SPTKeyInfo.h"
#include "SpokelTouch/Output/SPTConfiguration.h"
#include "SpokelTouch/Output/SPTOutputAction.h"
#include "SpokelTouch/Output/SPTOutputManager.h"
#include "SpokelTouch/Output/SPTOutputRequest.h"

namespace spokeltouch {

namespace ax = kestros::accessibility;
using kestros::plist::Value;

namespace {

constexpr const char* kBoundarySound = "Sounds/WrapBoundary.aiff";
// Typed text and deleted text get different pitches, so they can be told apart by ear; both apply
// only while the workspace has typing pitch changes enabled.
constexpr double kTypingPitch = 1.5;
constexpr double kDeletionPitch = 0.75;
constexpr double kHistorySaveDelay = 0.5;

void playBoundary() { SPTOutputManager::outputManager().playSoundFast(kBoundarySound); }

// Characters that end a word for the typing echo: white space and punctuation.
bool isWordBreak(char16_t c) { return u_isUWhiteSpace(c) || u_ispunct(c); }

bool isBlank(char16_t c) { return u_isUWhiteSpace(c); }

std::string utf8(const std::u16string& s) { return kestros::strings::fromUtf16(s); }

std::shared_ptr<SPTWorkspace> workspace() { return SPTWorkspace::sharedWorkspace(); }

}  // namespace

SPTTextSearchManager& SPTTextSearchManager::sharedManager() {
    static SPTTextSearchManager* manager = new SPTTextSearchManager();  // lives as long as the process
    return *manager;
}

SPTTextSearchManager::SPTTextSearchManager() { load(); }

// The state is emptied before the preference is read, so a missing or unusable value leaves an
// empty history.
void SPTTextSearchManager::load() {
    std::lock_guard lock(mutex_);
    history_.clear();
    buffer_.clear();
    bufferIndex_ = 0;
    historyIndex_ = 0;
    // Only a list of strings is taken; anything else (another writer, a damaged file) is no history.
    auto stored = SPTConfiguration::rootConfiguration().preferenceForKey(std::string(kSPTSearchBufferHistoryKey));
    if (!stored || !stored->isArray()) return;
    for (const Value& entry : stored->elements()) {
        if (!entry.isString()) {
            SR_LOG(ax::kSRLogElements, 1, "Search history entry of the wrong type dropped");
            continue;
        }
        history_.push_back(entry.stringValue());
    }
}

void SPTTextSearchManager::resetForTests() {
    // Cancelled first, so that a save still waiting from before does not write the old history
    // after the reload.
    ax::SRMainThreadCalls::cancelAll(&sharedManager());
    sharedManager().load();
}

void SPTTextSearchManager::beginNewTextSearchSession() {
    std::lock_guard lock(mutex_);
    buffer_.clear();
    bufferIndex_ = 0;
}

void SPTTextSearchManager::endTextSearchSession() {
    {
        std::lock_guard lock(mutex_);
        // Newest first. The buffer itself is not cleared here, so currentSearchValue still returns
        // the text until a new session begins.
        history_.insert(history_.begin(), utf8(buffer_));
    }
    // Capturing this is sound because the shared manager is never destroyed.
    ax::SRMainThreadCalls::performAfter(this, kHistorySaveDelay, [this] { syncSearchBufferHistory(); });
}

std::string SPTTextSearchManager::currentSearchValue() const {
    std::lock_guard lock(mutex_);
    return utf8(buffer_);
}

std::vector<std::string> SPTTextSearchManager::history() const {
    std::lock_guard lock(mutex_);
    return history_;
}

int32_t SPTTextSearchManager::bufferIndex() const {
    std::lock_guard lock(mutex_);
    return bufferIndex_;
}

int32_t SPTTextSearchManager::historyIndex() const {
    std::lock_guard lock(mutex_);
    return historyIndex_;
}

void SPTTextSearchManager::syncSearchBufferHistory() {
    std::vector<Value> entries;
    {
        std::lock_guard lock(mutex_);
        // Cuts from the back, which drops the oldest texts, and shortens the list in memory as
        // well as the saved one.
        if (history_.size() > kSPTSearchBufferHistoryLimit) history_.resize(kSPTSearchBufferHistoryLimit);
        for (const auto& text : history_) entries.emplace_back(text);
    }
    // Written from the copy made above, so the mutex is not held while the preference is set.
    SPTConfiguration::rootConfiguration().setPreference(Value::array(std::move(entries)),
                                                        std::string(kSPTSearchBufferHistoryKey));
}

void SPTTextSearchManager::handleTextSearchEvent(const std::shared_ptr<SPTEvent>& event) {
    if (!event) return;
    auto key = event->keyInfo();
    // Acting on key-down alone keeps the release of a key from repeating its effect. The handlers
    // below use keyInfo() unchecked and rely on the null test here.
    if (!key || !key->keyDown()) return;
    switch (key->keyCode()) {
        case kSPTTextSearchKeyDeleteForward:
        case kSPTTextSearchKeyDeleteBackward:
            handleDelete(event);
            break;
        case kSPTTextSearchKeyRightArrow:
        case kSPTTextSearchKeyLeftArrow:
        case kSPTTextSearchKeyDownArrow:
        case kSPTTextSearchKeyUpArrow:
            handleArrowKey(event);
            break;
        default:
            handleLetter(event);
            break;
    }
}

void SPTTextSearchManager::handleArrowKey(const std::shared_ptr<SPTEvent>& event) {
    const uint32_t code = event->keyInfo()->keyCode();
    if (code == kSPTTextSearchKeyRightArrow || code == kSPTTextSearchKeyLeftArrow)
        handleRightLeftMovement(event);
    else
        handleUpDownMovement(event);
}

// Adds the typed characters at the caret and speaks them according to the typing feedback: 0
// speaks characters, 1 finished words, 2 both, and other values neither. Without a workspace it is
// 0.
void SPTTextSearchManager::handleLetter(const std::shared_ptr<SPTEvent>& event) {
    const std::u16string typed = kestros::strings::toUtf16(event->keyInfo()->characters());
    // Keys that produce no characters end here, leaving the text alone.
    if (typed.empty()) return;
    auto ws = workspace();
    const int32_t feedback = ws ? ws->hwTypingFeedback() : 0;
    const bool pitch = ws && ws->typingPitchChangeEnabled();
    std::optional<std::u16string> word;
    {
        std::lock_guard lock(mutex_);
        if (bufferIndex_ >= static_cast<int32_t>(buffer_.size())) {
            buffer_ += typed;
            bufferIndex_ = static_cast<int32_t>(buffer_.size());
        } else {
            buffer_.insert(static_cast<size_t>(std::max(bufferIndex_, 0)), typed);
            bufferIndex_ += 1;
        }
        // A word is finished by a break character; the size test keeps a break typed into an empty
        // buffer from counting as one.
        if ((feedback == 1 || feedback == 2) && isWordBreak(typed.front()) && buffer_.size() > 1) {
            // The last unit is left out so that the search below finds an earlier break and not
            // the one just typed at the end.
            const std::u16string before = buffer_.substr(0, buffer_.size() - 1);
            size_t from = std::u16string::npos;
            for (size_t i = before.size(); i-- > 0;) {
                if (isWordBreak(before[i])) {
                    from = i;
                    break;
                }
            }
            std::u16string candidate;
            if (from != std::u16string::npos) {
                // Runs from the earlier break to the end: after "ab cd " the candidate is " cd ".
                candidate = buffer_.substr(from);
            } else {
                // With no earlier break the word starts at the beginning and the new break is left
                // off: "hello " has the caret at 6, so 5 units give "hello".
                const int32_t length = std::max(bufferIndex_ - 1, 0);
                candidate = buffer_.substr(0, static_cast<size_t>(length));
            }
            // A second space in a row gives a candidate of white space alone, which is not spoken.
            bool blank = true;
            for (char16_t c : candidate)
                if (!isBlank(c)) blank = false;
            if (!blank) word = std::move(candidate);
        }
    }
    auto request = SPTOutputRequest::createRequest();
    if (feedback == 0 || feedback == 2) {
        request->addString(utf8(typed));
        // Set before the word is added, while the last action is still the one for the typed
        // characters, so the word keeps its normal pitch.
        if (pitch)
            if (auto action = request->lastAction()) action->setObject(kTypingPitch, SPTOutputVariantPitch);
    }
    if (word) request->addString(utf8(*word));
    // With feedback 1 the request stays empty until a word is finished, and nothing is sent.
    if (request->containsActions()) sendThroughGate(request);
}

void SPTTextSearchManager::handleRightLeftMovement(const std::shared_ptr<SPTEvent>& event) {
    auto key = event->keyInfo();
    const bool left = key->keyCode() == kSPTTextSearchKeyLeftArrow;
    const bool command = key->isCommandKeyPressed();
    std::u16string spoken;
    bool boundary = false;
    {
        std::lock_guard lock(mutex_);
        const int32_t length = static_cast<int32_t>(buffer_.size());
        // With command the caret goes to the start or the end. If it is already there, the
        // position is put out of range on purpose (-1 or length + 1), so that the test below
        // answers with the boundary sound.
        int32_t position;
        if (left)
            position = command ? (bufferIndex_ == 0 ? -1 : 0) : bufferIndex_ - 1;
        else
            position = command ? (bufferIndex_ == length ? length + 1 : length) : bufferIndex_ + 1;
        if (position < 0 || position > length) {
            boundary = true;
        } else {
            // The text passed over is spoken, whichever way the caret went: in "hello" from 2,
            // left speaks "e" and command-left "he".
            const int32_t from = std::min(position, bufferIndex_);
            const int32_t to = std::max(position, bufferIndex_);
            spoken = buffer_.substr(static_cast<size_t>(from), static_cast<size_t>(to - from));
            bufferIndex_ = position;
        }
    }
    if (boundary) {
        playBoundary();
        return;
    }
    if (!spoken.empty()) SPTOutputString(utf8(spoken));
}

void SPTTextSearchManager::handleUpDownMovement(const std::shared_ptr<SPTEvent>& event) {
    const bool up = event->keyInfo()->keyCode() == kSPTTextSearchKeyUpArrow;
    std::optional<std::string> entry;
    bool boundary = false;
    {
        std::lock_guard lock(mutex_);
        // Up goes to older entries, down to newer ones. With 3 entries and the index at 2, another
        // up gives 3, which sounds the boundary and leaves index and buffer as they were.
        const int32_t index = historyIndex_ + (up ? 1 : -1);
        if (index < 0) {
            // Moving down past the newest entry empties the search text; historyIndex_ stays at 0.
            buffer_.clear();
            bufferIndex_ = 0;
            boundary = true;
        } else if (index >= static_cast<int32_t>(history_.size())) {
            boundary = true;
        } else {
            entry = history_[static_cast<size_t>(index)];
            // The entry replaces the whole buffer, with the caret at its end ready for more
            // typing.
            buffer_ = kestros::strings::toUtf16(*entry);
            bufferIndex_ = static_cast<int32_t>(buffer_.size());
            historyIndex_ = index;
        }
    }
    if (boundary) {
        playBoundary();
        return;
    }
    SPTOutputString(entry);
}

void SPTTextSearchManager::handleDelete(const std::shared_ptr<SPTEvent>& event) {
    auto key = event->keyInfo();
    const bool backward = key->keyCode() == kSPTTextSearchKeyDeleteBackward;
    const bool command = key->isCommandKeyPressed();
    std::u16string deleted;
    {
        std::lock_guard lock(mutex_);
        const int32_t length = static_cast<int32_t>(buffer_.size());
        const int32_t index = std::clamp(bufferIndex_, 0, length);
        // Nothing lies on that side of the caret; the empty string leads to the boundary sound
        // below.
        if ((backward && index == 0) || (!backward && index == length)) {
            deleted.clear();
        } else {
            // Without command one unit goes: in "abc" with the caret at 2, backward removes "b"
            // and leaves the caret at 1, forward removes "c" and leaves it at 2.
            const int32_t start = backward ? index - 1 : index;
            const int32_t end = command ? length : start + 1;
            // Copied before the erase, since the removed text is spoken afterwards.
            deleted = buffer_.substr(static_cast<size_t>(start), static_cast<size_t>(end - start));
            buffer_.erase(static_cast<size_t>(start), static_cast<size_t>(end - start));
            bufferIndex_ = start;
        }
    }
    if (deleted.empty()) {
        playBoundary();
        return;
    }
    auto request = SPTOutputRequest::createRequest();
    request->addString(utf8(deleted));
    auto ws = workspace();
    if (ws && ws->typingPitchChangeEnabled())
        if (auto action = request->lastAction()) action->setObject(kDeletionPitch, SPTOutputVariantPitch);
    sendThroughGate(request);
}

// Held weakly, so this process-long object does not keep the element manager alive.
void SPTTextSearchManager::setOutputGate(std::weak_ptr<SPTElementManagerBase> gate) {
    std::lock_guard lock(mutex_);
    outputGate_ = std::move(gate);
}

void SPTTextSearchManager::sendThroughGate(const std::shared_ptr<SPTOutputRequest>& request) {
    std::shared_ptr<SPTElementManagerBase> gate;
    {
        std::lock_guard lock(mutex_);
        // The strong reference keeps the gate alive through the call below, which is made with the
        // mutex released. A gate that is gone counts as none, and the request is then sent
        // directly.
        gate = outputGate_.lock();
    }
    if (gate) gate->sendRequest(request);
    else request->send();
}

}  // namespace spokeltouch
