/*
 * Turns speech actions into synthesizer utterances and steers them while they run. Callers post
 * perform, stop, pause and continue events to one speech thread, where handleEvent dispatches
 * them; handlePerformAction prepares the text, volume and rate and starts an utterance with the
 * event attached as its record. The synthesizer's callbacks find the action and owner again
 * through that record, report ranges and captions directly, and send the finish back to the speech
 * thread, where didFinishSpeaking completes the action and resets the state. currentRequest_
 * decides which finish may touch the shared pause, volume cap and audio session. Actions that are
 * skipped or have nothing to say take the same finish path with an empty request, so that waiting
 * requests go on.
 */
#include "SpokelTouch/Output/SPTOutputSpeechComponent.h"

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <cmath>

#include "SpokelTouch/Core/SPTDisplayManager.h"
#include "SpokelTouch/Core/SPTHelpers.h"
#include "SpokelTouch/Core/SPTWorkspace.h"
#include "SpokelTouch/Output/SPTOutputManager.h"
#include "SpokelTouch/Output/SPTOutputRequest.h"
#include "kestros/accessibility/AXEventServer.h"
#include "kestros/accessibility/AXConstants.h"
#include "kestros/accessibility/AXSettings.h"
#include "kestros/accessibility/AXUIElement.h"
#include "kestros/accessibility/SRLog.h"
#include "kestros/accessibility/SRThread.h"
#include "kestros/audio/AudioSession.h"
#include "kestros/time/Clock.h"

namespace spokeltouch {

using kestros::accessibility::AXSettings;
using kestros::accessibility::kSRLogSpeech;
using kestros::accessibility::SRWorkerThread;
using kestros::audio::TTSBoundary;
using kestros::audio::TTSRequest;
using kestros::audio::TTSRequestPtr;
using kestros::audio::TTSSynthesizer;

namespace {

// Marks "no utterance to time" in lastTimeSpeechStarted_. The range callback tests for it by exact
// equality, which works because this same constant is what gets stored.
constexpr double kNever = -3061152000.0;
// The largest float serves as "no rate given", since a stored rate is a plain number with no room
// for an absent state.
constexpr float kRateNotSet = 3.4028235e38f;
constexpr double kRateEpsilon = 1.1920929e-07;
constexpr const char* kSelectedLanguageChanged = "SPTSelectedLanguageChangedNotification";

// The float sentinel widens to double exactly, so its difference is 0 and the answer is false; a
// rate such as 0.5 differs by about 3.4e38 and counts as set.
bool rateIsSet(double rate) { return std::fabs(rate - static_cast<double>(kRateNotSet)) >= kRateEpsilon; }

// 1 means the end of the word; everything else, including the 0 that callers substitute for a
// missing boundary, stops at once.
TTSBoundary boundaryFor(int64_t boundary) { return boundary == 1 ? TTSBoundary::Word : TTSBoundary::Immediate; }

// Normalizes to NFC, so that "e" followed by U+0301 becomes the single character U+00E9. If ICU
// reports a failure the text comes back unchanged, and speech goes on with it.
std::string precomposed(const std::string& text) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status) || !nfc) return text;
    icu::UnicodeString out = nfc->normalize(icu::UnicodeString::fromUTF8(text), status);
    if (U_FAILURE(status)) return text;
    std::string result;
    out.toUTF8String(result);
    return result;
}

// The utterance record attached to a synthesizer request: the perform event that asked for it.
std::shared_ptr<SPTOutputEvent> recordOf(const TTSRequestPtr& request) {
    if (!request) return nullptr;
    // The cast is unchecked, so a request's attachment must be an SPTOutputEvent; both the real
    // and the empty requests made here attach one. After didFinishSpeaking has cleared it, this
    // returns null.
    return std::static_pointer_cast<SPTOutputEvent>(request->attachment());
}

}  // namespace

// The workspace and display manager are looked up on each call instead of being captured, so the
// component may be created before they exist. Without a workspace the queries answer false and the
// setter does nothing.
SPTOutputSpeechComponent::Environment SPTOutputSpeechComponent::defaultEnvironment() {
    Environment e;
    e.speechMuted = [] {
        auto ws = SPTWorkspace::sharedWorkspace();
        return ws && ws->speechMuted();
    };
    e.spokelIsIdle = [] {
        auto ws = SPTWorkspace::sharedWorkspace();
        return ws && ws->spokelIsIdle();
    };
    e.useCompactVoice = [] {
        auto ws = SPTWorkspace::sharedWorkspace();
        return ws && ws->useCompactVoice();
    };
    e.inUnitTestMode = [] {
        auto ws = SPTWorkspace::sharedWorkspace();
        return ws && ws->inUnitTestMode();
    };
    e.audioDestinationIsExternal = [] {
        auto ws = SPTWorkspace::sharedWorkspace();
        return ws && ws->audioDestinationIsExternal();
    };
    e.setAudioDestinationIsExternal = [](bool external) {
        if (auto ws = SPTWorkspace::sharedWorkspace()) ws->setAudioDestinationIsExternal(external);
    };
    // The voice assistant does not run on this device: never active.
    e.assistantActive = [] { return false; };
    e.sendUserEvent = [] { kestros::accessibility::AXEventServer::shared().wake(); };
    e.captionPanelEnabled = [] { return AXSettings::shared().captionPanelEnabled(); };
    e.setCaption = [](const std::string& text, SPTOutputRange range, const std::string& language) {
        if (auto* display = SPTDisplayManager::displayManager())
            display->setSpokelCaptionText(text, range.location, range.length, language);
    };
    return e;
}

