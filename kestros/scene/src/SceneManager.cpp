/*
 * Keeps a registry of scenes and tells weakly held observers of each creation, update, action,
 * commit and destruction. A change alters the scene first and is then announced through one
 * notification path, which delivers at once or queues until the outermost batch ends. Creating or
 * updating a scene also moves its client process to the front, to the back or into suspension, and
 * a change in process assertions leads to the same decision. Commits finish in a later turn of the
 * main queue, and a generation counter discards those still queued when the manager is reset.
 */
#include "kestros/scene/SceneManager.h"

#include <algorithm>

#include "kestros/base/Singleton.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/scene/ProcessAssertion.h"
#include "kestros/log/Log.h"
#include "kestros/scene/ProcessManager.h"
#include "kestros/scene/ProcessWorkspace.h"
#include "kestros/scene/SystemService.h"

namespace kestros::scene {

// Compares field by field and folds related fields into one flag: if only defaultPNGExpirationTime
// differs, defaultPNG alone is set. updateClientSettings() notifies observers only when some flag
// is set, so a field left out here changes without a notification.
SceneClientSettingsDiff SceneClientSettingsDiff::between(const SceneClientSettings& a, const SceneClientSettings& b) {
    SceneClientSettingsDiff d;
    d.statusBar = a.statusBarHidden != b.statusBarHidden || a.statusBarStyle != b.statusBarStyle;
    d.idleTimer = a.idleTimerDisabled != b.idleTimerDisabled;
    d.orientation = a.preferredInterfaceOrientation != b.preferredInterfaceOrientation;
    d.orientationEvents = a.wantsOrientationEvents != b.wantsOrientationEvents;
    d.defaultPNG = a.defaultPNGName != b.defaultPNGName || a.defaultPNGExpirationTime != b.defaultPNGExpirationTime;
    d.occlusions = a.occlusions != b.occlusions;
    return d;
}

SceneManager& SceneManager::sharedInstance() {
    // Built once on first use and never deleted, so the raw pointer captured by the reset hook
    // stays valid until the process exits.
    static SceneManager* m = [] {
        auto* created = new SceneManager;
        registerSingletonReset([created] { created->reset_(); });
        ProcessAssertion::setChangeObserver([](const std::string& bundleIdentifier, int32_t pid) {
            // Handled in a later turn of the main queue rather than inside the call that changed
            // the assertion. The identifier is copied because the reference may not outlive that
            // call.
            dispatch::Queue::main()->async(
                [bundleIdentifier, pid] { SceneManager::sharedInstance().processAssertionsDidChange_(bundleIdentifier, pid); });
        });
        return created;
    }();
    return *m;
}

void SceneManager::reset_() {
    // Scenes may still be held elsewhere through a ScenePtr, so they are marked invalid before the
    // registry lets go of them.
    for (auto& [id, s] : scenes_) s->invalidate_();
    scenes_.clear();
    order_.clear();
    observers_.clear();
    delegate_.reset();
    batched_.clear();
    snapshotRequests_.clear();
    heldCommits_.clear();
    holdCommits_ = false;
    // Commits already on the main queue cannot be taken back; the new generation makes them do
    // nothing when they run. nextTransactionID_ is left alone, so ids are not reused after a
    // reset.
    ++generation_;
    batchDepth_ = 0;
}

// The callback never runs inside this call: it is either held or put on the main queue. A caller
// can therefore finish its own setup first.
void SceneManager::requestSceneCommit(const std::string& identifier, std::function<void()> committed) {
    if (!committed) return;
    if (holdCommits_) {
        heldCommits_.push_back(std::move(committed));
        return;
    }
    uint64_t gen = generation_;
    dispatch::Queue::main()->async([this, gen, committed = std::move(committed)] {
        // A commit queued at generation 4 is dropped if a reset has moved the counter to 5 by the
        // time it runs.
        if (gen == generation_) committed();
    });
}

// Announces the coming commit, then requests it, and returns the id that both notifications carry.
// Inside a batch the first notification waits for the batch to end.
uint64_t SceneManager::commitSceneUpdate(const ScenePtr& scene, std::function<void()> done) {
    uint64_t id = nextTransactionID_++;
    notify_([scene, id](SceneManagerObserver& o) { o.sceneManagerWillCommitUpdateForScene(scene, id); });
    requestSceneCommit(scene->identifier(), [this, scene, id, done = std::move(done)] {
        // The scene may have been destroyed while the commit was pending. Observers then hear
        // nothing, but done still runs, so whoever waits for the commit is released.
        if (scene->isValid()) notify_([scene, id](SceneManagerObserver& o) { o.sceneManagerDidCommitUpdateForScene(scene, id); });
        if (done) done();
    });
    return id;
}

void SceneManager::setHoldsSceneCommits(bool hold) {
    holdCommits_ = hold;
    if (hold) return;
    // The flag is already false here, so each callback goes to the main queue, in the order it was
    // held, instead of back into heldCommits_.
    auto held = std::move(heldCommits_);
    heldCommits_.clear();
    for (auto& c : held) requestSceneCommit("", std::move(c));
}

// The manager does not keep an observer alive; the caller must. Adding the same one twice has no
// effect, so it is called once per notification.
void SceneManager::addObserver(const std::shared_ptr<SceneManagerObserver>& observer) {
    if (!observer) return;
    for (auto& w : observers_)
        if (w.lock() == observer) return;
    observers_.push_back(observer);
}

// Entries whose observer has already gone are swept out in the same pass.
void SceneManager::removeObserver(const SceneManagerObserver* observer) {
    std::erase_if(observers_, [&](const std::weak_ptr<SceneManagerObserver>& w) {
        auto s = w.lock();
        return !s || s.get() == observer;
    });
}

// Takes the call by value because a batch may keep it long after the caller has returned. Whatever
// the call captures must therefore be owned, as the ScenePtr copies are.
void SceneManager::notify_(std::function<void(SceneManagerObserver&)> call) {
    if (batchDepth_ > 0) {
        batched_.push_back(std::move(call));
        return;
    }
    // The strong references keep observers alive during the round, and the separate list lets them
    // add or remove observers meanwhile. One removed during the round may still get this call; one
    // added waits for the next.
    std::vector<std::shared_ptr<SceneManagerObserver>> live;
    for (auto& w : observers_)
        if (auto s = w.lock()) live.push_back(s);
    for (auto& o : live) call(*o);
}

// Delivers even while a batch is open, for notifications that must arrive before the state
// changes.
void SceneManager::notifyNow_(const std::function<void(SceneManagerObserver&)>& call) {
    std::vector<std::shared_ptr<SceneManagerObserver>> live;
    for (auto& w : observers_)
        if (auto s = w.lock()) live.push_back(s);
    for (auto& o : live) call(*o);
}

void SceneManager::synchronizeChanges(const std::function<void()>& block) {
    // Sent before the depth is raised; otherwise it would be queued and arrive after the changes
    // it introduces.
    if (batchDepth_ == 0) notify_([](SceneManagerObserver& o) { o.sceneManagerWillBeginSceneUpdateSynchronization(); });
    ++batchDepth_;
    if (block) block();
    // Batches nest and only the outermost one delivers: with depths 0, 1, 2, 1, 0 there is one
    // flush, at the final 0.
    if (--batchDepth_ == 0) flush_();
}

void SceneManager::flush_() {
    // The depth is already 0, so notify_ delivers directly. Moving the list out first lets an
    // observer open a batch of its own without altering the list being walked. Observers are
    // looked up at this point, so one added during the batch also hears of changes made before it
    // was added.
    auto calls = std::move(batched_);
    batched_.clear();
    for (auto& c : calls) notify_(c);
    notify_([](SceneManagerObserver& o) { o.sceneManagerDidEndSceneUpdateSynchronization(); });
}

namespace {

// Held on the app or on its very process, either of these keeps the process running.
bool keptRunningByAssertions(const ApplicationProcess& process) {
    // Either flag is enough, and so is either source, the bundle or the pid. A process is
    // suspended only when all these checks find nothing.
    constexpr uint32_t kKeepsRunning = kProcessAssertionPreventSuspend | kProcessAssertionPreventTaskSuspend;
    for (auto& a : ProcessAssertion::assertionsForBundleIdentifier(process.bundleIdentifier()))
        if (a->flags() & kKeepsRunning) return true;
    for (auto& a : ProcessAssertion::assertionsForProcess(process.pid()))
        if (a->flags() & kKeepsRunning) return true;
    return false;
}

}  // namespace

// The process of an application whose scenes all went to the background is suspended unless an
// assertion keeps it running; a scene in front brings its process to the front.
void SceneManager::followScene_(const ScenePtr& scene) {
    if (!scene->isExternalApplicationScene()) return;
    auto& pm = ProcessManager::sharedInstance();
    auto process = pm.applicationProcessForBundleIdentifier(scene->clientBundleIdentifier());
    if (!process) return;
    bool anyForeground = false;
    // Looks at all scenes of the bundle, not just the one passed in: with one scene in front and
    // two behind, the process stays in front. Callers must have stored the scene and its new
    // settings before this.
    for (auto& s : scenesForBundleIdentifier(scene->clientBundleIdentifier())) anyForeground |= s->settings().foreground();
    if (anyForeground) {
        pm.setForeground(process, true);
        return;
    }
    // Done even while the process is launching or kept running by an assertion; those cases only
    // prevent the suspension below.
    pm.setForeground(process, false);
    // A process is never stopped before it has finished launching; it is looked at again then.
    if (!process->hasFinishedLaunching()) return;
    if (keptRunningByAssertions(*process)) return;
    pm.suspend(process);
}

// A suspended process that an assertion now keeps running runs again; one whose last assertion
// ended is suspended once more when all its scenes are behind.
void SceneManager::processAssertionsDidChange_(const std::string& bundleIdentifier, int32_t pid) {
    auto& pm = ProcessManager::sharedInstance();
    // A positive pid means the assertion concerns that very process; otherwise the application is
    // found by its bundle identifier.
    auto process = pid > 0 ? pm.processForPID(pid) : pm.applicationProcessForBundleIdentifier(bundleIdentifier);
    if (!process || !process->isRunning()) return;
    if (keptRunningByAssertions(*process)) {
        pm.resume(process);
        return;
    }
    auto scenes = scenesForBundleIdentifier(process->bundleIdentifier());
    // One scene is enough to pass, since followScene_ weighs the foreground state of all scenes of
    // that bundle.
    if (!scenes.empty()) followScene_(scenes.front());
}

// Makes up for the early return in followScene_: an application whose scenes went behind during
// its launch is suspended now, unless an assertion prevents it.
void SceneManager::processDidFinishLaunching_(const std::string& bundleIdentifier) {
    auto scenes = scenesForBundleIdentifier(bundleIdentifier);
    if (!scenes.empty()) followScene_(scenes.front());
}

ScenePtr SceneManager::sceneWithIdentifier(const std::string& identifier) const {
    auto it = scenes_.find(identifier);
    return it == scenes_.end() ? nullptr : it->second;
}

std::vector<ScenePtr> SceneManager::scenes() const {
    std::vector<ScenePtr> out;
    // Creation order comes from order_, the objects from scenes_. The two must change together,
    // because at() throws for an identifier that is missing from the map.
    for (auto& id : order_) out.push_back(scenes_.at(id));
    return out;
}

std::vector<ScenePtr> SceneManager::scenesForBundleIdentifier(const std::string& bundleIdentifier) const {
    std::vector<ScenePtr> out;
    for (auto& id : order_) {
        auto& s = scenes_.at(id);
        if (s->clientBundleIdentifier() == bundleIdentifier) out.push_back(s);
    }
    return out;
}

ScenePtr SceneManager::createSceneWithIdentifier(const std::string& identifier, const std::string& clientBundleIdentifier,
                                                 int32_t clientPID, const SceneSettings& settings, bool external,
                                                 const plist::Value& transitionInfo) {
    return createSceneWithIdentifier(identifier, clientBundleIdentifier, clientPID, settings, SceneClientSettings{}, external,
                                     transitionInfo);
}

ScenePtr SceneManager::createSceneWithIdentifier(const std::string& identifier, const std::string& clientBundleIdentifier,
                                                 int32_t clientPID, const SceneSettings& settings,
                                                 const SceneClientSettings& clientSettings, bool external,
                                                 const plist::Value& transitionInfo) {
    // An existing scene is returned as it is and the other arguments are ignored; changing it
    // takes updateSceneWithIdentifier().
    if (auto existing = sceneWithIdentifier(identifier)) return existing;
    // Without a living delegate each creation is allowed. A refusal returns null before anything
    // has been stored.
    if (auto d = delegate_.lock())
        if (!d->sceneManagerShouldCreateScene(identifier, clientBundleIdentifier)) return nullptr;
    auto scene = std::make_shared<Scene>(identifier, clientBundleIdentifier, clientPID, external);
    scene->setSettings_(settings);
    scene->setClientSettings_(clientSettings);
    scene->setTransitionInfo_(transitionInfo);
    // The scene is complete and registered before observers hear of it, so they can read its
    // settings and find it by identifier.
    scenes_[identifier] = scene;
    order_.push_back(identifier);
    notify_([scene](SceneManagerObserver& o) { o.sceneManagerDidCreateScene(scene); });
    followScene_(scene);
    return scene;
}

bool SceneManager::updateSceneWithIdentifier(const std::string& identifier, const SceneSettings& settings,
                                             const SceneTransitionContext& context) {
    auto scene = sceneWithIdentifier(identifier);
    if (!scene) return false;
    // A copy, because the scene's settings are replaced below while the "did" notification,
    // perhaps much later, still has to carry the old ones.
    SceneSettings old = scene->settings();
    // "Will" reaches observers now, while the scene still has its old settings; the rest may wait
    // for the end of a batch.
    notifyNow_([scene, settings, context](SceneManagerObserver& o) { o.sceneManagerWillUpdateScene(scene, settings, context); });
    scene->setSettings_(settings);
    scene->setTransitionInfo_(context.info);
    notify_([scene, old, context](SceneManagerObserver& o) { o.sceneManagerDidUpdateScene(scene, old, context); });
    // Not deferred by a batch: the process changes state now, even if the "did" notification is
    // still queued.
    followScene_(scene);
    return true;
}

// True means that the scene exists, not that something changed.
bool SceneManager::updateClientSettings(const std::string& identifier, const SceneClientSettings& settings) {
    auto scene = sceneWithIdentifier(identifier);
    if (!scene) return false;
    SceneClientSettings old = scene->clientSettings();
    auto diff = SceneClientSettingsDiff::between(old, settings);
    scene->setClientSettings_(settings);
    // Fields no observer follows (compatibility mode, background style) are kept silently.
    if (diff.empty()) return true;
    notify_([scene, old, diff](SceneManagerObserver& o) { o.sceneManagerClientSettingsDidChange(scene, old, diff); });
    return true;
}

bool SceneManager::receiveActionsFromClient(const std::string& identifier, std::vector<SceneActionPtr> actions) {
    auto scene = sceneWithIdentifier(identifier);
    if (!scene) return false;
    notify_([scene, actions = std::move(actions)](SceneManagerObserver& o) { o.sceneManagerSceneDidReceiveActions(scene, actions); });
    return true;
}

// Packs all requests into a single action, one dictionary each in the given order, so one response
// answers them all. A 320 by 480 frame at the origin is written as 0, 0, 320, 480.
SceneActionPtr makeSnapshotAction(const std::vector<SceneSnapshotContext>& snapshots,
                                  std::function<void(const std::optional<Error>&)> response) {
    auto action = std::make_shared<SceneAction>();
    action->kind = SceneAction::Kind::Snapshot;
    std::vector<plist::Value> list;
    for (const auto& s : snapshots) {
        const auto& f = s.settings.frame;
        list.push_back(plist::Value::dictionary(
            {{"frame", plist::Value::array({plist::Value(f.x), plist::Value(f.y), plist::Value(f.width), plist::Value(f.height)})},
             {"interfaceOrientation", plist::Value::integer(s.settings.interfaceOrientation)},
             {"expirationInterval", plist::Value(s.expirationInterval)}}));
    }
    action->info = plist::Value::dictionary({{"snapshots", plist::Value::array(std::move(list))}});
    action->responseHandler = std::move(response);
    return action;
}

// On refusal the caller gets false, and each action that awaits a response is also answered with
// the error, so its handler is not left waiting.
bool SceneManager::sendActionsToScene(const std::string& identifier, const std::vector<SceneActionPtr>& actions) {
    auto refuse = [&](int64_t code, std::string why) {
        KESTROS_LOG(log::kInfo, "SceneManager: not sending actions to scene {}: {}", identifier, why);
        Error error(kSceneActionErrorDomain, code, std::move(why));
        // Answered after the caller is done, as a client's answer would be.
        for (const auto& a : actions)
            if (a && a->awaitsResponse()) dispatch::Queue::main()->async([a, error] { a->respond(error); });
        return false;
    };
    auto scene = sceneWithIdentifier(identifier);
    if (!scene || !scene->isValid()) return refuse(kSceneActionErrorInvalidScene, "no scene " + identifier);
    auto process = ProcessManager::sharedInstance().processForPID(scene->clientPID());
    // A pid taken by another process since is not the scene's client.
    if (process && process->bundleIdentifier() != scene->clientBundleIdentifier()) process = nullptr;
    // Three cases end in the same refusal: no matching process, one that is not running, and a
    // workspace that does not take the actions.
    auto workspace = process && process->isRunning() ? ProcessWorkspace::forProcess(process) : nullptr;
    if (!workspace || !workspace->sendActions(actions))
        return refuse(kSceneActionErrorClientNotRunning,
                      "the client of scene " + identifier + " (pid " + std::to_string(scene->clientPID()) + ") is not running");
    return true;
}

bool SceneManager::destroyScene(const std::string& identifier) {
    auto it = scenes_.find(identifier);
    if (it == scenes_.end()) return false;
    // This reference keeps the scene alive once the map entry is erased, for invalidation and for
    // the notification, which may be queued.
    ScenePtr scene = it->second;
    scenes_.erase(it);
    std::erase(order_, identifier);
    scene->invalidate_();
    notify_([scene](SceneManagerObserver& o) { o.sceneManagerDidDestroyScene(scene); });
    return true;
}

void SceneManager::destroyScenesForBundleIdentifier(const std::string& bundleIdentifier) {
    // Walks a separate list, since destroyScene() removes entries from both scenes_ and order_.
    for (auto& s : scenesForBundleIdentifier(bundleIdentifier)) destroyScene(s->identifier());
}

}  // namespace kestros::scene
