/*
 * Transactions that carry scene changes through the scene manager and complete by way of named
 * milestones. The application transaction finds or launches the process, then adds one child
 * transaction per requested scene and satisfies its own milestone when the last child completes.
 * Each child creates or updates its scene inside a batch and then asks for a commit, whose
 * callback may satisfy the child's milestone. A separate transaction waits for one particular
 * scene to be destroyed. Callbacks hold transactions weakly, so a pending commit does not keep one
 * alive.
 */
#include "kestros/scene/SceneTransactions.h"

#include <algorithm>

#include "kestros/log/Log.h"

namespace kestros::scene {

// ---- scene update -------------------------------------------------------------------------------

SceneUpdateTransaction::SceneUpdateTransaction(std::string sceneIdentifier, std::string bundleIdentifier, int32_t pid,
                                               SceneSettings settings, SceneTransitionContext context,
                                               ClientSettingsProvider clientSettings)
    : sceneIdentifier_(std::move(sceneIdentifier)),
      bundleIdentifier_(std::move(bundleIdentifier)),
      pid_(pid),
      settings_(std::move(settings)),
      context_(std::move(context)),
      clientSettings_(std::move(clientSettings)) {}

void SceneUpdateTransaction::_begin() {
    auto& sm = SceneManager::sharedInstance();
    // Added before the commit is requested, so the milestone exists by the time the callback
    // satisfies it.
    if (waitsForCommit_) addMilestone(kSceneUpdateDidCommitMilestone);
    ScenePtr scene;
    // Batched so that observers hear of the creation only after the initial client settings are in
    // place.
    sm.synchronizeChanges([&] {
        scene = sm.sceneWithIdentifier(sceneIdentifier_);
        if (!scene) {
            scene = sm.createSceneWithIdentifier(sceneIdentifier_, bundleIdentifier_, pid_, settings_, true, context_.info);
            // Only a new scene takes the provider's settings. They are set directly on the scene,
            // so they count as its starting state and no client settings change is announced.
            if (scene && clientSettings_)
                if (auto initial = clientSettings_()) scene->setClientSettings_(*initial);
        } else {
            // The application may have been launched again since the scene was made. The pid is
            // replaced before the update so that observers, and later sendActionsToScene(), see
            // the current client.
            scene->setClientPID_(pid_);
            sm.updateSceneWithIdentifier(sceneIdentifier_, settings_, context_);
        }
    });
    // Creation gives null only when the manager's delegate refuses the scene.
    if (!scene) {
        failWithReason("the scene was refused");
        return;
    }
    // Runs before the manager announces the commit, the last point at which the owner can prepare
    // the scene for it.
    if (willCommit) willCommit(scene);
    // A background launch does not wait for the client's first commit; the commit is still made.
    sm.commitSceneUpdate(scene, [weak = std::weak_ptr<Transaction>(shared_from_this()), waits = waitsForCommit_] {
        if (auto self = weak.lock(); self && waits) self->satisfyMilestone(kSceneUpdateDidCommitMilestone);
    });
}

// ---- wait for destruction -----------------------------------------------------------------------

struct WaitForSceneDestructionTransaction::Watcher : SceneManagerObserver {
    // Weak because the transaction owns the watcher; a strong reference would keep both alive for
    // good.
    std::weak_ptr<Transaction> owner;
    std::string identifier;
    // Used only for comparison. The transaction's scene_ keeps the object alive, so its address
    // cannot pass to another scene meanwhile.
    const Scene* scene = nullptr;
    void sceneManagerDidDestroyScene(const ScenePtr& s) override {
        // Compared by object, not by identifier, so a later scene under the same identifier is not
        // mistaken for this one.
        if (s.get() != scene) return;
        if (auto o = owner.lock()) o->satisfyMilestone("sceneDestroyed");
    }
};

WaitForSceneDestructionTransaction::WaitForSceneDestructionTransaction(ScenePtr scene) : scene_(std::move(scene)) {}

WaitForSceneDestructionTransaction::~WaitForSceneDestructionTransaction() {
    if (watcher_) SceneManager::sharedInstance().removeObserver(watcher_.get());
}

void WaitForSceneDestructionTransaction::_begin() {
    auto& sm = SceneManager::sharedInstance();
    // Nothing to wait for: the scene is null, invalid or no longer registered, or another object
    // now has its identifier. No milestone is added then.
    if (!scene_ || !scene_->isValid() || sm.sceneWithIdentifier(scene_->identifier()) != scene_) return;
    addMilestone("sceneDestroyed");
    watcher_ = std::make_shared<Watcher>();
    watcher_->owner = shared_from_this();
    watcher_->identifier = scene_->identifier();
    watcher_->scene = scene_.get();
    // The manager holds observers weakly; watcher_ is what keeps this one alive until the
    // transaction ends.
    sm.addObserver(watcher_);
}

// ---- application update -------------------------------------------------------------------------

ApplicationUpdateScenesTransaction::ApplicationUpdateScenesTransaction(std::string bundleIdentifier,
                                                                       ExecutionContextProvider provider)
    : bundleIdentifier_(std::move(bundleIdentifier)), provider_(std::move(provider)) {}

// Only records the request. Requests are turned into child transactions in _begin(), so they must
// be added before it runs.
void ApplicationUpdateScenesTransaction::updateSceneWithIdentifier(std::string identifier, SceneSettings settings,
                                                                   SceneTransitionContext context,
                                                                   SceneUpdateTransaction::ClientSettingsProvider clientSettings) {
    requests_.push_back({std::move(identifier), std::move(settings), std::move(context), std::move(clientSettings)});
}

void ApplicationUpdateScenesTransaction::addUpdateObserver(const std::shared_ptr<ApplicationUpdateScenesObserver>& observer) {
    if (observer) updateObservers_.push_back(observer);
}

void ApplicationUpdateScenesTransaction::_begin() {
    auto& pm = ProcessManager::sharedInstance();
    process_ = pm.applicationProcessForBundleIdentifier(bundleIdentifier_);
    if (!process_) {
        // The provider is asked only when a process has to be launched; one that already exists is
        // used as it is.
        ExecutionContext ctx = provider_ ? provider_() : ExecutionContext{};
        process_ = pm.createApplicationProcess(bundleIdentifier_, ctx, &launchError_);
        if (!process_) {
            failWithReason("failed to launch " + bundleIdentifier_ + ": " + launchError_);
            return;
        }
    }
    addMilestone(kSynchronizedCommitMilestone);
    if (requests_.empty()) {
        satisfyMilestone(kSynchronizedCommitMilestone);
        return;
    }
    // Set to the full number before the first child is added. Counting up inside the loop could
    // reach zero too early if a child completed while being added: three requests must go 3, 2, 1,
    // 0.
    pendingUpdates_ = requests_.size();
    for (auto& r : requests_) {
        auto update = std::make_shared<SceneUpdateTransaction>(r.identifier, bundleIdentifier_, process_->pid(), r.settings,
                                                               r.context, r.clientSettings);
        // The child belongs to this transaction, so a strong reference back would form a cycle.
        update->willCommit = [weak = std::weak_ptr<Transaction>(shared_from_this())](const ScenePtr& scene) {
            auto self = std::static_pointer_cast<ApplicationUpdateScenesTransaction>(weak.lock());
            if (!self) return;
            for (auto& w : self->updateObservers_)
                if (auto o = w.lock()) o->transactionWillCommitSceneUpdate(*self, scene);
        };
        addChildTransaction(update);
    }
}

void ApplicationUpdateScenesTransaction::_childTransactionDidComplete(Transaction& child) {
    // Children of other kinds do not count towards the synchronized commit.
    if (!dynamic_cast<SceneUpdateTransaction*>(&child)) return;
    if (pendingUpdates_ > 0 && --pendingUpdates_ == 0) satisfyMilestone(kSynchronizedCommitMilestone);
}

}  // namespace kestros::scene