// Construction takes two steps because init calls shared_from_this, which works only once a
// shared_ptr owns the object; the constructor is too early for that.
std::shared_ptr<SPTOutputSpeechComponent> SPTOutputSpeechComponent::create(Environment environment) {
    std::shared_ptr<SPTOutputSpeechComponent> component(new SPTOutputSpeechComponent(std::move(environment)));
    component->init();
    return component;
}

SPTOutputComponentPtr SPTMakeOutputSpeechComponent() { return SPTOutputSpeechComponent::create(); }

SPTOutputSpeechComponent::SPTOutputSpeechComponent(Environment environment)
    : lastTimeSpeechStarted_(kNever), env_(std::move(environment)) {
    // Made here rather than on the speech thread so that the caller-thread settings (compact voice,
    // hearing aid) always have a synthesizer to act on; the rest of its set-up runs on the thread.
    synthesizer_ = TTSSynthesizer::create();
    auto services = SPTSpeechTextProcessing::defaultServices();
    // The text services get a weak reference, so they do not extend the synthesizer's life. The
    // language argument is ignored: the answer is the voice the synthesizer currently resolves to,
    // or an empty string once it is gone.
    std::weak_ptr<TTSSynthesizer> weakSynthesizer = synthesizer_;
    services.resolvedVoice = [weakSynthesizer](const std::optional<std::string>&) {
        auto synth = weakSynthesizer.lock();
        return synth ? synth->resolvedVoiceIdentifier() : std::string();
    };
    text_ = std::make_unique<SPTSpeechTextProcessing>(std::move(services));
}

// Observers and listeners are registered under this pointer as their key, so they have to be
// removed before the object goes. A callback that still arrives fails to lock its weak pointer and
// does nothing.
SPTOutputSpeechComponent::~SPTOutputSpeechComponent() {
    kestros::notify::NotificationCenter::defaultCenter().removeObservers(this);
    AXSettings::shared().removeListeners(this);
    if (speechThread_) speechThread_->invalidate();
}

void SPTOutputSpeechComponent::init() {
    speechThread_ = SRWorkerThread::create(kSPTSpeechThreadName);
    std::weak_ptr<SPTOutputSpeechComponent> weak =
        std::static_pointer_cast<SPTOutputSpeechComponent>(shared_from_this());
    speechThread_->setPriority(kestros::accessibility::kSRWorkerThreadPriority);
    // The rest of the synthesizer's set-up is queued first on the new thread, ahead of any perform
    // event, so the delegate is in place before the first utterance starts.
    speechThread_->perform([weak] {
        if (auto self = weak.lock()) self->initializeSynthesizer();
    });
    text_->loadBundleTables();
    text_->initializePunctuationData();
    spokenLanguage_ = TTSSynthesizer::defaultOutputLanguage();
    setUseCompactVoice(env_.useCompactVoice && env_.useCompactVoice());
    lastTimeSpeechStarted_ = kNever;
    // Observations are owned by the component: the destructor removes them all at once.
    kestros::notify::NotificationCenter::defaultCenter().addObserver(
        kSelectedLanguageChanged, nullptr,
        [weak](const kestros::notify::Notification&) {
            // The notification may arrive on another thread, so the table change is moved to the
            // speech thread. The weak pointer is locked a second time there because the component
            // may have gone in between.
            if (auto self = weak.lock())
                self->performOnSpeechThread([weak] {
                    if (auto s = weak.lock()) s->text_->selectedLanguageChanged();
                });
        },
        this);
    // Brings the language-dependent text state up to date once by hand, since the observer above
    // reacts only to later changes.
    text_->selectedLanguageChanged();
    SR_LOG(kSRLogSpeech, 3, "available voices: {}", [] {
        std::string list;
        for (const auto& v : TTSSynthesizer::availableVoices()) list += (list.empty() ? "" : ", ") + v.identifier;
        return list;
    }());
}

void SPTOutputSpeechComponent::initializeSynthesizer() {
    auto self = std::static_pointer_cast<SPTOutputSpeechComponent>(shared_from_this());
    std::weak_ptr<SPTOutputSpeechComponent> weak = self;
    // The delegate is handed over as a weak pointer: the component owns the synthesizer, and a
    // strong one back would keep both alive.
    synthesizer()->setDelegate(std::weak_ptr<kestros::audio::TTSSynthesizerDelegate>(self));
    // Applies the current setting first; the listener registered below covers changes made
    // afterwards.
    setShouldOutputToHearingAid(AXSettings::shared().hearingAidOutputEnabled());
    auto& center = kestros::notify::NotificationCenter::defaultCenter();
    // When the system's media services are lost or restart, the audio session loses its
    // configuration, so both notifications run the full session set-up again.
    for (const char* name : {kestros::audio::AVAudioSessionMediaServicesWereLostNotification,
                             kestros::audio::AVAudioSessionMediaServicesWereResetNotification}) {
        center.addObserver(
            name, nullptr,
            [weak](const kestros::notify::Notification&) {
                if (auto s = weak.lock()) s->updateAudioSessionProperties();
            },
            this);
    }
    updateAudioSessionProperties();
    (void)kestros::audio::AVAudioSession::sharedInstance().setActive(false);
    AXSettings::shared().registerListener(kestros::accessibility::AXSetting::HearingAidOutputEnabled, this, [weak] {
        if (auto s = weak.lock()) s->setShouldOutputToHearingAid(AXSettings::shared().hearingAidOutputEnabled());
    });
    AXSettings::shared().registerListener(kestros::accessibility::AXSetting::AudioDuckingEnabled, this, [weak] {
        if (auto s = weak.lock()) s->updateAudioSessionProperties();
    });
}

