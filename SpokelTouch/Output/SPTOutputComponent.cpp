/*
 * Carries actions from a request runner to a component's worker thread and carries the notices
 * back. performAction packs the action, its runner and the request's language into an event and
 * posts it to handleEvent; that event, or a copy of it, later becomes the notice that goes to the
 * owner through its perform. The language choice also lives here and may rewrite the action's
 * text, so a component settles the language before it reads the string.
 */
#include "SpokelTouch/Output/SPTOutputComponent.h"

#include "SpokelTouch/Core/SPTHelpers.h"
#include "SpokelTouch/Output/SPTOutputManager.h"
#include "SpokelTouch/Output/SPTOutputRequest.h"
#include "SpokelTouch/Output/SPTOutputRequestRunner.h"
#include "SpokelTouch/Output/SPTOutputWorkspaceAccess.h"
#include "kestros/accessibility/SRThread.h"

namespace spokeltouch {

using kestros::accessibility::SRWorkerThread;

// A posted perform call holds a reference to the component, so the last reference may be dropped,
// and this run, on the worker thread itself.
SPTOutputComponent::~SPTOutputComponent() {
    if (ownThread_) ownThread_->invalidate();
}

// The lock makes two first callers share one thread. It cannot be made in the base constructor,
// where a subclass's componentThreadName is not yet reached.
std::shared_ptr<SRWorkerThread> SPTOutputComponent::componentThread() {
    std::lock_guard lock(threadLock_);
    if (!ownThread_) {
        ownThread_ = SRWorkerThread::create(componentThreadName());
        ownThread_->setPriority(kestros::accessibility::kSRWorkerThreadPriority);
    }
    return ownThread_;
}

bool SPTOutputComponent::postToComponentThread(std::function<void()> call, uint32_t cancelMask, double waitSeconds) {
    auto thread = componentThread();
    if (!thread) return false;
    return thread->performAfter(waitSeconds, cancelMask, std::move(call));
}

void SPTOutputComponent::performAction(const SPTOutputActionPtr& action, const std::shared_ptr<SPTOutputRequestRunner>& owner) {
    if (!action) return;
    preprocessAction(action);
    // Set before the post, so the ID is already current when the handler starts; the action itself
    // may still be waiting in the thread's queue.
    setCurrentOutputActionID(action->outputActionID());
    SPTOutputEvent event(SPTOutputEventPerformAction);
    event.set(SPTOutputEventKeyObject, action);
    event.set(SPTOutputEventKeyOwner, owner);
    if (auto request = action->outputRequest()) {
        if (auto language = request->language()) event.set(SPTOutputEventKeyLanguage, *language);
    }
    // The component may go away before its thread runs the call; the call keeps it alive.
    auto self = shared_from_this();
    postToComponentThread([self, event] { self->handleEvent(event); }, 0);
}

void SPTOutputComponent::setCurrentOutputActionID(uint64_t actionID) { currentOutputActionID_ = actionID; }

void SPTOutputComponent::preprocessAction(const SPTOutputActionPtr&) {}

void SPTOutputComponent::handleEvent(const SPTOutputEvent&) {}

// Works on its own copy of the container, so the caller can reuse its event for the next range.
// Key 14, which held the action, holds the range in the notice.
void SPTOutputComponent::notifyRangeWillOutput(SPTOutputRange range, SPTOutputEvent container) {
    auto owner = container.owner();
    if (!owner) return;
    container.set(SPTOutputEventKeyObject, range);
    container.set(SPTOutputEventKeyNotification, int64_t{SPTOutputNotificationRangeWillOutput});
    container.setType(SPTOutputEventNotification);
    owner->perform([owner, container] { owner->handleEvent(container); });
}

void SPTOutputComponent::notifyActionComplete(SPTOutputEvent completion) {
    auto owner = completion.owner();
    if (!owner) return;
    // Key 14 takes over the action from key 11. If key 11 is absent, get answers an empty value
    // and set then removes key 14.
    completion.set(SPTOutputEventKeyObject, completion.get(SPTOutputEventKeyAction));
    completion.set(SPTOutputEventKeyNotification, int64_t{SPTOutputNotificationActionComplete});
    completion.setType(SPTOutputEventNotification);
    owner->perform([owner, completion] { owner->handleEvent(completion); });
}

// Order of choice: override, selected language, target language, the action's language variant,
// then the empty string. An override "en_GB" is tried as "en-GB". One that is present but empty
// still counts as forced and skips the selected language.
std::string SPTOutputComponent::determineLanguageForAction(const SPTOutputActionPtr& action,
                                                           const std::optional<std::string>& overrideLanguage,
                                                           const std::optional<std::string>& targetLanguage) {
    std::optional<std::string> forced = overrideLanguage;
    if (forced) {
        for (char& c : *forced)
            if (c == '_') c = '-';
    }
    if (!forced) {
        if (auto selected = output_detail::workspaceSelectedLanguage()) {
            // The selected language is returned at once, without a look at the text; a code with
            // no canonical form falls through to the later choices.
            std::string canonical = SPTLanguageDialect::canonicalLanguageCode(*selected);
            if (!canonical.empty()) return canonical;
        }
    }
    std::string language;
    if (forced) language = *forced;
    else if (targetLanguage) language = *targetLanguage;
    else if (action) language = action->stringForVariant(SPTOutputVariantLanguage).value_or(std::string());
    SPTLanguageDialectPtr map;
    if (auto* manager = SPTOutputManager::outputManagerIfExists()) map = manager->currentLanguageMap();
    SPTLanguageMap speakable;
    if (map) speakable = [map](char32_t c) { return map->canSpeakCharacter(static_cast<uint32_t>(c)); };
    // A working copy that SPTLanguageForText may edit through the pointer; the action is written
    // back only if it changed.
    std::string text = action ? action->string() : std::string();
    std::string before = text;
    std::string answer = SPTLanguageForText(language, text, forced.has_value(), action ? &text : nullptr,
                                            map ? &speakable : nullptr);
    if (action && text != before) action->setString(text);
    return answer;
}

std::string SPTOutputComponent::determineLanguageForEvent(const SPTOutputEvent& event) {
    auto action = event.action();
    if (!action) return determineLanguageForAction(nullptr, std::nullopt, std::nullopt);
    return determineLanguageForAction(action, action->stringForVariant(SPTOutputVariantOverrideLanguage),
                                      action->stringForVariant(SPTOutputVariantLanguage));
}

bool SPTOutputComponent::stringIsInSupportedCharacters(const std::string&) { return true; }

void SPTOutputComponent::setVolume(float) {}
void SPTOutputComponent::setRate(float) {}
void SPTOutputComponent::stopSpeakingAtBoundary(int32_t, bool) {}
void SPTOutputComponent::pauseSpeakingAtBoundary(int32_t) {}
void SPTOutputComponent::continueSpeaking() {}
std::string SPTOutputComponent::pauseStringForType(int32_t, const std::optional<std::string>&) { return {}; }
bool SPTOutputComponent::isPaused() const { return false; }
bool SPTOutputComponent::isSpeaking() const { return false; }
void SPTOutputComponent::setUseCompactVoice(bool) {}
void SPTOutputComponent::updateAudioSessionProperties(bool) {}
void SPTOutputComponent::playSoundFast(const SPTOutputActionPtr&, std::function<void()>) {}

}  // namespace spokeltouch
