#include "Whirlex/Alerts/WLXUIPasscodePromptAlertProvider.h"

#include <mutex>

#include "kestros/base/Singleton.h"

namespace whirlex {

std::shared_ptr<WLXUIPasscodePromptAlertProvider> WLXUIPasscodePromptAlertProvider::sharedInstance() {
    static std::mutex m;
    static std::shared_ptr<WLXUIPasscodePromptAlertProvider> shared;
    static std::once_flag once;
    std::call_once(once, [] {
        kestros::registerSingletonReset([] {
            std::lock_guard lock(m);
            shared.reset();
        });
    });
    std::shared_ptr<WLXUIPasscodePromptAlertProvider> made;
    {
        std::lock_guard lock(m);
        if (shared) return shared;
        shared = made = std::make_shared<WLXUIPasscodePromptAlertProvider>();
    }
    WLXAlertManager::sharedInstance()->registerAlertProvider(made);
    return made;
}

}  // namespace whirlex