std::shared_ptr<SRWorkerThread> SPTOutputSpeechComponent::componentThread() { return speechThread_; }

// Returns false without running the call when there is no speech thread yet; otherwise the result
// is that of the thread's perform.
bool SPTOutputSpeechComponent::performOnSpeechThread(std::function<void()> call, uint32_t cancelMask) {
    if (!speechThread_) return false;
    return speechThread_->perform(std::move(call), speechCancelMask(cancelMask));
}

// The "everything" mask loses bits 20 and 22 (0xFFFFFFFF becomes 0xFFAFFFFF), which spares the
// volume and rate changes. Any other mask, 0 included, passes through as it is.
uint32_t SPTOutputSpeechComponent::speechCancelMask(uint32_t cancelMask) {
    return cancelMask == 0xFFFFFFFFu ? 0xFFAFFFFFu : cancelMask;
}

bool SPTOutputSpeechComponent::postToComponentThread(std::function<void()> call, uint32_t cancelMask, double waitSeconds) {
    // The base's path (performAction among its callers) keeps volume and rate changes too.
    return SPTOutputComponent::postToComponentThread(std::move(call), speechCancelMask(cancelMask), waitSeconds);
}

// Hands out a shared pointer copied under the lock, so the caller can go on using the synthesizer
// after the lock is released.
kestros::audio::TTSSynthesizerPtr SPTOutputSpeechComponent::synthesizer() const {
    std::lock_guard lock(synthesizerLock_);
    return synthesizer_;
}

// The range callback writes this text on the synthesizer's queue, hence the lock and the copy. It
// keeps the last caption after an utterance has ended.
std::string SPTOutputSpeechComponent::stringToCaptionPanel() const {
    std::lock_guard lock(captionLock_);
    return stringToCaptionPanel_;
}

// ---- volume, rate, voice --------------------------------------------------------------------

void SPTOutputSpeechComponent::setVolume(float volume) {
    std::weak_ptr<SPTOutputSpeechComponent> weak = std::static_pointer_cast<SPTOutputSpeechComponent>(shared_from_this());
    performOnSpeechThread([weak, volume] {
        if (auto s = weak.lock()) s->setVolumeOnThread(volume);
    }, kSPTSpeechMaskVolume);
}

void SPTOutputSpeechComponent::setVolumeOnThread(float volume) {
    // The wanted volume is remembered even while the cap is on. If 0.4 is set during a capped
    // utterance, the synthesizer stays at the cap and uncapVolume applies 0.4 afterwards.
    rawVolume_ = volume;
    if (!isVolumeCapped_) synthesizer()->setVolume(volume);
}

// Reports what the synthesizer uses now: the capped value during a capped utterance, and the old
// value until a posted setVolume has run.
float SPTOutputSpeechComponent::volume() const { return synthesizer()->volume(); }

void SPTOutputSpeechComponent::setRate(float rate) {
    std::weak_ptr<SPTOutputSpeechComponent> weak = std::static_pointer_cast<SPTOutputSpeechComponent>(shared_from_this());
    // Running on the speech thread keeps this apart from handlePerformAction, which sets an
    // action's own rate and restores the earlier one within a single call; a change in between
    // would be overwritten by that restore.
    performOnSpeechThread([weak, rate] {
        auto s = weak.lock();
        if (!s) return;
        auto synth = s->synthesizer();
        if (synth->rate() != rate) synth->setRate(rate);
    }, kSPTSpeechMaskRate);
}

float SPTOutputSpeechComponent::rate() const { return synthesizer()->rate(); }

void SPTOutputSpeechComponent::setVoice(const std::string& voiceIdentifier) {
    std::weak_ptr<SPTOutputSpeechComponent> weak = std::static_pointer_cast<SPTOutputSpeechComponent>(shared_from_this());
    performOnSpeechThread([weak, voiceIdentifier] {
        if (auto s = weak.lock()) s->synthesizer()->setVoiceIdentifier(voiceIdentifier);
    }, 0);
}

void SPTOutputSpeechComponent::setUseCompactVoice(bool compact) {
    synthesizer()->setFootprint(compact ? kestros::audio::TTSVoiceFootprint::Compact : kestros::audio::TTSVoiceFootprint::Default);
}

void SPTOutputSpeechComponent::setShouldOutputToHearingAid(bool on) {
    // The flag follows the setting, so that switching it off takes the hearing aid off again.
    auto synth = synthesizer();
    // The current flags are read first so that only the hearing aid bit changes and the other
    // queue flags survive.
    const uint32_t flags = synth->audioQueueFlags();
    synth->setAudioQueueFlags(on ? (flags | kestros::audio::kTTSAudioQueueFlagHearingAid)
                                 : (flags & ~kestros::audio::kTTSAudioQueueFlagHearingAid));
}

// ---- speech control -------------------------------------------------------------------------

void SPTOutputSpeechComponent::pauseSpeakingAtBoundary(int32_t boundary) {
    SPTOutputEvent event(SPTOutputEventPauseSpeaking);
    event.set(SPTOutputEventKeyAction, int64_t{boundary});
    auto self = std::static_pointer_cast<SPTOutputSpeechComponent>(shared_from_this());
    // The call travels as an event so that it takes the same path as a perform and keeps its order
    // on the speech thread. Unlike the setters, it holds the component strongly until the event
    // has been handled.
    performOnSpeechThread([self, event] { self->handleEvent(event); }, kSPTSpeechMaskSpeechControl);
}

