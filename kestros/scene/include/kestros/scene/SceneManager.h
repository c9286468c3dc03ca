#pragma once

// The scene server's scene manager: one scene per identifier, each held for a client process,
// with settings the system application sets (frame, level, backgrounded, orientation, under lock,
// occlusions) and client settings the application sets (status bar, idle timer, orientation, the
// name of its launch image, the parts of its scene it draws opaque). Observers hear of creation, updates, client-settings changes and
// destruction; changes made inside synchronizeChanges() reach them when the outermost batch ends,
// in the order made, except the will-update call, which comes at once while the scene still has
// its old settings. Main queue only.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kestros/base/Error.h"
#include "kestros/plist/Value.h"

namespace kestros::scene {

struct SceneRect {
    double x = 0, y = 0, width = 0, height = 0;
    bool operator==(const SceneRect&) const = default;
    bool isEmpty() const { return width <= 0 || height <= 0; }
};

struct SceneSettings {
    SceneRect frame;
    double level = 1;
    bool backgrounded = true;
    int64_t interfaceOrientation = 1;
    bool underLock = false;
    std::vector<SceneRect> occlusions;
    bool foreground() const { return !backgrounded; }
    bool operator==(const SceneSettings&) const = default;
};

struct SceneClientSettings {
    bool statusBarHidden = false;
    int64_t statusBarStyle = 0;
    bool idleTimerDisabled = false;
    int64_t preferredInterfaceOrientation = 0;
    bool wantsOrientationEvents = false;
    std::string defaultPNGName;
    double defaultPNGExpirationTime = 0;
    // How an application built for another screen is shown, and the style of its background.
    int64_t compatibilityMode = 0;
    int64_t backgroundStyle = 0;
    // The rectangles of the scene the client covers opaquely, in the scene's points.
    std::vector<SceneRect> occlusions;
    bool operator==(const SceneClientSettings&) const = default;
};

// Which client-settings fields differ, for observers that care about one of them.
struct SceneClientSettingsDiff {
    bool statusBar = false, idleTimer = false, orientation = false, orientationEvents = false, defaultPNG = false;
    bool occlusions = false;
    static SceneClientSettingsDiff between(const SceneClientSettings& a, const SceneClientSettings& b);
    bool empty() const { return !(statusBar || idleTimer || orientation || orientationEvents || defaultPNG || occlusions); }
};

class Scene {
public:
    Scene(std::string identifier, std::string clientBundleIdentifier, int32_t clientPID, bool external)
        : identifier_(std::move(identifier)),
          clientBundleIdentifier_(std::move(clientBundleIdentifier)),
          clientPID_(clientPID),
          external_(external) {}
    const std::string& identifier() const { return identifier_; }
    // The bundle identifier and pid of the client process that renders the scene.
    const std::string& clientBundleIdentifier() const { return clientBundleIdentifier_; }
    int32_t clientPID() const { return clientPID_; }
    void setClientPID_(int32_t pid) { clientPID_ = pid; }
    // Scenes of applications (as against the system application's own scenes).
    bool isExternalApplicationScene() const { return external_; }
    const SceneSettings& settings() const { return settings_; }
    const SceneClientSettings& clientSettings() const { return clientSettings_; }
    bool isValid() const { return valid_; }
    // The information of the transition context the scene was created or last updated with (the
    // launch options a client reads when it starts).
    const plist::Value& lastTransitionInfo() const { return transitionInfo_; }

    void setSettings_(SceneSettings s) { settings_ = std::move(s); }
    void setTransitionInfo_(plist::Value info) { transitionInfo_ = std::move(info); }
    void setClientSettings_(SceneClientSettings s) { clientSettings_ = std::move(s); }
    void invalidate_() { valid_ = false; }

private:
    std::string identifier_;
    std::string clientBundleIdentifier_;
    int32_t clientPID_;
    bool external_;
    SceneSettings settings_;
    SceneClientSettings clientSettings_;
    plist::Value transitionInfo_;
    bool valid_ = true;
};
using ScenePtr = std::shared_ptr<Scene>;

// Opaque description of why a scene changes (animation, actions), passed through to observers.
struct SceneTransitionContext {
    bool animated = true;
    std::vector<std::string> actions;
    plist::Value info;
};

struct SceneAction;
using SceneActionPtr = std::shared_ptr<SceneAction>;

class SceneManagerObserver {
public:
    virtual ~SceneManagerObserver() = default;
    virtual void sceneManagerWillBeginSceneUpdateSynchronization() {}
    virtual void sceneManagerDidEndSceneUpdateSynchronization() {}
    virtual void sceneManagerDidCreateScene(const ScenePtr&) {}
    virtual void sceneManagerWillUpdateScene(const ScenePtr&, const SceneSettings& /*newSettings*/,
                                             const SceneTransitionContext&) {}
    virtual void sceneManagerDidUpdateScene(const ScenePtr&, const SceneSettings& /*old*/, const SceneTransitionContext&) {}
    // The client is about to commit, and has committed, the update of a scene transaction.
    virtual void sceneManagerWillCommitUpdateForScene(const ScenePtr&, uint64_t /*transactionID*/) {}
    virtual void sceneManagerDidCommitUpdateForScene(const ScenePtr&, uint64_t /*transactionID*/) {}
    virtual void sceneManagerClientSettingsDidChange(const ScenePtr&, const SceneClientSettings& /*old*/,
                                                     const SceneClientSettingsDiff&) {}
    virtual void sceneManagerDidDestroyScene(const ScenePtr&) {}
    // Actions a client sent about one of its scenes (snapshot requests and others).
    virtual void sceneManagerSceneDidReceiveActions(const ScenePtr&, const std::vector<SceneActionPtr>&) {}
};

class SceneManagerDelegate {
public:
    virtual ~SceneManagerDelegate() = default;
    // Whether a client may have its scene created (the shell refuses nothing by default).
    virtual bool sceneManagerShouldCreateScene(const std::string& /*identifier*/, const std::string& /*bundle*/) {
        return true;
    }
};

// A request to snapshot a scene and its answer.
struct SceneSnapshotRequest {
    std::string sceneIdentifier;
    std::string name;
    double expiration = 0;
};

// One snapshot the client of a scene is asked to draw: of the scene under these settings, kept
// for expirationInterval seconds.
struct SceneSnapshotContext {
    SceneSettings settings;
    double expirationInterval = 0;
};
// The action that asks a scene's client for snapshots, with its answer. Its info:
//   {"snapshots": [{"frame": [x, y, width, height], "interfaceOrientation": n, "expirationInterval": s}...]}
SceneActionPtr makeSnapshotAction(const std::vector<SceneSnapshotContext>& snapshots,
                                  std::function<void(const std::optional<Error>&)> response);

class SceneManager {
public:
    static SceneManager& sharedInstance();

