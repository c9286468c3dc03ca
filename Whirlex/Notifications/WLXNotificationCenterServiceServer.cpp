#include "Whirlex/Notifications/WLXNotificationServices.h"
#include "Whirlex/UITriggers/WLXUIUITriggerController.h"
#include "kestros/log/Log.h"
#include "kestros/plist/Serialization.h"
#include "kestros/root/Root.h"

namespace whirlex {

using namespace kestros;

size_t WLXNotificationCenterServiceServer::restoreToDefaultQ7StateWithCompletion(std::function<void()> completion) {
    size_t fired = 0;
    auto state = plist::readFile(root::path(kWLXNotificationCenterDefaultStatePath));
    if (!state || !state->isArray()) {
        KESTROS_LOG(log::kNotice, "WLXNotificationCenterServiceServer: no default demo state at {}",
                    kWLXNotificationCenterDefaultStatePath);
    } else {
        auto controller = WLXUIUITriggerController::sharedInstance();
        for (auto& entry : state->elements()) {
            auto name = entry.isDictionary() ? entry.getString("name") : std::nullopt;
            if (!name || name->empty()) {
                KESTROS_LOG(log::kNotice, "WLXNotificationCenterServiceServer: default demo state entry without a name skipped");
                continue;
            }
            std::optional<plist::Value> options;
            if (auto d = entry.getDictionary("dictionary")) options = *d;
            controller->requestUITrigger(*name, options, kWLXNotificationCenterRestoreTriggerReason,
                                         [trigger = *name](const WLXUITriggerResult& r) {
                                             if (!r.success)
                                                 KESTROS_LOG(log::kNotice,
                                                             "WLXNotificationCenterServiceServer: UI trigger {} failed: {}",
                                                             trigger, r.error.value_or(""));
                                         });
            ++fired;
        }
        KESTROS_LOG(log::kNotice, "WLXNotificationCenterServiceServer restored the default demo state ({} UI triggers)", fired);
    }
    if (completion) completion();
    return fired;
}

}  // namespace whirlex