void SPTOutputSpeechComponent::continueSpeaking() {
    SPTOutputEvent event(SPTOutputEventContinueSpeaking);
    auto self = std::static_pointer_cast<SPTOutputSpeechComponent>(shared_from_this());
    performOnSpeechThread([self, event] { self->handleEvent(event); }, kSPTSpeechMaskSpeechControl);
}

void SPTOutputSpeechComponent::stopSpeakingAtBoundary(int32_t boundary, bool allRequests) {
    // A cheap test on the caller's thread that avoids posting when nothing is spoken.
    // hasCurrentRequest_ mirrors currentRequest_ so that the pointer itself stays with the speech
    // thread; handleStopSpeaking repeats the test there.
    if (!isSpeaking_ && !hasCurrentRequest_) return;
    SPTOutputEvent event(SPTOutputEventStopSpeaking);
    event.set(SPTOutputEventKeyAction, int64_t{boundary});
    event.set(SPTOutputEventKeyAllRequests, allRequests);
    auto self = std::static_pointer_cast<SPTOutputSpeechComponent>(shared_from_this());
    performOnSpeechThread([self, event] { self->handleEvent(event); }, kSPTSpeechMaskSpeechControl);
}

void SPTOutputSpeechComponent::handleEvent(const SPTOutputEvent& event) {
    switch (event.type()) {
        case SPTOutputEventPerformAction: handlePerformAction(event); break;
        case SPTOutputEventStopSpeaking: handleStopSpeaking(event); break;
        case SPTOutputEventPauseSpeaking: handlePauseSpeaking(event); break;
        case SPTOutputEventContinueSpeaking: handleContinueSpeaking(); break;
        default: break;
    }
}

void SPTOutputSpeechComponent::handleStopSpeaking(const SPTOutputEvent& event) {
    auto record = recordOf(currentRequest_);
    SPTOutputActionPtr action = record ? record->action() : nullptr;
    const bool nothing = !isSpeaking_ && !currentRequest_;
    // An action marked as not interruptible survives an ordinary stop, but a stop for all requests
    // ends it too.
    const bool protectedAction = action && action->boolForVariant(SPTOutputVariantCannotBeInterrupted) &&
                                 !event.boolean(SPTOutputEventKeyAllRequests);
    if (nothing || protectedAction) {
        SR_LOG(kSRLogSpeech, 3, "told to stop, but not stopping because last action was not stoppable: {}",
               action ? action->description() : std::string("(none)"));
        return;
    }
    // didFinishSpeaking reads this flag when the stopped utterance reports its end and then
    // completes the action with Continue set to false. The next action that is actually performed
    // clears it.
    userStopped_ = true;
    isPaused_ = false;
    // Ranges still arriving after the stop then see "never" and do not send another keep-awake
    // event.
    lastTimeSpeechStarted_ = kNever;
    synthesizer()->stopSpeakingAtBoundary(boundaryFor(event.integer(SPTOutputEventKeyAction).value_or(0)));
}

void SPTOutputSpeechComponent::handlePauseSpeaking(const SPTOutputEvent& event) {
    // Without speech there is nothing to pause, and setting isPaused_ would make a later continue
    // enable the audio session for no utterance.
    if (!isSpeaking_) return;
    isPaused_ = true;
    synthesizer()->pauseSpeakingAtBoundary(boundaryFor(event.integer(SPTOutputEventKeyAction).value_or(0)));
    if (auto* manager = SPTOutputManager::outputManagerIfExists()) manager->disableAudioSession(std::string(kSPTSpeechAudioSessionKey));
}

void SPTOutputSpeechComponent::handleContinueSpeaking() {
    // The pause gave up the audio session, so it has to be enabled again before the synthesizer
    // resumes. Without a pause the session is left alone, though the synthesizer is still told to
    // continue.
    if (isPaused_) {
        if (auto* manager = SPTOutputManager::outputManagerIfExists())
            manager->enableAudioSession(std::string(kSPTSpeechAudioSessionKey));
    }
    (void)synthesizer()->continueSpeaking();
    isPaused_ = false;
}

// ---- preparing and performing ---------------------------------------------------------------

