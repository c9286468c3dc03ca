#include "HandrosSystemShell/Workspace/HDRSHLSceneManager.h"

#include <algorithm>
#include <cmath>

#include "HandrosSystemShell/Workspace/HDRSHLApplication.h"
#include "HandrosSystemShell/Workspace/HDRSHLApplicationsManager.h"
#include "HandrosSystemShell/Workspace/HDRSHLShellServices.h"
#include "HandrosSystemShell/Workspace/HDRSHLUIDelegate.h"
#include "kestros/base/Singleton.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/log/Log.h"

namespace scene = kestros::scene;
using kestros::plist::Value;

// ---- backgrounded-status assertion --------------------------------------------------------------

HDRSHLSceneBackgroundedStatusAssertion::HDRSHLSceneBackgroundedStatusAssertion(std::vector<scene::ScenePtr> scenes,
                                                                               std::function<void()> invalidation)
    : scenes_(std::move(scenes)), synchronizingQueue_(kestros::dispatch::Queue::createSerial("")) {
    auto cell = std::make_shared<std::function<void()>>(std::move(invalidation));
    synchronousInvalidationBlock_ = [cell] {
        auto pending = std::move(*cell);
        *cell = nullptr;
        if (pending) pending();
    };
    // The guard: when the holder lets the assertion go without invalidating it, the callback still
    // in the cell moves to the main queue.
    auto queue = synchronizingQueue_;
    invalidationAction_ = std::shared_ptr<void>(nullptr, [queue, cell](void*) {
        queue->async([cell] {
            auto pending = std::move(*cell);
            *cell = nullptr;
            if (pending) kestros::dispatch::Queue::main()->async(std::move(pending));
        });
    });
}

HDRSHLSceneBackgroundedStatusAssertion::~HDRSHLSceneBackgroundedStatusAssertion() = default;

void HDRSHLSceneBackgroundedStatusAssertion::invalidate() { synchronizingQueue_->sync(synchronousInvalidationBlock_); }

// ---- manager ------------------------------------------------------------------------------------

std::shared_ptr<HDRSHLSceneManager> HDRSHLSceneManager::sharedInstance() {
    static auto* slot = [] {
        auto* created = new std::shared_ptr<HDRSHLSceneManager>;
        kestros::registerSingletonReset([created] { created->reset(); });
        return created;
    }();
    if (!*slot) {
        *slot = std::make_shared<HDRSHLSceneManager>();
        (*slot)->start_();
    }
    return *slot;
}

HDRSHLSceneManager::HDRSHLSceneManager() = default;

void HDRSHLSceneManager::start_() {
    auto& sm = scene::SceneManager::sharedInstance();
    sm.addObserver(shared_from_this());
    for (auto& s : sm.scenes()) sceneManagerDidCreateScene(s);
    // Other programs start from what is in front now, also when nothing is.
    publishLayout_();
}

void HDRSHLSceneManager::add_(SceneSet& s, const scene::ScenePtr& scene) {
    if (std::find(s.begin(), s.end(), scene) == s.end()) s.push_back(scene);
}

void HDRSHLSceneManager::remove_(SceneSet& s, const scene::Scene* scene) {
    std::erase_if(s, [scene](auto& x) { return x.get() == scene; });
}

bool HDRSHLSceneManager::isShellScene_(const scene::ScenePtr& s) const {
    if (!s->isExternalApplicationScene()) return true;
    auto d = HDRSHLCurrentUIDelegate();
    return d && d->systemAppBundleIdentifier() == s->clientBundleIdentifier();
}

bool HDRSHLSceneManager::isAssertedBackground(const scene::Scene* s) const {
    auto it = assertedBackground_.find(s);
    return it != assertedBackground_.end() && it->second > 0;
}

void HDRSHLSceneManager::sceneManagerDidCreateScene(const scene::ScenePtr& s) {
    // Every scene here belongs to an application process (the shell's own included).
    add_(applicationScenes_, s);
    if (!isShellScene_(s)) add_(external_, s);
    sceneManagerWillUpdateScene(s, s->settings(), {});
}

