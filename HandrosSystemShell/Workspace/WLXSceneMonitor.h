#pragma once

// Follows the creation and destruction of one scene, by identifier, for a delegate (the view
// controller that hosts an application's scene). Main queue.

#include <memory>
#include <string>

#include "kestros/scene/SceneManager.h"

class WLXSceneMonitor;

class WLXSceneMonitorDelegate {
public:
    virtual ~WLXSceneMonitorDelegate() = default;
    virtual void sceneMonitorSceneWasCreated(WLXSceneMonitor&, const kestros::scene::ScenePtr&) {}
    virtual void sceneMonitorSceneWasDestroyed(WLXSceneMonitor&, const kestros::scene::ScenePtr&) {}
};

class WLXSceneMonitor : public kestros::scene::SceneManagerObserver, public std::enable_shared_from_this<WLXSceneMonitor> {
public:
    static std::shared_ptr<WLXSceneMonitor> create(std::string sceneID);
    explicit WLXSceneMonitor(std::string sceneID) : sceneID_(std::move(sceneID)) {}
    ~WLXSceneMonitor() override;

    const kestros::scene::ScenePtr& scene() const { return scene_; }
    const std::string& sceneID() const { return sceneID_; }
    void setDelegate(std::weak_ptr<WLXSceneMonitorDelegate> d) { delegate_ = std::move(d); }
    // Stops observing and drops the delegate.
    void invalidate();

    void sceneManagerDidCreateScene(const kestros::scene::ScenePtr& scene) override;
    void sceneManagerDidDestroyScene(const kestros::scene::ScenePtr& scene) override;

private:
    bool invalidated_ = false;
    kestros::scene::ScenePtr scene_;
    std::string sceneID_;
    std::weak_ptr<WLXSceneMonitorDelegate> delegate_;
};