void SPTOutputSpeechComponent::preprocessAction(const SPTOutputActionPtr& action) {
    // The steps build on one another: a fresh value replaces the string before the language is
    // determined and before the string's length picks the treatment, and the rate depends on the
    // language found.
    if (!action) return;
    const bool mmss = action->boolForVariant(SPTOutputVariantDurationMinuteSecond);
    const bool hm = action->boolForVariant(SPTOutputVariantDurationHourMinute);
    const bool secure = action->boolForVariant(SPTOutputVariantSecure);
    const bool math = action->boolForVariant(SPTOutputVariantMathEquation);
    // When the value variant is present it wins, even if it is false: a false LongContentValue
    // beside a true LongContent gives false, and a one-character text may then be spoken
    // literally.
    const bool longContent = action->hasVariant(SPTOutputVariantLongContentValue)
                                 ? action->boolForVariant(SPTOutputVariantLongContentValue)
                                 : action->boolForVariant(SPTOutputVariantLongContent);
    // A value element (an unlabelled image) speaks its value as it is now: a fresh proxy, so an
    // earlier cached read does not answer for it.
    {
        // The any is kept in a named variable because the pointer from any_cast points into it. A
        // missing variant or one of another type gives a null pointer, not an exception.
        const std::any held = action->objectForVariant(SPTOutputVariantValueElement);
        const auto* element = std::any_cast<kestros::accessibility::AXUIElementPtr>(&held);
        if (element && *element) {
            auto fresh = kestros::accessibility::AXUIElement::create((*element)->axElement());
            const auto value = fresh->stringForAttribute(kestros::accessibility::kAXValueAttribute);
            // A missing or empty value leaves the action's existing string in place.
            if (value && !value->empty()) action->setString(*value);
        }
    }

    SPTOutputEvent probe;
    probe.set(SPTOutputEventKeyObject, action);
    std::optional<std::string> L;
    const std::string determined = determineLanguageForEvent(probe);
    if (!determined.empty()) L = determined;
    if (L) {
        if (auto* manager = SPTOutputManager::outputManagerIfExists()) {
            const float rate = manager->speechRateForLanguage(L);
            // Without a rate for this language the variant is not touched, so a rate the action
            // already carries still holds. handlePerformAction applies whichever is there.
            if (rateIsSet(rate)) action->setObject(static_cast<double>(rate), SPTOutputVariantRate);
        }
    }
    // An undetermined language is stored as an empty string, which handlePerformAction turns back
    // into "no language".
    action->setObject(L.value_or(std::string()), SPTOutputVariantSpokenLanguage);

    const std::string text = action->string();
    // Counted in UTF-16 units, not bytes: U+00E9 is two bytes in UTF-8 but one unit here, while a
    // character above U+FFFF is two units and does not count as single.
    const bool oneUnit = icu::UnicodeString::fromUTF8(text).length() == 1;
    // A single character is spoken literally unless a flag gives it another meaning: "5" marked as
    // a minute-second duration goes on to the later branches. The literal flag and an alternate
    // interpretation force this branch at any length, and they also win over phonetic text.
    if ((oneUnit && !mmss && !hm && !secure && !math && !longContent) || action->boolForVariant(SPTOutputVariantLiteralText) ||
        action->hasVariant(SPTOutputVariantAlternateInterpretation)) {
        text_->speakAsLiteralText(action, L);
    } else if (action->boolForVariant(SPTOutputVariantPhoneticText)) {
        // Phonetic text is spoken as written.
    } else if (action->hasVariant(SPTOutputVariantLiteralRanges)) {
        std::any ranges = action->objectForVariant(SPTOutputVariantLiteralRanges);
        // If the variant does not hold an index set, the text is spoken normally instead of being
        // dropped.
        if (const auto* set = std::any_cast<SPTOutputIndexSet>(&ranges)) text_->speakAsMixOfLiteralAndNormalText(action, *set, L);
        else text_->speakAsNormalText(action, L);
    } else {
        text_->speakAsNormalText(action, L);
    }
}

bool SPTOutputSpeechComponent::stringIsInSupportedCharacters(const std::string& string) {
    SPTLanguageDialectPtr map;
    if (auto* manager = SPTOutputManager::outputManagerIfExists()) map = manager->currentLanguageMap();
    if (!map) return SPTTextIsSpeakable(nullptr, string);
    // The lambda holds its own reference to the language map, so the map stays valid throughout
    // the check even if the manager switches languages meanwhile.
    SPTLanguageMap speakable = [map](char32_t c) { return map->canSpeakCharacter(static_cast<uint32_t>(c)); };
    return SPTTextIsSpeakable(&speakable, string);
}

