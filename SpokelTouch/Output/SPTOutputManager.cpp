#include "SpokelTouch/Output/SPTOutputManager.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>

#include <unicode/uchar.h>

#include "SpokelTouch/Output/SPTOutputWorkspaceAccess.h"
#include "kestros/accessibility/SRDelayedCalls.h"
#include "kestros/accessibility/SRLog.h"
#include "kestros/accessibility/SRThread.h"
#include "kestros/time/Clock.h"

namespace spokeltouch {

using kestros::accessibility::SRThreadKeys;

namespace {

constexpr size_t kSoundRecordLimit = 10;
constexpr double kHoldWaitSeconds = 2.0;
constexpr double kResumeDelaySeconds = 0.75;
constexpr const char* kScreenOffSound = "Sounds/ScreenOff.aiff";

std::mutex& managerLock() {
    static std::mutex lock;
    return lock;
}
std::atomic<SPTOutputManager*>& sharedManager() {
    static std::atomic<SPTOutputManager*> manager{nullptr};
    return manager;
}
// While a manager is being made: its thread sees it (init's own calls ask for it), other readers
// wait for the end of its init instead of seeing it without runners or components.
struct Making {
    std::mutex lock;
    std::condition_variable done;
    bool inProgress = false;
    std::function<void()> initStartHook;  // tests
};
Making& making() {
    static Making* state = new Making();
    return *state;
}
thread_local SPTOutputManager* managerBeingMade = nullptr;
// Managers replaced by resetForTests stay alive: their runners and queued calls may still use them.
std::vector<std::unique_ptr<SPTOutputManager>>& retiredManagers() {
    static std::vector<std::unique_ptr<SPTOutputManager>> retired;
    return retired;
}

struct SoundRecord {
    std::mutex lock;
    std::deque<std::string> paths;  // oldest first
};
SoundRecord& soundRecord() {
    static SoundRecord* record = new SoundRecord();
    return *record;
}

double now() { return kestros::time::absoluteTime(); }

}  // namespace

SPTOutputManager& SPTOutputManager::outputManager() {
    if (auto* manager = sharedManager().load(std::memory_order_acquire)) return *manager;
    if (managerBeingMade) return *managerBeingMade;
    std::lock_guard lock(managerLock());
    if (auto* manager = sharedManager().load(std::memory_order_acquire)) return *manager;
    auto& state = making();
    {
        std::lock_guard l(state.lock);
        state.inProgress = true;
    }
    auto* manager = new SPTOutputManager();
    managerBeingMade = manager;
    manager->init();
    managerBeingMade = nullptr;
    {
        std::lock_guard l(state.lock);
        sharedManager().store(manager, std::memory_order_release);
        state.inProgress = false;
    }
    state.done.notify_all();
    return *manager;
}

SPTOutputManager* SPTOutputManager::outputManagerIfExists() {
    if (auto* manager = sharedManager().load(std::memory_order_acquire)) return manager;
    if (managerBeingMade) return managerBeingMade;
    auto& state = making();
    std::unique_lock l(state.lock);
    state.done.wait(l, [&] { return !state.inProgress; });
    return sharedManager().load(std::memory_order_acquire);
}

void SPTOutputManager::setInitStartHookForTests(std::function<void()> hook) {
    auto& state = making();
    std::lock_guard l(state.lock);
    state.initStartHook = std::move(hook);
}

void SPTOutputManager::resetForTests() {
    std::lock_guard lock(managerLock());
    auto* manager = sharedManager().exchange(nullptr);
    if (!manager) return;
    manager->shutdown();
    manager->closeComponentThreads();
    retiredManagers().emplace_back(manager);
}

SPTOutputManager::SPTOutputManager() = default;

SPTOutputManager::~SPTOutputManager() {
    audioStop();
    std::lock_guard lock(runnersLock_);
    requestRunners_.clear();
}

void SPTOutputManager::init() {
    std::function<void()> hook;
    {
        auto& state = making();
        std::lock_guard l(state.lock);
        hook = state.initStartHook;
    }
    if (hook) hook();
    {
        std::lock_guard lock(runnersLock_);
        requestRunners_.push_back(SPTOutputRequestRunner::create(this));
        requestRunners_.push_back(SPTOutputRequestRunner::create(this));
    }
    // The audio session queue and the volume observers exist before the components, whose threads
    // open the session as soon as they start.
    audioStart();
    supportedLanguageMap_ = SPTLanguageDialect::dialectForLanguageCode(SPTLanguageDialect::defaultOutputLanguage());
    // Components that cannot be made stay out of the map.
    auto put = [this](int32_t type, SPTOutputComponentPtr component) {
        if (component) setComponentForType(type, std::move(component));
    };
    put(SPTOutputComponentSpeech, SPTMakeOutputSpeechComponent());
    put(SPTOutputComponentSound, SPTMakeOutputSoundComponent());
    put(SPTOutputComponentBraille, SPTMakeOutputBrailleComponent());
    // What the audio start gave components that did not exist yet: the speaking rate, and the fixed
    // component volume (the wearer's volume stays on the category).
    setRate(defaultSpeechRate());
    _setVolume(systemVolume());
}


bool SPTOutputManager::postToManagerThread(std::function<void()> call, uint32_t cancelMask) {
    return SRThreadKeys::performWithThreadKey(kSPTOutputManagerThreadKey, 0, cancelMask, std::move(call));
}

bool SPTOutputManager::isOnCorrectThread() const {
    return kestros::accessibility::SRCurrentThreadName() == kSPTOutputManagerThreadKey;
}

// ---- queue and requests ---------------------------------------------------------------------

void SPTOutputManager::handleEvent(const SPTOutputEvent& event) {
    switch (event.type()) {
        case SPTOutputEventProcessRequest: {
            {
                std::lock_guard lock(datesLock_);
                if (dateToResumeRequests_) {
                    if (now() < *dateToResumeRequests_) return;
                    dateToResumeRequests_.reset();
                }
            }
            if (auto request = event.request()) handleProcessRequest(request);
            break;
        }
        case SPTOutputEventRequestFinished:
            handleRequestFinished(event.request());
            break;
        default:
            break;
    }
}

void SPTOutputManager::handleProcessRequest(const SPTOutputRequestPtr& request) {
    if (output_detail::workspaceInspectorMode() || shutdown_) return;
    bool dispatch = false;
    {
        std::lock_guard lock(queueLock_);
        const bool uninterruptibleRuns = currentlyRunningUninterruptableRequest_ &&
                                         currentlyRunningUninterruptableRequest_->cannotBeInterrupted();
        const bool mustWait = (request->doesNotInterrupt() && requestIsRunning_) ||
                              (uninterruptibleRuns && !request->interruptsEverything());
        if (mustWait && numberOfRequestSinceLastUninterruptable_ <= 4) {
            queuedOutputRequests_.push_back(request);
            if (uninterruptibleRuns) ++numberOfRequestSinceLastUninterruptable_;
        } else {
            std::vector<SPTOutputRequestPtr> kept;
            for (const auto& queued : queuedOutputRequests_)
                if (queued->cannotBeInterrupted()) kept.push_back(queued);
            kept.push_back(request);
            queuedOutputRequests_ = std::move(kept);
            dispatch = true;
        }
    }
    if (dispatch) dispatchNextQueuedRequest();
}

SPTOutputRequestRunnerPtr SPTOutputManager::runnerAtIndex0() const {
    std::lock_guard lock(runnersLock_);
    return requestRunners_.empty() ? nullptr : requestRunners_.front();
}

std::vector<SPTOutputRequestRunnerPtr> SPTOutputManager::requestRunners() const {
    std::lock_guard lock(runnersLock_);
    return requestRunners_;
}

size_t SPTOutputManager::queuedRequestCount() const {
    std::lock_guard lock(queueLock_);
    return queuedOutputRequests_.size();
}

void SPTOutputManager::dispatchNextQueuedRequest() {
    auto runner = runnerAtIndex0();
    if (!runner) return;
    // Read before the lock: the runner takes its own lock, never ours inside it.
    const auto runnerRequest = runner->currentRequest();
    SPTOutputRequestPtr head;
    {
        std::lock_guard lock(queueLock_);
        while (!queuedOutputRequests_.empty()) {
            auto next = queuedOutputRequests_.front();
            queuedOutputRequests_.erase(queuedOutputRequests_.begin());
            runner->setIsActive(true);
            if (next->cancelRequest()) continue;  // dropped without completion; the next one goes
            head = std::move(next);
            break;
        }
        if (!head) return;
        // The new start removes the start of the request dispatched before when the runner has not
        // taken it yet: that request will neither run nor end, so nothing may wait behind it. (One
        // the runner already ended is reported finished anyway: clearing it early changes nothing.)
        if (dispatchedRequest_ && dispatchedRequest_ != runnerRequest &&
            currentlyRunningUninterruptableRequest_ == dispatchedRequest_) {
            currentlyRunningUninterruptableRequest_.reset();
        }
        if (head->cannotBeInterrupted()) currentlyRunningUninterruptableRequest_ = head;
        dispatchedRequest_ = head;
        // Before the runner hears of it: a request that ends at once is reported finished on the
        // manager's thread, and that report must find the flag already set.
        requestIsRunning_ = true;
    }
    runner->runOutputRequest(head);
}

void SPTOutputManager::finishedOutputRequest(const SPTOutputRequestPtr& request) {
    SPTOutputEvent event(SPTOutputEventRequestFinished);
    event.set(SPTOutputEventKeyObject, request);
    postToManagerThread([this, event] { handleEvent(event); });
}

void SPTOutputManager::handleRequestFinished(const SPTOutputRequestPtr& request) {
    if (request) {
        if (auto delegate = request->completionDelegate()) delegate->outputRequestFinished(request);
        if (auto block = request->completionBlock()) block();
    }
    bool wasDispatched = false;
    {
        std::lock_guard lock(queueLock_);
        if (request && currentlyRunningUninterruptableRequest_ == request) currentlyRunningUninterruptableRequest_.reset();
        // A request that was cut in on ends late (its component reports its action after the newer
        // request started): that end must not start a second request, whose start call would
        // remove the pending start of the one dispatched just before.
        wasDispatched = request && dispatchedRequest_ == request;
        if (wasDispatched) dispatchedRequest_.reset();
        // Under the lock, so that it is ordered against a dispatch setting it on another thread.
        numberOfRequestSinceLastUninterruptable_ = 0;
        requestIsRunning_ = false;
    }
    if (!wasDispatched) return;
    auto runner = runnerAtIndex0();
    if (!runner) return;
    auto running = runner->currentRequest();
    if (!running || running == request) dispatchNextQueuedRequest();
}

void SPTOutputManager::clearQueue() {
    std::lock_guard lock(queueLock_);
    queuedOutputRequests_.clear();
}

void SPTOutputManager::shutdown() { shutdown_ = true; }

void SPTOutputManager::closeComponentThreads() {
    // The components' threads finish what they were already given (their own start-up among it)
    // and then take nothing more, so that none of their work still runs while the manager, or the
    // process with its shared state, goes away.
    std::vector<SPTOutputComponentPtr> components;
    {
        std::lock_guard lock(componentsLock_);
        for (const auto& [type, component] : components_) components.push_back(component);
    }
    for (const auto& component : components) {
        auto thread = component ? component->componentThread() : nullptr;
        if (!thread) continue;
        if (!thread->isOnCorrectThread()) thread->runAndWait([] {});
        thread->invalidate();
    }
}

SPTOutputComponentPtr SPTOutputManager::componentForType(int32_t type) const {
    std::lock_guard lock(componentsLock_);
    auto it = components_.find(type);
    return it == components_.end() ? nullptr : it->second;
}

void SPTOutputManager::setComponentForType(int32_t type, SPTOutputComponentPtr component) {
    std::lock_guard lock(componentsLock_);
    if (component) components_[type] = std::move(component);
    else components_.erase(type);
}

SPTLanguageDialectPtr SPTOutputManager::currentLanguageMap() const { return supportedLanguageMap_; }

// ---- hold, resume, silence --------------------------------------------------------------------

void SPTOutputManager::holdCurrentRequest() {
    if (isOnCorrectThread()) {
        holdCurrentRequestOnThread();
        return;
    }
    auto done = std::make_shared<std::promise<void>>();
    auto future = done->get_future();
    if (!postToManagerThread([this, done] {
            holdCurrentRequestOnThread();
            done->set_value();
        })) {
        return;
    }
    future.wait_for(std::chrono::duration<double>(kHoldWaitSeconds));
}

void SPTOutputManager::holdCurrentRequestOnThread() {
    if (onHoldRunner_) {
        auto held = std::move(onHoldRunner_);
        {
            std::lock_guard lock(runnersLock_);
            requestRunners_.insert(requestRunners_.begin(), held);
        }
        held->resume();
    }
    stopSpeakingAtBoundary(1);
    std::lock_guard lock(runnersLock_);
    if (requestRunners_.empty()) return;
    onHoldRunner_ = requestRunners_.front();
    onHoldRunner_->setOnHold(true);
    // The other runner takes the following requests.
    requestRunners_.erase(requestRunners_.begin());
}

void SPTOutputManager::resumeCurrentRequest() {
    // The delay runs on the main thread; the resume itself on the manager's.
    kestros::accessibility::SRMainThreadCalls::performAfter(this, kResumeDelaySeconds, [this] {
        postToManagerThread([this] { resumeCurrentRequestOnThread(); });
    });
}

void SPTOutputManager::resumeCurrentRequestOnThread() {
    if (!onHoldRunner_) return;
    auto held = std::move(onHoldRunner_);
    {
        std::lock_guard lock(runnersLock_);
        requestRunners_.insert(requestRunners_.begin(), held);
    }
    held->resume();
}

void SPTOutputManager::silenceOutputForTimeInterval(double seconds) {
    setDateToResumeSounds(now() + seconds);
    postToManagerThread([this, seconds] { setDateToResumeRequests(now() + seconds); });
}

std::optional<double> SPTOutputManager::dateToResumeRequests() const {
    std::lock_guard lock(datesLock_);
    return dateToResumeRequests_;
}
void SPTOutputManager::setDateToResumeRequests(std::optional<double> date) {
    std::lock_guard lock(datesLock_);
    dateToResumeRequests_ = date;
}
std::optional<double> SPTOutputManager::dateToResumeSounds() const {
    std::lock_guard lock(datesLock_);
    return dateToResumeSounds_;
}
void SPTOutputManager::setDateToResumeSounds(std::optional<double> date) {
    std::lock_guard lock(datesLock_);
    dateToResumeSounds_ = date;
}
std::string SPTOutputManager::currentRouteName() const {
    std::lock_guard lock(datesLock_);
    return currentRouteName_;
}
void SPTOutputManager::setCurrentRouteName(const std::string& name) {
    std::lock_guard lock(datesLock_);
    currentRouteName_ = name;
}

// ---- forwarded to the speech component ----------------------------------------------------------

void SPTOutputManager::stopSpeakingAtBoundary(int32_t boundary, bool allRequests) {
    if (auto speech = componentForType(SPTOutputComponentSpeech)) speech->stopSpeakingAtBoundary(boundary, allRequests);
}
void SPTOutputManager::pauseSpeakingAtBoundary(int32_t boundary) {
    if (auto speech = componentForType(SPTOutputComponentSpeech)) speech->pauseSpeakingAtBoundary(boundary);
}
void SPTOutputManager::continueSpeaking() {
    if (auto speech = componentForType(SPTOutputComponentSpeech)) speech->continueSpeaking();
}
std::string SPTOutputManager::pauseStringForType(int32_t type) {
    auto speech = componentForType(SPTOutputComponentSpeech);
    return speech ? speech->pauseStringForType(type, std::nullopt) : std::string();
}
bool SPTOutputManager::isPaused() const {
    auto speech = componentForType(SPTOutputComponentSpeech);
    return speech && speech->isPaused();
}
bool SPTOutputManager::isSpeaking() const {
    auto speech = componentForType(SPTOutputComponentSpeech);
    return speech && speech->isSpeaking();
}
void SPTOutputManager::setUseCompactVoice(bool compact) {
    if (auto speech = componentForType(SPTOutputComponentSpeech)) speech->setUseCompactVoice(compact);
}
void SPTOutputManager::updateAudioSessionProperties() {
    if (auto speech = componentForType(SPTOutputComponentSpeech)) speech->updateAudioSessionProperties(false);
}
void SPTOutputManager::setRate(float rate) {
    if (auto speech = componentForType(SPTOutputComponentSpeech)) speech->setRate(rate);
}

// ---- short output -------------------------------------------------------------------------------

void SPTOutputManager::speakSimpleString(const std::string& string, bool braille, const std::optional<std::string>& language) {
    if (string.empty()) return;
    auto request = SPTOutputRequest::createRequest();
    request->addString(string, language);
    request->setGeneratesBraille(braille);
    request->send();
}

void SPTOutputManager::playSoundFast(const std::string& soundPath, std::function<void()> completion) {
    if (output_detail::workspaceInspectorMode()) return;
    if (!output_detail::workspaceScreenOn() && soundPath != kScreenOffSound) return;
    {
        std::lock_guard lock(datesLock_);
        if (dateToResumeSounds_) {
            if (now() < *dateToResumeSounds_) return;
            dateToResumeSounds_.reset();
        }
    }
    auto action = SPTOutputAction::initWithSoundPath(soundPath);
    if (auto sound = componentForType(SPTOutputComponentSound)) sound->playSoundFast(action, std::move(completion));
    auto& record = soundRecord();
    std::lock_guard lock(record.lock);
    while (record.paths.size() > kSoundRecordLimit) record.paths.pop_front();
    record.paths.push_back(soundPath);
}

std::vector<std::string> SPTOutputManager::previousSoundsPlayed() {
    auto& record = soundRecord();
    std::lock_guard lock(record.lock);
    return {record.paths.begin(), record.paths.end()};
}

void SPTOutputManager::clearPreviousSoundsPlayed() {
    auto& record = soundRecord();
    std::lock_guard lock(record.lock);
    record.paths.clear();
}

std::optional<std::string> SPTOutputManager::copyUnicodeDescriptionStringForCharacter(uint32_t codePoint) {
    char name[500];
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = u_charName(static_cast<UChar32>(codePoint), U_EXTENDED_CHAR_NAME, name, sizeof name, &status);
    if (U_FAILURE(status) || length <= 0 || length >= static_cast<int32_t>(sizeof name)) return std::nullopt;
    std::string text(name, static_cast<size_t>(length));
    if (text.front() == '<') return std::nullopt;
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace spokeltouch
