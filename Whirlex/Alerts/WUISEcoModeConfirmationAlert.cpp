#include "Whirlex/Alerts/WUISEcoModeConfirmationAlert.h"

#include <utility>

#include "kestros/base/Singleton.h"
#include "kestros/wlx/WLXLogging.h"

namespace whirlex {

namespace cat = kestros::wlx::WLXLogCategory;

std::shared_ptr<WUISEcoModeConfirmationAlert> WUISEcoModeConfirmationAlert::sharedInstance() {
    static std::mutex m;
    static auto* shared = new std::shared_ptr<WUISEcoModeConfirmationAlert>;
    static std::once_flag once;
    std::call_once(once, [] {
        kestros::registerSingletonReset([] {
            std::shared_ptr<WUISEcoModeConfirmationAlert> gone;
            std::lock_guard lock(m);
            gone.swap(*shared);
        });
    });
    std::lock_guard lock(m);
    if (!*shared) *shared = std::shared_ptr<WUISEcoModeConfirmationAlert>(new WUISEcoModeConfirmationAlert);
    return *shared;
}

void WUISEcoModeConfirmationAlert::setManager(std::weak_ptr<WUISEcoModeConfirmationAlertManager> manager) {
    std::lock_guard lock(mutex_);
    manager_ = std::move(manager);
}

std::shared_ptr<WUISEcoModeConfirmationAlertManager> WUISEcoModeConfirmationAlert::manager() const {
    std::lock_guard lock(mutex_);
    return manager_.lock();
}

bool WUISEcoModeConfirmationAlert::presentWithStyle(uint32_t style, Handler completion) {
    auto m = manager();
    if (!m) {
        WLXLOG(cat::kEcoMode, 3, "no power-reserve confirmation manager; request (style {}) dropped", style);
        return false;
    }
    // Checked before the handler is stored, so the one up keeps its own requester.
    if (m->isPresentingConfirmation()) {
        WLXLOG(cat::kEcoMode, 5, "power-reserve confirmation already up; request (style {}) dropped", style);
        return false;
    }
    m->setStyle(style);
    m->setHandler(std::move(completion));
    m->present();
    return true;
}

bool WUISPresentPowerReserveConfirmationAlertStyle(uint32_t style, WUISEcoModeConfirmationAlert::Handler completion) {
    return WUISEcoModeConfirmationAlert::sharedInstance()->presentWithStyle(style, std::move(completion));
}

}  // namespace whirlex