void SPTOutputSpeechComponent::handlePerformAction(const SPTOutputEvent& event) {
    SPTOutputActionPtr action = event.action();
    if (!action) return;
    auto synth = synthesizer();
    // Muted and idle count alike, and SpeakWhenMuted overrides both. It does not override an
    // active assistant, which suppresses speech in every case.
    const bool muted = (env_.speechMuted && env_.speechMuted()) || (env_.spokelIsIdle && env_.spokelIsIdle());
    if ((muted && !action->boolForVariant(SPTOutputVariantSpeakWhenMuted)) || (env_.assistantActive && env_.assistantActive())) {
        // Completed even while an earlier utterance goes on, so that the request is not left waiting.
        notifyDidFinishSpeakingWithFakeRequestForEvent(event);
        return;
    }
    userStopped_ = false;
    isSpeaking_ = true;
    std::optional<std::string> L = action->stringForVariant(SPTOutputVariantSpokenLanguage);
    if (L && L->empty()) L.reset();
    // The check is made only when no language was determined. An unsupported text is still sent,
    // with the localized notice and a comma in front of it.
    if (!L && !stringIsInSupportedCharacters(action->string())) {
        SR_LOG(kSRLogSpeech, 1, "Unpronounceable string: {}", action->string());
        std::string prefix;
        prefix = SPTLocalizedString(kSPTLocalizedStringsTable, "unpronounceable", std::string()).value_or(std::string());
        action->setString(prefix + ", " + action->string());
    }
    setUseCompactVoice(true);
    // Composed before the pronunciation step, so that a word stored with separate combining marks
    // has the same characters as its composed form when it is looked up.
    action->setString(precomposed(action->string()));
    text_->handleAlternatePronunciation(action, std::nullopt, L);
    // Set for each utterance, with 1.0 as the default, because the synthesizer keeps its pitch and
    // would otherwise carry over that of the previous action.
    synth->setPitch(static_cast<float>(action->numberForVariant(SPTOutputVariantPitch).value_or(1.0)));
    auto request = action->outputRequest();
    if (request) request->setStartedRequest(true);
    // Nothing goes to the synthesizer here, but the action must still complete. isSpeaking_ is
    // already true at this point; didFinishSpeaking clears it again when no utterance is current.
    if (action->string().empty() || (request && request->disableOutput())) {
        notifyDidFinishSpeakingWithFakeRequestForEvent(event);
        return;
    }
    std::optional<float> previousRate;
    // A negative rate or the "not set" sentinel leaves the synthesizer's rate alone, and
    // previousRate then stays empty, so nothing is restored below.
    if (auto rate = action->numberForVariant(SPTOutputVariantRate); rate && *rate >= 0 && rateIsSet(*rate)) {
        previousRate = synth->rate();
        synth->setRate(static_cast<float>(*rate));
        SR_LOG(kSRLogSpeech, 3, "Set Rate: {};", *rate);
    }
    auto* manager = SPTOutputManager::outputManagerIfExists();
    // Enabled before the start so that the first audio has a session. didFinishSpeaking disables
    // it under the same key; the early returns above come before this line and need no
    // counterpart.
    if (manager) manager->enableAudioSession(std::string(kSPTSpeechAudioSessionKey));
    const std::string language = L ? *L : spokenLanguage_;
    {
        // The synthesizer's callbacks read this language for the caption on their own queue, and
        // they may do so as soon as the utterance starts; it is therefore stored under the lock
        // and before the start.
        std::lock_guard lock(captionLock_);
        languageToSynthesizer_ = language;
    }
    capVolumeForLanguage(language);
    const std::string text = action->string();
    if (L) action->setObject(*L, SPTOutputVariantSpokenLanguage);
    // The event is copied into the record because the reference passed in may end long before the
    // utterance does. The language goes in as determined, possibly absent, while the fallback is
    // used for the cap, the caption and the log.
    kestros::audio::TTSStartResult started = startUtterance(*synth, text, L, std::make_shared<SPTOutputEvent>(event));
    currentRequest_ = started.request;
    hasCurrentRequest_ = currentRequest_ != nullptr;
    if (started.error) SR_LOG(kSRLogSpeech, 0, "Speech error: {}", started.error->description());
    // The action's rate is meant for this utterance alone, so the earlier one is put back as soon
    // as the start call, which takes the rate, has returned.
    if (previousRate) synth->setRate(*previousRate);
    lastTimeSpeechStarted_ = kestros::time::absoluteTime();
    SR_LOG(kSRLogSpeech, 3, "Spoke: [{}:{}]: '{}'", language, synth->resolvedVoiceIdentifier(), text);
    SR_LOG(kSRLogSpeech, 3, "Resolved Rate: {}; Resolved Pitch: {}", synth->rate(), synth->pitch());
    SR_LOG(kSRLogSpeech, 3, "Started in: {}: --{}-- {:x} {} - {}", lastTimeSpeechStarted_.load(), text,
           action->outputActionID(), language, action->description());
    (void)manager;
}

kestros::audio::TTSStartResult SPTOutputSpeechComponent::startUtterance(TTSSynthesizer& synth, const std::string& text,
                                                                        const std::optional<std::string>& language,
                                                                        std::shared_ptr<SPTOutputEvent> record) {
    // The record goes in with the start: the synthesizer's queue may report the start and the
    // first range before the start call has even returned here.
    return synth.startSpeakingString(text, language, std::move(record));
}

// Takes the same path as a real finish, so completion runs later on the speech thread, after the
// current handler. The new request is never currentRequest_, so an utterance still in progress
// keeps its session and state.
void SPTOutputSpeechComponent::notifyDidFinishSpeakingWithFakeRequestForEvent(const SPTOutputEvent& event) {
    auto request = TTSRequest::makeEmpty();
    request->setAttachment(std::make_shared<SPTOutputEvent>(event));
    speechSynthesizerDidFinishSpeakingRequest(*synthesizer(), request, true, std::nullopt);
}

void SPTOutputSpeechComponent::didFinishSpeaking(const TTSRequestPtr& request) {
    auto record = recordOf(request);
    SPTOutputActionPtr action = record ? record->action() : nullptr;
    auto owner = record ? record->owner() : nullptr;
    // A skipped action (muted, assistant) or an utterance cut off by a newer one finishes while
    // another may be going on: its pause and its volume cap belong to that other one.
    const bool ownsState = !currentRequest_ || request == currentRequest_;
    if (ownsState) isPaused_ = false;
    SR_LOG(kSRLogSpeech, 3, "finished speaking: {} {} = {}", kestros::time::absoluteTime(),
           static_cast<const void*>(request.get()), action ? action->string() : std::string());
    if (ownsState) uncapVolume();
    // Only an action that asked to be waited for gets a completion; for the others the finish just
    // resets state.
    if (action && (action->synchronization() & SPTOutputSyncWaitForCompletion)) {
        SPTOutputEvent completion;
        completion.set(SPTOutputEventKeyAction, action);
        completion.set(SPTOutputEventKeyOwner, owner);
        // False after a user stop, true after a normal end or a skipped action, as long as no stop
        // is still marked.
        completion.set(SPTOutputEventKeyContinue, !userStopped_.load());
        notifyActionComplete(completion);
    }
    // Drops the record, and with it the request's hold on the action and owner. It comes last
    // because both were read from it above; a late range for this request then finds no record and
    // is ignored.
    if (request) request->setAttachment(nullptr);
    if (request && request == currentRequest_) {
        isSpeaking_ = false;
        if (auto* manager = SPTOutputManager::outputManagerIfExists())
            manager->disableAudioSession(std::string(kSPTSpeechAudioSessionKey));
        currentRequest_.reset();
        hasCurrentRequest_ = false;
    } else if (!currentRequest_) {
        // An action completed without an utterance while nothing else is spoken: not speaking.
        isSpeaking_ = false;
    }
}

