#include "Whirlex/Alerts/WLXAlertServices.h"

#include "HandrosSystemShell/Workspace/HDRSHLWorkspace.h"
#include "kestros/wlx/GlanceSettingsStore.h"
#include "kestros/notify/NotificationCenter.h"

#include <mutex>
#include <utility>

#include "Whirlex/Backlight/WLXShellBacklight.h"
#include "Whirlex/Launch/WLXStoreDemoSupport.h"
#include "Whirlex/UI/TileNavigation/WLXAlertBackgrounds.h"
#include "Whirlex/UITriggers/WLXUITriggerGenericAlert.h"
#include "Whirlex/UITriggers/WLXUIUsageMeteringManager.h"
#include "kestros/audio/SystemSound.h"
#include "kestros/base/Singleton.h"
#include "kestros/log/Log.h"
#include "kestros/wlx/WLXSAlertSuppressionAssertion.h"
#include "kestros/bundle/Bundle.h"
#include "kestros/dispatch/Queue.h"

namespace whirlex {
namespace {

// A provider that registers itself with the alert manager when it is first asked for.
class SelfRegisteringProvider : public WLXAlertProvider {
public:
    explicit SelfRegisteringProvider(std::string name) : name_(std::move(name)) {}
    std::string providerName() const override { return name_; }

private:
    std::string name_;
};

std::mutex gMutex;
std::vector<std::string>& made() {
    static auto* v = new std::vector<std::string>;
    return *v;
}

void createOnce(const char* name) {
    static std::once_flag once;
    std::call_once(once, [] {
        kestros::registerSingletonReset([] {
            std::lock_guard lock(gMutex);
            made().clear();
        });
    });
    {
        std::lock_guard lock(gMutex);
        for (auto& m : made())
            if (m == name) return;
        made().emplace_back(name);
    }
    WLXNoteComponentCreated(name);
    WLXAlertManager::sharedInstance()->registerAlertProvider(std::make_shared<SelfRegisteringProvider>(name));
}

}  // namespace

std::shared_ptr<WLXGlanceAlertProvider> WLXGlanceAlertProvider::sharedGlanceAlertProvider() {
    static std::mutex m;
    static std::shared_ptr<WLXGlanceAlertProvider> shared;
    static std::once_flag once;
    std::call_once(once, [] {
        kestros::registerSingletonReset([] {
            std::lock_guard lock(m);
            shared.reset();
        });
    });
    std::lock_guard lock(m);
    if (!shared) {
        shared = std::make_shared<WLXGlanceAlertProvider>();
        WLXNoteComponentCreated("WLXGlanceAlertProvider");
    }
    return shared;
}

void WLXGlanceAlertProvider::displayGlanceWithVantleKitIdentifier(
    const std::string& identifier, std::function<void(bool, std::optional<kestros::Error>)> completion) {
    auto main = kestros::dispatch::Queue::main();
    auto definition = kestros::wlx::GlanceSettingsStore::sharedInstance().definitionForAppGlanceIdentifier(identifier);
    auto server = WUISGlanceManager::sharedInstance().server();
    if (!definition || !server) {
        main->async([identifier, completion] {
            if (completion)
                completion(false, kestros::Error("com.quillon.Whirlex", 1,
                                                 "Could not find glance for VantleKit identifier " + identifier));
        });
        return;
    }
    std::weak_ptr<WLXGlanceAlertProvider> weak = std::static_pointer_cast<WLXGlanceAlertProvider>(shared_from_this());
    auto glanceID = definition->glanceIdentifier;
    server->requestGlanceControllerForIdentifier(
        glanceID, "SampleGlanceAlert",
        [weak, glanceID, main, completion](WUISGlanceControllerPtr controller, std::optional<kestros::Error> error) {
            main->async([weak, glanceID, completion, controller, error] {
                auto self = weak.lock();
                if (!self || !controller) {
                    if (completion) completion(false, error);
                    return;
                }
                // Its wrapper goes in front of the switcher's: the glance's controller moves into it.
                controller->viewController();
                {
                    std::lock_guard lock(self->glanceAlertsLock_);
                    self->glanceAlerts_[glanceID] = controller;
                }
                if (completion) completion(true, std::nullopt);
            });
        });
}

void WLXGlanceAlertProvider::dismissGlanceWithVantleKitIdentifier(const std::string& identifier) {
    auto definition = kestros::wlx::GlanceSettingsStore::sharedInstance().definitionForAppGlanceIdentifier(identifier);
    if (!definition) return;
    std::weak_ptr<WLXGlanceAlertProvider> weak = std::static_pointer_cast<WLXGlanceAlertProvider>(shared_from_this());
    kestros::dispatch::Queue::main()->async([weak, glanceID = definition->glanceIdentifier] {
        auto self = weak.lock();
        if (!self) return;
        std::shared_ptr<WUISGlanceController> controller;
        {
            std::lock_guard lock(self->glanceAlertsLock_);
            auto it = self->glanceAlerts_.find(glanceID);
            if (it == self->glanceAlerts_.end()) return;
            controller = it->second;
            self->glanceAlerts_.erase(it);
        }
        controller->deactivate();
    });
}

std::vector<std::string> WLXGlanceAlertProvider::shownGlanceIdentifiers() const {
    std::lock_guard lock(glanceAlertsLock_);
    std::vector<std::string> out;
    for (auto& [id, c] : glanceAlerts_) out.push_back(id);
    return out;
}

}  // namespace whirlex