void HDRSHLSceneManager::_updateStateForScene(const scene::ScenePtr& s, const scene::SceneSettings& settings) {
    bool in = s->isValid() && !settings.backgrounded && !isAssertedBackground(s.get());
    if (in) {
        add_(foreground_, s);
        if (!isShellScene_(s)) add_(externalForeground_, s);
    } else {
        remove_(foreground_, s.get());
        remove_(externalForeground_, s.get());
    }
    publishLayout_(s.get(), &settings);
}

scene::DisplayLayout HDRSHLSceneManager::layout_(const scene::Scene* changed, const scene::SceneSettings* pending) const {
    struct Entry {
        scene::ScenePtr scene;
        double level;
        size_t order;
        bool application;
    };
    std::vector<Entry> entries;
    for (size_t i = 0; i < foreground_.size(); ++i) {
        const auto& s = foreground_[i];
        double level = s.get() == changed && pending ? pending->level : s->settings().level;
        entries.push_back({s, level, i, !isShellScene_(s)});
    }
    // Highest first; of two at one level, the one that came in front last.
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        return a.level != b.level ? a.level > b.level : a.order > b.order;
    });
    std::optional<double> topApplication;
    for (const auto& e : entries)
        if (e.application && (!topApplication || e.level > *topApplication)) topApplication = e.level;
    scene::DisplayLayout layout;
    bool focusGiven = false;
    for (const auto& e : entries) {
        scene::DisplayElement element;
        element.level = std::llround(e.level);
        if (e.application) {
            element.identifier = e.scene->clientBundleIdentifier();
            element.bundleIdentifier = element.identifier;
            element.isApplication = true;
            element.layoutRole = scene::kDisplayLayoutRolePrimary;
            element.hasKeyboardFocus = !focusGiven;
            focusGiven = true;
        } else if (topApplication && e.level > *topApplication) {
            // The shell's own screen over the app (a glance, an alert): an overlay.
            element.identifier = e.scene->identifier();
            element.layoutRole = scene::kDisplayLayoutRoleOverlay;
        } else {
            continue;  // the shell itself in front is no element of the layout
        }
        if (element.identifier.empty()) continue;
        layout.elements.push_back(std::move(element));
        if (layout.elements.size() == scene::kDisplayLayoutMaxElements) break;
    }
    return layout;
}

void HDRSHLSceneManager::publishLayout_(const scene::Scene* changed, const scene::SceneSettings* pending) {
    auto layout = layout_(changed, pending);
    if (publishedLayout_ == layout) return;
    publishedLayout_ = layout;
    scene::DisplayLayoutTable::setLayout(scene::Display::Main, std::move(layout));
}

void HDRSHLSceneManager::sceneManagerWillUpdateScene(const scene::ScenePtr& s, const scene::SceneSettings& settings,
                                                     const scene::SceneTransitionContext& context) {
    _updateStateForScene(s, settings);
    const auto& old = s->settings();
    bool toBackground = !old.backgrounded && settings.backgrounded;
    bool toFront = old.backgrounded && !settings.backgrounded;
    bool underLock = !old.underLock && settings.underLock;
    if (!(toBackground || toFront || underLock) || isShellScene_(s)) return;
    if (toBackground || underLock) {
        auto action = std::make_shared<HDRSHLSceneSnapshotAction>();
        action->sceneIdentifier = s->identifier();
        action->expiration = 5.0;
        pendingSnapshots_.push_back(action);
        scene::SceneManager::sharedInstance().requestSnapshot({s->identifier(), "LDSuspendSnapshot", 5.0});
        // The client answers the action with a snapshot of the scene as it leaves the screen.
        if (auto app = HDRSHLApplicationsManager::sharedInstance().applicationWithBundleIdentifier(s->clientBundleIdentifier())) {
            HDRSHLApplication::SnapshotRequest request;
            request.name = "LDSuspendSnapshot";
            request.scale = 2;
            request.frame = old.frame;
            app->saveSnapshotForScene(s, request, [weak = weak_from_this(), action](int64_t) {
                if (auto self = weak.lock()) self->snapshotActionAnswered(action);
            });
        }
    } else {
        std::erase_if(pendingSnapshots_, [&](auto& a) {
            if (a->sceneIdentifier != s->identifier()) return false;
            a->invalidated = true;
            return true;
        });
    }
}

