/*
 * Builds an output request as an ordered list of actions and hands it to the output manager. Text
 * from the string entry points is sanitized, split by language when none is given, and inserted as
 * actions that point back to the request; braille is then gathered from the speech already there.
 * Sending records a request that is not secure and offers it to the enqueued block, after which
 * the blocked count, an empty list or disabled output can still stop it. Each request guards its
 * actions with its own lock, while the record, the count and the handlers are shared by the
 * process.
 */
#include "SpokelTouch/Output/SPTOutputRequest.h"

#include <cstdio>
#include <deque>
#include <sstream>

#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "SpokelTouch/Output/SPTOutputEvent.h"
#include "SpokelTouch/Output/SPTOutputManager.h"
#include "SpokelTouch/Output/SPTOutputWorkspaceAccess.h"
#include "kestros/time/Clock.h"

namespace spokeltouch {

namespace {

constexpr size_t kPreviousRequestsLimit = 10;
constexpr int32_t kLongStringLimit = 1000;

// The process-wide request state. The blocked count and the enqueued block are read and written by
// every sending thread, so the count is atomic and the block is swapped under a lock.
struct ProcessState {
    std::mutex previousRequestsLock;
    std::deque<SPTOutputRequestPtr> previousRequests;  // oldest first
    std::atomic<int32_t> blockedRequestCount{0};
    // Guards the enqueued block and the attachment handler alike. Both are held through shared_ptr
    // so that a caller can take its own reference under the lock and run the function after
    // letting go.
    std::mutex blockLock;
    std::shared_ptr<const SPTOutputRequest::RequestEnqueuedBlock> requestEnqueuedBlock;
    // When set, the record keeps a copy of a sent request, so actions added to the original later
    // do not show in it.
    std::atomic<bool> copyLastOutput{false};
    std::shared_ptr<const SPTOutputRequest::AttachmentHandler> attachmentHandler;
};

ProcessState& processState() {
    static ProcessState* state = new ProcessState();  // lives for the process, used from any thread
    return *state;
}

bool isWhitespaceOrNewline(UChar32 c) {
    if (c >= 0x09 && c <= 0x0D) return true;
    if (c == 0x85) return true;
    int8_t type = u_charType(c);
    return type == U_SPACE_SEPARATOR || type == U_LINE_SEPARATOR || type == U_PARAGRAPH_SEPARATOR;
}

std::string toUTF8(const icu::UnicodeString& s) {
    std::string out;
    s.toUTF8String(out);
    return out;
}

}  // namespace

std::string SPTSanitizeOutputText(const std::string& text) {
    if (text.find('\x1B') == std::string::npos && text.find("[[") == std::string::npos) return text;
    std::string out;
    out.reserve(text.size());
    // Works on bytes: escape and bracket are ASCII and never occur inside a multi-byte UTF-8
    // character. An escape between two brackets is skipped before the bracket test, so the
    // brackets still count as neighbours and only one is kept.
    for (char c : text) {
        if (c == '\x1B') continue;
        // Dropping one bracket of each pair can join the rest into a new pair ("[[[" -> "[["), so
        // the check is made against what has been kept.
        if (c == '[' && !out.empty() && out.back() == '[') continue;
        out.push_back(c);
    }
    return out;
}

SPTOutputRequest::SPTOutputRequest() = default;

SPTOutputRequest::~SPTOutputRequest() {
    // An action can outlive the request when someone else holds it, so its link back is cleared
    // here.
    for (const auto& action : outputActions_) action->setOutputRequest(nullptr);
}

// Requests have to be owned by a shared_ptr: send() calls shared_from_this, which throws without
// an owner, and insertAction takes the link back from the same ownership.
SPTOutputRequestPtr SPTOutputRequest::createRequest() { return std::make_shared<SPTOutputRequest>(); }

void SPTOutputRequest::sendRequestWithString(const std::optional<std::string>& string, bool shouldQueue) {
    auto request = createRequest();
    if (shouldQueue) request->setDoesNotInterrupt(true);
    request->addString(string);
    request->send();
}

std::vector<SPTOutputRequestPtr> SPTOutputRequest::previousRequests() {
    auto& state = processState();
    std::lock_guard lock(state.previousRequestsLock);
    // The list is stored oldest first and read backwards, so callers get the newest request at the
    // front.
    return {state.previousRequests.rbegin(), state.previousRequests.rend()};
}

void SPTOutputRequest::clearPreviousRequests() {
    auto& state = processState();
    std::lock_guard lock(state.previousRequestsLock);
    state.previousRequests.clear();
}

// Calls add up: after two of them, the next two sends are swallowed.
void SPTOutputRequest::blockNextRequest() { processState().blockedRequestCount.fetch_add(1); }

void SPTOutputRequest::resetBlockedRequestCount() { processState().blockedRequestCount.store(0); }

int32_t SPTOutputRequest::blockedRequestCount() { return processState().blockedRequestCount.load(); }

void SPTOutputRequest::setRequestEnqueuedBlock(RequestEnqueuedBlock block) {
    auto& state = processState();
    std::lock_guard lock(state.blockLock);
    state.requestEnqueuedBlock = block ? std::make_shared<const RequestEnqueuedBlock>(std::move(block)) : nullptr;
}

bool SPTOutputRequest::setCopyLastOutputRequestEnabled(bool enabled) {
    return processState().copyLastOutput.exchange(enabled);
}

void SPTOutputRequest::setAttachmentHandler(AttachmentHandler handler) {
    auto& state = processState();
    std::lock_guard lock(state.blockLock);
    state.attachmentHandler = handler ? std::make_shared<const AttachmentHandler>(std::move(handler)) : nullptr;
}

void SPTOutputRequest::handleAttachmentInRequest(const std::any& attachment) {
    std::shared_ptr<const AttachmentHandler> handler;
    {
        auto& state = processState();
        std::lock_guard lock(state.blockLock);
        // The reference taken here keeps the handler alive if another thread replaces it during
        // the call. The handler runs without the lock, so it may itself set a new handler.
        handler = state.attachmentHandler;
    }
    if (handler) (*handler)(*this, attachment);
}

// ---- adding actions -------------------------------------------------------------------------

void SPTOutputRequest::insertAction(const SPTOutputActionPtr& action, uint64_t index) {
    action->setOutputRequest(weak_from_this().lock());
    std::lock_guard lock(lock_);
    // An index at or past the end appends instead of failing, which is what appendAction relies on
    // with kSPTOutputNotFound.
    if (index < outputActions_.size()) {
        outputActions_.insert(outputActions_.begin() + static_cast<std::ptrdiff_t>(index), action);
    } else {
        outputActions_.push_back(action);
    }
}

void SPTOutputRequest::appendAction(const SPTOutputActionPtr& action) { insertAction(action, kSPTOutputNotFound); }

void SPTOutputRequest::addString(const std::optional<std::string>& string) {
    addString(string, false, std::nullopt, kSPTOutputNotFound);
}

void SPTOutputRequest::addString(const std::optional<std::string>& string, const std::optional<std::string>& language) {
    addString(string, false, language, kSPTOutputNotFound);
}

void SPTOutputRequest::addString(const std::optional<std::string>& string, bool breakWords,
                                 const std::optional<std::string>& language, uint64_t atIndex) {
    // No string adds nothing, while an empty string still adds an action.
    if (!string) return;
    addStringUnsanitized(SPTSanitizeOutputText(*string), breakWords, language, atIndex);
}

void SPTOutputRequest::addStringUnsanitized(const std::string& string, bool breakWords,
                                            const std::optional<std::string>& language, uint64_t atIndex) {
    // A given language, even an empty one, turns splitting off. That lets each segment come back
    // through this function with its own code, or an empty one, and end after one level of
    // recursion.
    if (!language) {
        auto segments = stringShouldSeparateDueToLanguage(string, std::nullopt, keyboardLanguageHint());
        if (segments) {
            uint64_t index = atIndex;
            for (const auto& segment : *segments) {
                uint64_t before = numberOfActions();
                addStringUnsanitized(segment.text, breakWords, segment.language.value_or(std::string()), index);
                // One segment can become several actions, so the index moves by the number really
                // added: starting at 2 with a display and a speech action per segment, the second
                // segment goes in at 4.
                index += numberOfActions() - before;
            }
            return;
        }
    }

    // The display gets the text undivided, in an action of its own; only the speech text below is
    // broken into pieces.
    if (sendsToDisplay_) {
        auto display = SPTOutputAction::initWithTextDisplay(string);
        display->setObject(int64_t{textDisplayDirection_.load()}, SPTOutputVariantTextDisplayDirection);
        insertAction(display, atIndex);
    }

    icu::UnicodeString text = icu::UnicodeString::fromUTF8(string);
    if (breakWords && text.length() > kLongStringLimit) {
        icu::UnicodeString rest = text;
        auto appendPiece = [&](const icu::UnicodeString& piece, bool withLanguage) {
            auto action = SPTOutputAction::initWithString(toUTF8(piece));
            action->setWasDivided(true);
            if (language && withLanguage) action->setObject(*language, SPTOutputVariantLanguage);
            appendAction(action);
        };
        while (rest.length() > kLongStringLimit) {
            int32_t found = -1;
            // Looks backwards from the limit for the last white space, so a piece is as long as
            // possible without cutting a word. With 1500 units and the nearest blank at 990, the
            // piece has 990 units, the blank is dropped and 509 remain, which ends the loop.
            for (int32_t p = kLongStringLimit; p >= 0; --p) {
                if (isWhitespaceOrNewline(rest.charAt(p))) {
                    found = p;
                    break;
                }
            }
            if (found >= 0) {
                appendPiece(icu::UnicodeString(rest, 0, found), true);
                rest = icu::UnicodeString(rest, found + 1);
            } else {
                // No white space up to the limit: the rest goes out as one long action instead of
                // being cut inside a word, and emptying it ends the loop.
                appendPiece(rest, true);
                rest.remove();
            }
        }
        if (rest.length() > 0) appendPiece(rest, language && !language->empty());
        return;
    }

    auto action = SPTOutputAction::initWithString(string);
    if (language) action->setObject(*language, SPTOutputVariantLanguage);
    insertAction(action, atIndex);
}

void SPTOutputRequest::addAttributedString(const std::optional<std::string>& string,
                                           const std::optional<std::string>& language) {
    addString(string, language);
}

void SPTOutputRequest::addSound(const std::string& soundPath) { appendAction(SPTOutputAction::initWithSoundPath(soundPath)); }

void SPTOutputRequest::addPause(double seconds) {
    // A pause is an action with empty text that carries its length as a variant, so it adds
    // nothing to the text setGeneratesBraille gathers.
    auto action = SPTOutputAction::initWithString(std::string());
    action->setObject(seconds, SPTOutputVariantPauseDuration);
    appendAction(action);
}

void SPTOutputRequest::addNotificationEvent(uint32_t variant, std::any object) {
    if (!object.has_value()) return;
    // The variant goes on the action added last, so this call has to follow the text it belongs
    // to; with no action in the list nothing happens.
    if (auto last = lastAction()) last->setObject(std::move(object), static_cast<int32_t>(variant));
}

// ---- inspecting and editing -----------------------------------------------------------------

std::vector<SPTOutputActionPtr> SPTOutputRequest::outputActions() const {
    // The list is copied but the actions are shared, so callers loop without holding lock_ while
    // their changes still reach the request.
    std::lock_guard lock(lock_);
    return outputActions_;
}

uint64_t SPTOutputRequest::numberOfActions() const {
    std::lock_guard lock(lock_);
    return outputActions_.size();
}

SPTOutputActionPtr SPTOutputRequest::lastAction() const {
    std::lock_guard lock(lock_);
    return outputActions_.empty() ? nullptr : outputActions_.back();
}

std::string SPTOutputRequest::actionStringAtIndex(int64_t index) const {
    std::lock_guard lock(lock_);
    if (index < 0 || static_cast<uint64_t>(index) >= outputActions_.size()) return {};
    return outputActions_[static_cast<size_t>(index)]->string();
}

bool SPTOutputRequest::containsActions() const { return numberOfActions() > 0; }

uint64_t SPTOutputRequest::numberOfActionsWithString(const std::string& string) const {
    std::lock_guard lock(lock_);
    uint64_t count = 0;
    for (const auto& action : outputActions_) count += action->string() == string ? 1 : 0;
    return count;
}

void SPTOutputRequest::removeLastActionWithString(const std::string& string) {
    std::lock_guard lock(lock_);
    for (auto it = outputActions_.rbegin(); it != outputActions_.rend(); ++it) {
        if ((*it)->string() == string) {
            (*it)->setOutputRequest(nullptr);
            // A reverse iterator refers to the element before its base, so stepping on by one
            // gives the forward iterator of the match: for the last of three actions it yields
            // begin() + 2.
            outputActions_.erase(std::next(it).base());
            return;
        }
    }
}

void SPTOutputRequest::removeActions() {
    std::lock_guard lock(lock_);
    for (const auto& action : outputActions_) action->setOutputRequest(nullptr);
    outputActions_.clear();
}

// ---- flags and properties -------------------------------------------------------------------

void SPTOutputRequest::setCannotBeInterrupted(bool v) {
    cannotBeInterrupted_ = v;
    for (const auto& action : outputActions()) action->setObject(true, SPTOutputVariantCannotBeInterrupted);
}

void SPTOutputRequest::setSendsToDisplay(bool v, int32_t fromDirection) {
    // Read when text is added, so it affects only strings added after this call.
    sendsToDisplay_ = v;
    textDisplayDirection_ = fromDirection;
}

std::vector<std::any> SPTOutputRequest::elementHeadersForOutput() const {
    std::lock_guard lock(lock_);
    return elementHeadersForOutput_;
}
void SPTOutputRequest::setElementHeadersForOutput(std::vector<std::any> headers) {
    std::lock_guard lock(lock_);
    elementHeadersForOutput_ = std::move(headers);
}
std::function<void()> SPTOutputRequest::completionBlock() const {
    // Hands out a copy, so the caller can run the block after lock_ is released and the block may
    // call back into the request.
    std::lock_guard lock(lock_);
    return completionBlock_;
}
void SPTOutputRequest::setCompletionBlock(std::function<void()> block) {
    std::lock_guard lock(lock_);
    completionBlock_ = std::move(block);
}
std::function<void()> SPTOutputRequest::startBlock() const {
    std::lock_guard lock(lock_);
    return startBlock_;
}
void SPTOutputRequest::setStartBlock(std::function<void()> block) {
    std::lock_guard lock(lock_);
    startBlock_ = std::move(block);
}
std::optional<std::string> SPTOutputRequest::keyboardLanguageHint() const {
    std::lock_guard lock(lock_);
    return keyboardLanguageHint_;
}
void SPTOutputRequest::setKeyboardLanguageHint(const std::optional<std::string>& hint) {
    // Read while text is split by language, so it has to be set before the strings it should
    // influence.
    std::lock_guard lock(lock_);
    keyboardLanguageHint_ = hint;
}
std::optional<std::string> SPTOutputRequest::language() const {
    std::lock_guard lock(lock_);
    return language_;
}
void SPTOutputRequest::setLanguage(const std::optional<std::string>& language) {
    std::lock_guard lock(lock_);
    language_ = language;
}
std::shared_ptr<SPTOutputRequestCompletionProtocol> SPTOutputRequest::completionDelegate() const {
    std::lock_guard lock(lock_);
    // The delegate is held weakly: the request does not keep it alive, and null comes back once it
    // is gone.
    return completionDelegate_.lock();
}
void SPTOutputRequest::addCompletionDelegate(const std::shared_ptr<SPTOutputRequestCompletionProtocol>& delegate) {
    std::lock_guard lock(lock_);
    completionDelegate_ = delegate;
}

// ---- braille --------------------------------------------------------------------------------

void SPTOutputRequest::setGeneratesBraille(bool generates) {
    if (!generates) return;
    auto actions = outputActions();
    if (actions.empty()) return;
    std::string text;
    for (const auto& action : actions) {
        // Only speech is gathered, so an earlier braille action is not read back. Speech actions
        // "Hello" and "there" give "Hello there ", with a space after each part.
        if (action->component() != SPTOutputComponentSpeech) continue;
        std::string s = action->string();
        if (s.empty()) continue;
        text += s;
        text += ' ';
    }
    auto braille = SPTOutputAction::initWithString(text);
    braille->setSynchronization(SPTOutputSyncDispatchAtStart);
    braille->setComponent(SPTOutputComponentBraille);
    appendAction(braille);
}

bool SPTOutputRequest::generatesBraille() const {
    for (const auto& action : outputActions())
        if (action->component() == SPTOutputComponentBraille) return true;
    return false;
}

// Writes to the braille actions that exist now, so it has to follow setGeneratesBraille; the line
// range and timeout setters work the same way.
void SPTOutputRequest::setBrailleType(int32_t type) {
    for (const auto& action : outputActions())
        if (action->component() == SPTOutputComponentBraille) action->setObject(int64_t{type}, SPTOutputVariantBrailleType);
}

void SPTOutputRequest::setBrailleLineRange(SPTOutputRange range) {
    for (const auto& action : outputActions())
        if (action->component() == SPTOutputComponentBraille) action->setObject(range, SPTOutputVariantBrailleLineRange);
}

void SPTOutputRequest::setBrailleAlertTimeout(double seconds) {
    for (const auto& action : outputActions())
        if (action->component() == SPTOutputComponentBraille) action->setObject(seconds, SPTOutputVariantBrailleAlertTimeout);
}

// Looks at the last action only, which is where setGeneratesBraille puts the braille; with no
// action or no such variant the answer is 0.
int32_t SPTOutputRequest::brailleType() const {
    auto last = lastAction();
    if (!last) return 0;
    return static_cast<int32_t>(last->numberForVariant(SPTOutputVariantBrailleType).value_or(0));
}

std::optional<double> SPTOutputRequest::brailleAlertTimeout() const {
    auto last = lastAction();
    if (!last) return std::nullopt;
    return last->numberForVariant(SPTOutputVariantBrailleAlertTimeout);
}

// ---- comparing, describing, copying ---------------------------------------------------------

bool SPTOutputRequest::hasSameOutputAs(const SPTOutputRequest& other) const {
    // The lists are copied one after the other, so the two request locks are never held together
    // and two threads comparing in opposite directions cannot block each other.
    auto mine = outputActions();
    auto theirs = other.outputActions();
    if (mine.size() != theirs.size()) return false;
    for (const auto& action : mine) {
        bool found = false;
        for (const auto& candidate : theirs) {
            if (action->hasSameOutputAs(*candidate)) {
                found = true;
                break;
            }
        }
        if (!found) return false;
    }
    return true;
}

std::string SPTOutputRequest::description() const {
    char head[64];
    std::snprintf(head, sizeof head, "[%p] OutputRequest:\n", static_cast<const void*>(this));
    std::string out = head;
    for (const auto& action : outputActions()) {
        out += "Action: ";
        // A sound action carries a path, not a string.
        if (action->component() == SPTOutputComponentSound && action->string().empty()) {
            out += "__NO_STRING__";
        } else {
            out += "'" + action->string() + "'";
        }
        out += "\n";
    }
    std::vector<std::string> flags;
    if (cannotBeInterrupted_) flags.emplace_back("Cannot be interrupted");
    if (doesNotInterrupt_) flags.emplace_back("Does not interrupt");
    if (interruptsEverything_) flags.emplace_back("Interrupts everything");
    if (!flags.empty()) {
        for (size_t i = 0; i < flags.size(); ++i) out += (i ? ", " : "") + flags[i];
        out += "\n";
    }
    return out;
}

SPTOutputRequestPtr SPTOutputRequest::copy() const {
    auto other = createRequest();
    // Each action is copied as well, so the two requests do not share action objects. The
    // interrupt flags, blocks, delegate and keyboard hint are not carried over.
    for (const auto& action : outputActions()) other->appendAction(action->copy());
    other->setLanguage(language());
    other->setElementHeadersForOutput(elementHeadersForOutput());
    other->setSecure(isSecure());
    return other;
}

// ---- sending ----------------------------------------------------------------------------------

void SPTOutputRequest::send() {
    auto self = shared_from_this();
    sendTimestamp_ = kestros::time::absoluteTime();
    auto& state = processState();

    // What is spoken while a secure field is focused must not be readable afterwards through the
    // record (inspection clients, copy speech) nor through the enqueued block.
    if (!isSecure()) {
        {
            std::lock_guard lock(state.previousRequestsLock);
            // copy() takes this request's lock_ while the list lock is held, so the order is list
            // lock first; code taking them the other way round could deadlock.
            state.previousRequests.push_back(state.copyLastOutput ? copy() : self);
            while (state.previousRequests.size() > kPreviousRequestsLimit) state.previousRequests.pop_front();
        }
        std::shared_ptr<const RequestEnqueuedBlock> block;
        {
            std::lock_guard lock(state.blockLock);
            block = state.requestEnqueuedBlock;
        }
        // Runs outside the lock and before the blocked count is checked, so the block also sees
        // requests that are then swallowed or have no actions.
        if (block) (*block)(self);
    }

    // Lower the count only when it is positive, as one step, so two senders never both take the
    // last block.
    int32_t blocked = state.blockedRequestCount.load();
    // A failed exchange reloads blocked, and the loop tests it again. With a count of 1 and two
    // senders, one swaps it to 0 and returns; the other then reads 0 and goes on to send.
    while (blocked > 0) {
        if (state.blockedRequestCount.compare_exchange_weak(blocked, blocked - 1)) return;
    }

    // Checked after the count, so an empty request also uses up one block.
    if (!containsActions() || output_detail::workspaceOutputDisabled()) return;

    SPTOutputEvent event(SPTOutputEventProcessRequest);
    event.set(SPTOutputEventKeyObject, self);
    SPTOutputManager::outputManager().handleEvent(event);

    // Comes after handleEvent, so the manager has been given the last request before it is told to
    // shut down.
    if (lastSystemRequest()) SPTOutputManager::outputManager().shutdown();
}

SPTOutputRequestPtr SPTOutputString(const std::optional<std::string>& string, uint32_t flags,
                                    const std::optional<std::string>& language) {
    // Null means there was no string. A returned request may still have been stopped in send(),
    // which reports nothing back.
    if (!string) return nullptr;
    auto request = SPTOutputRequest::createRequest();
    if (flags & kSPTOutputStringCannotBeInterrupted) request->setCannotBeInterrupted(true);
    if (flags & kSPTOutputStringDoesNotInterrupt) request->setDoesNotInterrupt(true);
    request->addString(string, language);
    // Has to come after the text, since braille is gathered from the speech actions already
    // present.
    request->setGeneratesBraille(true);
    request->send();
    return request;
}

}  // namespace spokeltouch