void SPTOutputSpeechComponent::capVolumeForLanguage(const std::string& language) {
    // A cap left by an utterance that was cut off ends with the next one of another language.
    if (language != kSPTCappedVolumeLanguage) uncapVolume();
    // A volume already at or below the cap is left alone, so capping can lower the volume but not
    // raise it. The flag is set only when the volume was really changed, which tells uncapVolume
    // whether there is anything to undo.
    if (!isVolumeCapped_ && language == kSPTCappedVolumeLanguage && rawVolume_ > kSPTCappedVolume) {
        synthesizer()->setVolume(kSPTCappedVolume);
        isVolumeCapped_ = true;
    }
}

void SPTOutputSpeechComponent::uncapVolume() {
    if (isVolumeCapped_) {
        // Uses rawVolume_, not the value from the moment of capping, so a volume set in the
        // meantime takes effect now.
        synthesizer()->setVolume(rawVolume_);
        isVolumeCapped_ = false;
    }
}

// ---- synthesizer callbacks ------------------------------------------------------------------

void SPTOutputSpeechComponent::speechSynthesizerDidStartSpeakingRequest(TTSSynthesizer&, const TTSRequestPtr& request) {
    // Start blocks run only in unit test mode; otherwise the start of an utterance is not
    // reported.
    if (!(env_.inUnitTestMode && env_.inUnitTestMode())) return;
    auto record = recordOf(request);
    auto action = record ? record->action() : nullptr;
    auto outputRequest = action ? action->outputRequest() : nullptr;
    if (outputRequest) {
        if (auto block = outputRequest->startBlock()) block();
    }
}

std::pair<std::string, SPTOutputRange> SPTOutputSpeechComponent::captionForSpokenRange(const std::string& text, SPTOutputRange range) {
    // In UTF-16 units, as the range counts.
    icu::UnicodeString t = icu::UnicodeString::fromUTF8(text);
    icu::UnicodeString out;
    uint64_t shift = 0;
    const icu::UnicodeString command(u"\\pause=");
    int32_t at = 0;
    while (at < t.length()) {
        const int32_t p = t.indexOf(command, at);
        if (p < 0) break;
        int32_t q = p + command.length();
        int32_t digits = 0;
        while (q < t.length() && digits < 5 && u_isdigit(t.charAt(q))) ++q, ++digits;
        // A command needs one to four digits followed by a backslash and a space. The scan above
        // reads up to five digits, so that a longer number is recognized as too long and left as
        // plain text.
        if (digits >= 1 && digits <= 4 && q + 1 < t.length() && t.charAt(q) == '\\' && t.charAt(q + 1) == ' ') {
            out += t.tempSubString(at, p - at);
            out += '[';
            out += t.tempSubString(p + command.length(), digits);
            out += ']';
            // The command takes nine units plus its digits, and the bracketed form two plus its
            // digits, so each one before the range moves it back by 7 whatever the number of
            // digits.
            if (static_cast<uint64_t>(p) < range.location) shift += 7;
            at = q + 2;
        } else {
            // Not a command: the backslash is copied as it is and the search resumes one unit
            // later, so the loop advances on every pass.
            out += t.tempSubString(at, p + 1 - at);
            at = p + 1;
        }
    }
    out += t.tempSubString(at);
    std::string rewritten;
    out.toUTF8String(rewritten);
    SPTOutputRange corrected = range;
    // The location is unsigned, so a range that starts inside a leading command, say at 3 with a
    // shift of 7, is held at 0 instead of wrapping around.
    corrected.location = range.location >= shift ? range.location - shift : 0;
    return {rewritten, corrected};
}

void SPTOutputSpeechComponent::speechSynthesizerWillSpeakRange(TTSSynthesizer&, kestros::audio::TTSRange range,
                                                               const TTSRequestPtr& request) {
    auto record = recordOf(request);
    if (!record) return;
    SPTOutputActionPtr action = record->action();
    auto owner = record->owner();
    if (!action) return;
    // The utterance's start time as this range arrives; a stop on the speech thread may set
    // "never" at any moment after.
    double started = lastTimeSpeechStarted_.load();
    std::any observer = action->objectForVariant(SPTOutputVariantRangeObserver);
    // The action's own observer gets the range as the synthesizer reported it, before the caption
    // correction, and is called ahead of the component's own reports.
    if (auto* delegate = std::any_cast<std::shared_ptr<kestros::audio::TTSSynthesizerDelegate>>(&observer); delegate && *delegate)
        (*delegate)->speechSynthesizerWillSpeakRange(*synthesizer(), range, request);
    if (!action->boolForVariant(SPTOutputVariantScreenDimmed)) {
        // A successful exchange makes this moment the new start time, so a long utterance sends
        // one user event per kSPTSpeechKeepAwakeInterval instead of one for each range past it.
        const double now = kestros::time::absoluteTime();
        // Only the time read is replaced: a stop that came since keeps its "never".
        if (started != kNever && now - started > kSPTSpeechKeepAwakeInterval &&
            lastTimeSpeechStarted_.compare_exchange_strong(started, now)) {
            if (env_.sendUserEvent) env_.sendUserEvent();
        }
    }
    SPTOutputEvent container;
    container.set(SPTOutputEventKeyAction, action);
    container.set(SPTOutputEventKeyOwner, owner);
    notifyRangeWillOutput(SPTOutputRange{range.location, range.length}, container);
    if (env_.captionPanelEnabled && env_.captionPanelEnabled()) {
        auto [caption, corrected] = captionForSpokenRange(action->string(), SPTOutputRange{range.location, range.length});
        std::string language;
        {
            // The lock covers only the shared strings and is released before the panel is updated,
            // so display code does not run while it is held.
            std::lock_guard lock(captionLock_);
            stringToCaptionPanel_ = caption;
            language = languageToSynthesizer_;
        }
        updateSpokelCaptionPanel(caption, corrected, language);
    }
}

