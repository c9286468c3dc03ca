#include "QRM/Modules/Common/BasebandSettingsModel.h"

#include <mutex>

#include "kestros/base/Singleton.h"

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
struct Holder {
    std::mutex mutex;
    std::shared_ptr<BasebandSettingsModel> model;
};
Holder& holder() {
    static Holder* h = [] {
        auto* made = new Holder;
        kestros::registerSingletonReset([made] {
            std::lock_guard lock(made->mutex);
            made->model.reset();
        });
        return made;
    }();
    return *h;
}
}  // namespace

std::shared_ptr<BasebandSettingsModel> getSettingsModel() {
    auto& h = holder();
    std::lock_guard lock(h.mutex);
    return h.model;
}

void setSettingsModel(std::shared_ptr<BasebandSettingsModel> model) {
    auto& h = holder();
    std::lock_guard lock(h.mutex);
    h.model = std::move(model);
}