    void addObserver(const std::shared_ptr<SceneManagerObserver>& observer);
    void removeObserver(const SceneManagerObserver* observer);
    void setDelegate(std::weak_ptr<SceneManagerDelegate> delegate) { delegate_ = std::move(delegate); }

    ScenePtr sceneWithIdentifier(const std::string& identifier) const;
    std::vector<ScenePtr> scenes() const;
    std::vector<ScenePtr> scenesForBundleIdentifier(const std::string& bundleIdentifier) const;

    // Creates the scene (or answers the existing one); nullptr when the delegate refuses.
    ScenePtr createSceneWithIdentifier(const std::string& identifier, const std::string& clientBundleIdentifier,
                                       int32_t clientPID, const SceneSettings& settings, bool external = true,
                                       const plist::Value& transitionInfo = {});
    // The same, for a scene of the system application that starts with client settings of its own.
    ScenePtr createSceneWithIdentifier(const std::string& identifier, const std::string& clientBundleIdentifier,
                                       int32_t clientPID, const SceneSettings& settings,
                                       const SceneClientSettings& clientSettings, bool external = true,
                                       const plist::Value& transitionInfo = {});
    // Applies new settings; false for an unknown scene.
    bool updateSceneWithIdentifier(const std::string& identifier, const SceneSettings& settings,
                                   const SceneTransitionContext& context = {});
    // From the client side: the application changed its client settings.
    bool updateClientSettings(const std::string& identifier, const SceneClientSettings& settings);
    // From the client side: actions about the scene; false for an unknown scene.
    bool receiveActionsFromClient(const std::string& identifier, std::vector<SceneActionPtr> actions);
    // To the client side: the actions go to the scene's process through its workspace. False,
    // with nothing sent, for an unknown or destroyed scene or a client that is not running; then
    // each action that wants an answer gets that error, on the main queue, after this returns.
    bool sendActionsToScene(const std::string& identifier, const std::vector<SceneActionPtr>& actions);
    bool destroyScene(const std::string& identifier);
    // Destroys every scene of a client (its process went away).
    void destroyScenesForBundleIdentifier(const std::string& bundleIdentifier);

    // Batches the observer calls of the changes made inside the block.
    void synchronizeChanges(const std::function<void()>& block);
    bool isSynchronizing() const { return batchDepth_ > 0; }

    // The client's commit of a scene update: runs the block on the main queue, or, while commits
    // are held (a client that does not draw), when they are released.
    void requestSceneCommit(const std::string& identifier, std::function<void()> committed);
    // Hands a scene update to its client: observers hear will-commit now and did-commit when the
    // client commits; then done runs. Answers the update's transaction identifier.
    uint64_t commitSceneUpdate(const ScenePtr& scene, std::function<void()> done);
    void setHoldsSceneCommits(bool hold);
    size_t heldSceneCommits() const { return heldCommits_.size(); }

    // The snapshot requests sent to clients, oldest first (tests read them).
    void requestSnapshot(SceneSnapshotRequest request) { snapshotRequests_.push_back(std::move(request)); }
    const std::vector<SceneSnapshotRequest>& snapshotRequests() const { return snapshotRequests_; }

    void reset_();
    void processDidFinishLaunching_(const std::string& bundleIdentifier);
    // An assertion on the app (by bundle identifier) or on the process (pid) began or ended.
    void processAssertionsDidChange_(const std::string& bundleIdentifier, int32_t pid);

private:
    void notify_(std::function<void(SceneManagerObserver&)> call);
    void notifyNow_(const std::function<void(SceneManagerObserver&)>& call);
    void followScene_(const ScenePtr& scene);
    void flush_();

    std::map<std::string, ScenePtr> scenes_;
    std::vector<std::string> order_;
    std::vector<std::weak_ptr<SceneManagerObserver>> observers_;
    std::weak_ptr<SceneManagerDelegate> delegate_;
    std::vector<std::function<void(SceneManagerObserver&)>> batched_;
    std::vector<SceneSnapshotRequest> snapshotRequests_;
    std::vector<std::function<void()>> heldCommits_;
    bool holdCommits_ = false;
    uint64_t generation_ = 0;
    uint64_t nextTransactionID_ = 1;
    int batchDepth_ = 0;
};

}  // namespace kestros::scene