void SPTOutputSpeechComponent::speechSynthesizerDidFinishSpeakingRequest(TTSSynthesizer&, const TTSRequestPtr& request, bool,
                                                                         const std::optional<kestros::Error>&) {
    std::weak_ptr<SPTOutputSpeechComponent> weak = std::static_pointer_cast<SPTOutputSpeechComponent>(shared_from_this());
    // The finish arrives on the synthesizer's queue, but the request, pause and cap state belong
    // to the speech thread. Posting also lets a handlePerformAction still in progress store
    // currentRequest_ before the finish is compared with it.
    performOnSpeechThread([weak, request] {
        if (auto s = weak.lock()) s->didFinishSpeaking(request);
    }, 0);
    // The last caption stays on the panel with an empty range, so that no word remains marked as
    // being spoken.
    if (env_.captionPanelEnabled && env_.captionPanelEnabled()) {
        std::string caption, language;
        {
            std::lock_guard lock(captionLock_);
            caption = stringToCaptionPanel_;
            language = languageToSynthesizer_;
        }
        updateSpokelCaptionPanel(caption, SPTOutputRange{0, 0}, language);
    }
}

void SPTOutputSpeechComponent::updateSpokelCaptionPanel(const std::string& text, SPTOutputRange range, const std::string& language) {
    if (env_.setCaption) env_.setCaption(text, range, language);
}

// ---- audio session --------------------------------------------------------------------------

void SPTOutputSpeechComponent::updateAudioSessionProperties(bool) {
    const bool ducking = AXSettings::shared().audioDuckingEnabled();
    const bool external = env_.audioDestinationIsExternal && env_.audioDestinationIsExternal();
    SR_LOG(kSRLogSpeech, 3, "Update audio session properties: ducking:{}, destination external {}", ducking ? 1 : 0,
           external ? 1 : 0);
    // Other audio is either lowered during speech or mixed in at its own level. The choice is made
    // here, while the destination and route are read when the lambda below runs.
    const uint64_t options = ducking ? kestros::audio::AVAudioSessionCategoryOptionDuckOthers
                                     : kestros::audio::AVAudioSessionCategoryOptionMixWithOthers;
    auto apply = [this, options] {
        auto& session = kestros::audio::AVAudioSession::sharedInstance();
        (void)session.setActive(false);
        std::string category = kestros::audio::AVAudioSessionCategoryScreenReader;
        auto* manager = SPTOutputManager::outputManagerIfExists();
        const bool routeSelected = manager && manager->externalAudioRouteSelected();
        // An external destination uses the playback category only while an external route is
        // selected; if the route has gone, the destination flag is switched back. A local
        // destination with an external route still selected returns to the local route.
        if (env_.audioDestinationIsExternal && env_.audioDestinationIsExternal()) {
            if (routeSelected) category = kestros::audio::AVAudioSessionCategoryPlayback;
            else if (env_.setAudioDestinationIsExternal) env_.setAudioDestinationIsExternal(false);
        } else if (routeSelected) {
            // routeSelected can be true only when there is a manager, so the pointer needs no test
            // of its own here.
            manager->selectLocalAudioRoute();
        }
        // The session is inactive while its category changes and is activated again afterwards,
        // even if the change failed; the failure is then logged.
        auto status = session.setCategory(category, options);
        (void)session.setActive(true);
        if (!status.ok()) SR_LOG(kSRLogSpeech, 0, "Set category error: {}", status.error().description());
    };
    if (auto* manager = SPTOutputManager::outputManagerIfExists()) {
        // With a manager, session changes go through its audio session queue; without one there is
        // no queue, and they are applied directly on the calling thread.
        manager->performOnAudioSessionQueue(apply);
        return;
    }
    apply();
}

// ---- text services --------------------------------------------------------------------------

std::string SPTOutputSpeechComponent::pauseStringForType(int32_t type, const std::optional<std::string>& overrideLanguage) {
    // The text services are plain forwards to text_: no event is posted, and the answer goes
    // straight back to the caller.
    return text_->pauseStringForType(type, overrideLanguage);
}

std::string SPTOutputSpeechComponent::replacePunctuation(const std::string& text, int32_t level, bool replaceCommas,
                                                         const std::optional<std::string>& languageCode) {
    return text_->replacePunctuation(text, level, replaceCommas, languageCode);
}

SPTPunctuationTablePtr SPTOutputSpeechComponent::currentLetterPunctuationTable() const {
    return text_->currentLetterPunctuationTable();
}

}  // namespace spokeltouch