std::vector<std::shared_ptr<HDRSHLSceneSnapshotAction>> HDRSHLSceneManager::pendingSnapshots() const { return pendingSnapshots_; }

void HDRSHLSceneManager::snapshotActionAnswered(const std::shared_ptr<HDRSHLSceneSnapshotAction>& action) {
    kestros::dispatch::Queue::main()->async([weak = weak_from_this(), action] {
        if (auto self = weak.lock()) std::erase(self->pendingSnapshots_, action);
    });
}

HDRSHLSceneBackgroundedStatusAssertionPtr HDRSHLSceneManager::assertBackgroundedStatusForScenes(
    const std::vector<scene::ScenePtr>& scenes) {
    if (scenes.empty()) return nullptr;
    auto a = std::make_shared<HDRSHLSceneBackgroundedStatusAssertion>(scenes, [weak = weak_from_this(), scenes] {
        auto self = weak.lock();
        if (!self) return;
        for (auto& s : scenes) {
            if (--self->assertedBackground_[s.get()] <= 0) self->assertedBackground_.erase(s.get());
            self->_updateStateForScene(s, s->settings());
        }
    });
    for (auto& s : scenes) {
        ++assertedBackground_[s.get()];
        _updateStateForScene(s, s->settings());
    }
    return a;
}

void HDRSHLSceneManager::sceneManagerClientSettingsDidChange(const scene::ScenePtr& s, const scene::SceneClientSettings& old,
                                                             const scene::SceneClientSettingsDiff& diff) {
    auto app = HDRSHLApplicationsManager::sharedInstance().applicationWithBundleIdentifier(s->clientBundleIdentifier());
    const auto& now = s->clientSettings();
    if (diff.idleTimer) {
        if (auto d = HDRSHLCurrentUIDelegate()) d->resetIdleTimerAndUndim(now.idleTimerDisabled);
        else if (now.idleTimerDisabled && HDRSHLShellServices::shared().backlightOnForReason)
            HDRSHLShellServices::shared().backlightOnForReason(41);
    }
    if (diff.orientation) {
        auto settings = s->settings();
        int64_t want = now.preferredInterfaceOrientation, cur = settings.interfaceOrientation;
        bool portrait = want == 1 || want == 2, curPortrait = cur == 1 || cur == 2;
        bool landscape = want == 3 || want == 4, curLandscape = cur == 3 || cur == 4;
        if ((!portrait && curPortrait) || (!landscape && curLandscape)) {
            settings.frame.x = 0;
            settings.frame.y = 0;
        }
        settings.interfaceOrientation = want;
        scene::SceneManager::sharedInstance().updateSceneWithIdentifier(s->identifier(), settings);
    }
    if (diff.orientationEvents && HDRSHLShellServices::shared().updateOrientationDetectionSettings)
        HDRSHLShellServices::shared().updateOrientationDetectionSettings();
    if (!app) return;
    if (diff.defaultPNG && !now.defaultPNGName.empty())
        HDRSHLApplication::setDefaultValue(Value(now.defaultPNGName), kLDDefaultPNGNameKey, app->displayIdentifier());
    if (diff.statusBar) {
        app->setFlagForStateSetting(now.statusBarHidden ? kHDRSHLFlagYes : kHDRSHLFlagNo, kHDRSHLStateSettingStatusBarHidden);
        app->setObjectForStateSetting(Value(now.statusBarStyle), kHDRSHLStateSettingStatusBarStyle);
    }
}

