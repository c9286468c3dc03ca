#include "QRM/Modules/Common/BasebandSettingsModel.h"

#include <mutex>

#include "QRM/Source/Common/QRMSharedSlot.h"

BasebandSettingsModel::~BasebandSettingsModel() = default;

bool BasebandSettingsModel::isInProvisioningMode() { return false; }
void BasebandSettingsModel::leaveProvisioningMode() {}
void BasebandSettingsModel::startServiceProvisioning(int32_t) {}
void BasebandSettingsModel::startServiceProvisioningWithUI(bool) {}
void BasebandSettingsModel::setAttachAPNSettings(const std::optional<kestros::plist::Value>&) {}
void BasebandSettingsModel::setAttachAPNSettings(const std::optional<kestros::plist::Value>&, int32_t) {}
std::optional<kestros::plist::Value> BasebandSettingsModel::copyAttachAPNSettings() { return std::nullopt; }
int32_t BasebandSettingsModel::getAttachAPNMode() { return 0; }
void BasebandSettingsModel::clearAttachAPNSettings() {}
void BasebandSettingsModel::clearAttachAPNSettings(const kestros::plist::Value*, int32_t) {}
void BasebandSettingsModel::clearAttachAPNSettings(std::function<void()> completion) {
    if (completion) completion();
}
void BasebandSettingsModel::whenAttachAPNApplied(std::function<void()> completion) {
    if (completion) completion();
}
int32_t BasebandSettingsModel::getAttachAPNGeneration() { return 0; }
void BasebandSettingsModel::erase(int32_t) {}
void BasebandSettingsModel::resetNetworkSettings(kestros::dispatch::Group&) {}
void BasebandSettingsModel::queueDMFile(int32_t, std::vector<uint8_t>) {}
void BasebandSettingsModel::sendQueuedDMFiles() {}

namespace {
QRMSharedSlot<BasebandSettingsModel>& holder() { return sharedSlot<BasebandSettingsModel>(); }
}  // namespace

std::shared_ptr<BasebandSettingsModel> getSettingsModel() {
    return holder().get();
}

void setSettingsModel(std::shared_ptr<BasebandSettingsModel> model) {
    holder().set(std::move(model));
}
