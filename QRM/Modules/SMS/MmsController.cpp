#include "QRM/Modules/SMS/MmsController.h"

#include <mutex>

#include "QRM/Source/Common/QRMLogModule.h"
#include "QRM/Source/Common/QRMSharedSlot.h"

namespace mms {
namespace {
QRMSharedSlot<Controller>& holder() { return sharedSlot<Controller>(); }
}  // namespace

Controller::~Controller() = default;

std::shared_ptr<Controller> Controller::getShared() {
    return holder().get();
}

void Controller::setShared(std::shared_ptr<Controller> controller) {
    holder().set(std::move(controller));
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
