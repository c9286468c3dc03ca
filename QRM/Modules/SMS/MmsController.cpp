#include "QRM/Modules/SMS/MmsController.h"

#include <mutex>

#include "QRM/Source/Common/QRMLogModule.h"
#include "kestros/base/Singleton.h"

namespace mms {
namespace {
struct Holder {
    std::mutex mutex;
    std::shared_ptr<Controller> controller;
};
Holder& holder() {
    static Holder* h = [] {
        auto* made = new Holder;
        kestros::registerSingletonReset([made] {
            std::lock_guard lock(made->mutex);
            made->controller.reset();
        });
        return made;
    }();
    return *h;
}
}  // namespace

Controller::~Controller() = default;

std::shared_ptr<Controller> Controller::getShared() {
    auto& h = holder();
    std::lock_guard lock(h.mutex);
    return h.controller;
}

void Controller::setShared(std::shared_ptr<Controller> controller) {
    auto& h = holder();
    std::lock_guard lock(h.mutex);
    h.controller = std::move(controller);
}
}  // namespace mms

bool MessageCenterModel::handleWapPush(const std::shared_ptr<mms::Controller>& controller,
                                       const std::vector<uint8_t>& push, int32_t) {
    auto log = makeStaticLogger(kQRMLogModuleMms);
    // The push decoder belongs to the messaging stack; without it nothing can be retrieved.
    if (!controller || push.empty()) {
        log.log(fku::level::kError, "unable to decode WAP Push");
        return false;
    }
    log.log(fku::level::kError, "MMS wap push is not of type notification indication");
    return false;
}
