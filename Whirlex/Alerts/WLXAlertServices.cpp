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

}  // namespace whirlex
