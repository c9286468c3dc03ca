/*
 * Sends two notification centre events, did present and will dismiss, through the distributed
 * center, and carries them from there into the local one. The post functions are the sending side.
 * On the receiving side, the object returned by start observes both names and posts each again
 * locally under the same name, until its destruction removes the observers. Failures are logged
 * and not returned to the caller.
 */
#include "kestros/wlx/LDNotificationCenterPresentation.h"

#include "kestros/log/Log.h"
#include "kestros/notify/DistributedCenter.h"

namespace kestros::wlx {

namespace {

void post(const char* name) {
    if (auto posted = notify::DistributedCenter::defaultCenter().post(name); !posted)
        KESTROS_LOG(log::kWarning, "Could not post {}: {}", name, posted.error().description());
}

notify::ObserverToken relay(const char* name, const dispatch::QueuePtr& queue) {
    auto token = notify::DistributedCenter::defaultCenter().addObserver(
        name, std::nullopt, queue, [name = std::string(name)](const notify::DistributedNotification&) {
            KESTROS_LOG(log::kInfo, "relaying {}", name);
            notify::NotificationCenter::defaultCenter().post(name);
        });
    if (!token) {
        KESTROS_LOG(log::kErr, "Could not observe {}: {}", name, token.error().description());
        return {};
    }
    return *token;
}

}  // namespace

void LDNotificationCenterPostDidPresent() { post(kLDNotificationCenterControllerDidPresentNotification); }
void LDNotificationCenterPostWillDismiss() { post(kLDNotificationCenterControllerWillDismissNotification); }

std::unique_ptr<LDNotificationCenterPresentationRelay> LDNotificationCenterPresentationRelay::start(dispatch::QueuePtr queue) {
    std::unique_ptr<LDNotificationCenterPresentationRelay> r(new LDNotificationCenterPresentationRelay());
    // One queue for both keeps a present and the dismiss after it in order.
    if (!queue) queue = dispatch::Queue::main();
    // Either registration can fail on its own. The relay is still returned and then forwards just
    // the other event, which is why the destructor tests each token before removing it.
    r->didPresent_ = relay(kLDNotificationCenterControllerDidPresentNotification, queue);
    r->willDismiss_ = relay(kLDNotificationCenterControllerWillDismissNotification, queue);
    return r;
}

LDNotificationCenterPresentationRelay::~LDNotificationCenterPresentationRelay() {
    auto& centre = notify::DistributedCenter::defaultCenter();
    if (didPresent_.valid()) centre.removeObserver(didPresent_);
    if (willDismiss_.valid()) centre.removeObserver(willDismiss_);
}

}  // namespace kestros::wlx
