#pragma once

// The shell's delegate and observer of the scene server's scene manager: the sets of application
// scenes (all, in front, of applications other than the shell), scenes held as backgrounded while
// a context switch runs, a snapshot request when a scene goes to the background or under the
// lock, and the applications' client settings (idle timer, orientation, status bar, launch image
// name). It publishes the main display's layout (the applications in front, and the shell's own
// scenes above them) whenever that changes, so that other programs know which app is in front.
// Main queue.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "HandrosSystemShell/Workspace/HDRSHLApplication.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/scene/DisplayLayoutMonitor.h"
#include "kestros/scene/SceneManager.h"
#include "kestros/scene/SystemService.h"

// Holds scenes as backgrounded; the callback runs exactly once: at invalidate(), on the
// assertion's own serial queue while the caller waits, or, when the holder drops the assertion
// without invalidating it, soon after on the main queue. The callback sits in one cell that only
// the assertion's queue reads and empties, so the two paths never both run it.
class HDRSHLSceneBackgroundedStatusAssertion {
public:
    HDRSHLSceneBackgroundedStatusAssertion(std::vector<kestros::scene::ScenePtr> scenes, std::function<void()> invalidation);
    ~HDRSHLSceneBackgroundedStatusAssertion();
    void invalidate();
    const std::vector<kestros::scene::ScenePtr>& scenes() const { return scenes_; }
    const kestros::dispatch::QueuePtr& synchronizingQueue() const { return synchronizingQueue_; }

private:
    std::vector<kestros::scene::ScenePtr> scenes_;
    kestros::dispatch::QueuePtr synchronizingQueue_;
    // Released with the assertion: its release queues the drop path on the assertion's queue.
    std::shared_ptr<void> invalidationAction_;
    std::function<void()> synchronousInvalidationBlock_;
};
using HDRSHLSceneBackgroundedStatusAssertionPtr = std::shared_ptr<HDRSHLSceneBackgroundedStatusAssertion>;

struct HDRSHLSceneSnapshotAction {
    std::string sceneIdentifier;
    double expiration = 5.0;
    bool invalidated = false;
};

class HDRSHLSceneManager : public kestros::scene::SceneManagerObserver,
                           public std::enable_shared_from_this<HDRSHLSceneManager> {
public:
    static std::shared_ptr<HDRSHLSceneManager> sharedInstance();

    std::vector<kestros::scene::ScenePtr> applicationScenes() const { return list_(applicationScenes_); }
    std::vector<kestros::scene::ScenePtr> foregroundApplicationScenes() const { return list_(foreground_); }
    std::vector<kestros::scene::ScenePtr> externalApplicationScenes() const { return list_(external_); }
    std::vector<kestros::scene::ScenePtr> externalForegroundApplicationScenes() const { return list_(externalForeground_); }
    bool isAssertedBackground(const kestros::scene::Scene* s) const;

    HDRSHLSceneBackgroundedStatusAssertionPtr assertBackgroundedStatusForScenes(const std::vector<kestros::scene::ScenePtr>& scenes);

    // Snapshot actions sent and not yet answered.
    std::vector<std::shared_ptr<HDRSHLSceneSnapshotAction>> pendingSnapshots() const;
    void snapshotActionAnswered(const std::shared_ptr<HDRSHLSceneSnapshotAction>& action);
    // Applies a device orientation to every scene.
    void deviceOrientationChangedTo(int64_t orientation);
    std::string description() const;

    void sceneManagerDidCreateScene(const kestros::scene::ScenePtr&) override;
    void sceneManagerWillUpdateScene(const kestros::scene::ScenePtr&, const kestros::scene::SceneSettings&,
                                     const kestros::scene::SceneTransitionContext&) override;
    void sceneManagerClientSettingsDidChange(const kestros::scene::ScenePtr&, const kestros::scene::SceneClientSettings&,
                                             const kestros::scene::SceneClientSettingsDiff&) override;
    void sceneManagerDidDestroyScene(const kestros::scene::ScenePtr&) override;
    void sceneManagerSceneDidReceiveActions(const kestros::scene::ScenePtr&,
                                            const std::vector<kestros::scene::SceneActionPtr>&) override;
    // Snapshot requests are the only actions handled (true); every other kind answers false.
    bool _handleAction(const kestros::scene::SceneActionPtr& action, const kestros::scene::ScenePtr& scene);
    // Reads the context a client sends with a snapshot request (name, scale, expiration).
    static HDRSHLApplication::SnapshotRequest snapshotRequestFromContext(const kestros::plist::Value& context,
                                                                         const kestros::scene::SceneRect& sceneFrame);

    HDRSHLSceneManager();
    void start_();

private:
    using SceneSet = std::vector<kestros::scene::ScenePtr>;
    static std::vector<kestros::scene::ScenePtr> list_(const SceneSet& s) { return s; }
    static void add_(SceneSet& s, const kestros::scene::ScenePtr& scene);
    static void remove_(SceneSet& s, const kestros::scene::Scene* scene);
    bool isShellScene_(const kestros::scene::ScenePtr& scene) const;
    void _updateStateForScene(const kestros::scene::ScenePtr& scene, const kestros::scene::SceneSettings& settings);
    // The layout of the scenes in front; `pending` are the settings the changed scene is about to take.
    kestros::scene::DisplayLayout layout_(const kestros::scene::Scene* changed,
                                          const kestros::scene::SceneSettings* pending) const;
    void publishLayout_(const kestros::scene::Scene* changed = nullptr,
                        const kestros::scene::SceneSettings* pending = nullptr);

    SceneSet applicationScenes_, foreground_, external_, externalForeground_, daemon_;
    std::map<const kestros::scene::Scene*, int> assertedBackground_;
    std::vector<std::shared_ptr<HDRSHLSceneSnapshotAction>> pendingSnapshots_;
    std::optional<kestros::scene::DisplayLayout> publishedLayout_;
};