HDRSHLApplication::SnapshotRequest HDRSHLSceneManager::snapshotRequestFromContext(const Value& context,
                                                                                  const scene::SceneRect& sceneFrame) {
    HDRSHLApplication::SnapshotRequest r;
    r.frame = sceneFrame;
    if (!context.isDictionary()) return r;
    r.name = context.getString("name").value_or("");
    // A scale the picture cannot be drawn at keeps the default.
    if (auto scale = context.getDouble("scale"); scale && std::isfinite(*scale) && *scale > 0 && *scale <= 4) r.scale = *scale;
    if (auto e = context.getDouble("expirationDate"); e && std::isfinite(*e)) r.expirationDate = *e;
    return r;
}

void HDRSHLSceneManager::sceneManagerSceneDidReceiveActions(const scene::ScenePtr& s, const std::vector<scene::SceneActionPtr>& actions) {
    for (auto& a : actions) {
        if (!a || _handleAction(a, s))
            continue;
        std::string what = a->kind == scene::SceneAction::Kind::OpenURL ? "OpenURL " + a->url : "action";
        kestros::log::message(kestros::log::kNotice, "Ignoring unhandled action directed at scene {}: {}", s->identifier(), what);
    }
}

bool HDRSHLSceneManager::_handleAction(const scene::SceneActionPtr& action, const scene::ScenePtr& s) {
    if (action->kind != scene::SceneAction::Kind::SnapshotRequest) return false;
    auto answer = [action](int64_t code) {
        if (action->response) action->response(code);
    };
    auto app = HDRSHLApplicationsManager::sharedInstance().applicationWithBundleIdentifier(s->clientBundleIdentifier());
    if (!app) {
        answer(4);
        return true;
    }
    auto request = snapshotRequestFromContext(action->info, s->settings().frame);
    if (action->snapshotType == 1) app->saveSnapshotForScene(s, request, answer);
    else if (action->snapshotType == 2) app->deleteSnapshotForContext(s->identifier(), request, answer);
    else answer(1);
    return true;
}

void HDRSHLSceneManager::deviceOrientationChangedTo(int64_t orientation) {
    auto& sm = scene::SceneManager::sharedInstance();
    sm.synchronizeChanges([&] {
        for (auto& s : sm.scenes()) {
            auto settings = s->settings();
            int64_t cur = settings.interfaceOrientation;
            bool curPortrait = cur == 1 || cur == 2, newPortrait = orientation == 1 || orientation == 2;
            bool curLandscape = cur == 3 || cur == 4, newLandscape = orientation == 3 || orientation == 4;
            if ((curPortrait && !newPortrait) || (curLandscape && !newLandscape)) {
                settings.frame.x = 0;
                settings.frame.y = 0;
            }
            settings.interfaceOrientation = orientation;
            sm.updateSceneWithIdentifier(s->identifier(), settings);
        }
    });
}

void HDRSHLSceneManager::sceneManagerDidDestroyScene(const scene::ScenePtr& s) {
    for (auto* set : {&applicationScenes_, &foreground_, &external_, &externalForeground_, &daemon_}) remove_(*set, s.get());
    publishLayout_();
}

std::string HDRSHLSceneManager::description() const {
    auto ids = [](const SceneSet& s) {
        std::string out;
        for (auto& x : s) out += (out.empty() ? "" : ", ") + x->identifier();
        return "{" + out + "}";
    };
    auto without = [](const SceneSet& all, const SceneSet& minus) {
        SceneSet out;
        for (auto& x : all)
            if (std::find(minus.begin(), minus.end(), x) == minus.end()) out.push_back(x);
        return out;
    };
    SceneSet asserted;
    for (auto& s : applicationScenes_)
        if (isAssertedBackground(s.get())) asserted.push_back(s);
    return fmt::format(
        "<HDRSHLSceneManager: internalAppScenes = {}; externalAppScenes = {}; internalForegroundAppScenes = {}; "
        "externalForegroundAppScenes = {}; assertedBackgroundScenes = {}>",
        ids(without(applicationScenes_, external_)), ids(external_), ids(without(foreground_, externalForeground_)),
        ids(externalForeground_), ids(asserted));
}
