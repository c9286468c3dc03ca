/*
 * Keeps scene_ equal to the live scene that has the watched identifier, or null. It starts from a
 * lookup in the scene manager and then follows the manager's create and destroy callbacks, passing
 * matching ones to the delegate.
 */
#include "HandrosSystemShell/Workspace/WLXSceneMonitor.h"

std::shared_ptr<WLXSceneMonitor> WLXSceneMonitor::create(std::string sceneID) {
    auto m = std::make_shared<WLXSceneMonitor>(std::move(sceneID));
    auto& sm = kestros::scene::SceneManager::sharedInstance();
    // A scene that already exists is adopted silently, as no delegate can be set yet; owners
    // should read scene() after create().
    if (auto s = sm.sceneWithIdentifier(m->sceneID_); s && s->isValid()) m->scene_ = s;
    sm.addObserver(m);
    return m;
}

WLXSceneMonitor::~WLXSceneMonitor() { kestros::scene::SceneManager::sharedInstance().removeObserver(this); }

void WLXSceneMonitor::invalidate() {
    invalidated_ = true;
    kestros::scene::SceneManager::sharedInstance().removeObserver(this);
    delegate_.reset();
}

void WLXSceneMonitor::sceneManagerDidCreateScene(const kestros::scene::ScenePtr& s) {
    if (invalidated_ || scene_ || s->identifier() != sceneID_) return;
    scene_ = s;
    if (auto d = delegate_.lock()) d->sceneMonitorSceneWasCreated(*this, s);
}

void WLXSceneMonitor::sceneManagerDidDestroyScene(const kestros::scene::ScenePtr& s) {
    if (invalidated_ || s != scene_) return;
    // Held locally so the delegate still receives the scene, while scene() already returns null
    // during the callback.
    auto gone = scene_;
    scene_.reset();
    if (auto d = delegate_.lock()) d->sceneMonitorSceneWasDestroyed(*this, gone);
}
