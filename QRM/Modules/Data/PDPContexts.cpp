#include "QRM/Modules/Data/PDPContexts.h"

#include "QRM/Modules/Data/CBAPNStorage.h"
#include "QRM/Modules/Data/CellProfile.h"
#include "QRM/Modules/Data/OMADMAPNStorage.h"
#include "Telvane/Source/KernixPDPManager/PDPServiceEntry.h"

#include "QRM/Source/Common/QRMPersistentProperties.h"
#include "kestros/base/Singleton.h"

namespace {

constexpr const char* kEULBOEnabledKey = "EULBOEnabled";

template <class T>
T& resettableInstance(std::unique_ptr<T>& slot, std::mutex& m) {
    static std::once_flag once;
    std::call_once(once, [&slot, &m] {
        kestros::registerSingletonReset([&slot, &m] {
            std::lock_guard<std::mutex> lock(m);
            slot.reset();
        });
    });
    std::lock_guard<std::mutex> lock(m);
    if (!slot) slot = std::make_unique<T>();
    return *slot;
}

std::mutex gInstancesMutex;
std::unique_ptr<UI_APN_Storage> gUiApns;
std::unique_ptr<IPCU_CellProfile> gCellProfile;

}  // namespace

bool APNStorage::reconfigure(KernixPDPConfig& config, uint32_t technologyMask, bool forced) {
    return config.reconfigure(technologyMask, forced);
}

void APNStorage::refreshAll(KernixPDPConfig&, int) {
    CB_APN_Storage::instance().refresh();
    OMADM_APN_Storage::instance().refresh();
}

bool makePdpInterfaceName(int32_t contextId, std::string& out) {
    if (contextId < 0) return false;
    out = "pdp_ip" + std::to_string(contextId);
    return true;
}

EULBO_APN_Storage& EULBO_APN_Storage::instance() {
    static EULBO_APN_Storage storage;
    return storage;
}

bool EULBO_APN_Storage::setEnabled(bool enabled) {
    bool before = isEnabled();
    QRMPersistentProperties::setByte(kEULBOEnabledKey, enabled);
    return before != enabled && isAvailable();
}

bool EULBO_APN_Storage::isEnabled() const {
    bool value = false;
    return QRMPersistentProperties::getByte(kEULBOEnabledKey, value) && value;
}

bool EULBO_APN_Storage::isAvailable() const {
    // The carrier bundles of this device name no break-out APN.
    return false;
}

UI_APN_Storage& UI_APN_Storage::instance() { return resettableInstance(gUiApns, gInstancesMutex); }

bool UI_APN_Storage::setApns(const std::optional<kestros::plist::Value>& apns) {
    std::lock_guard<std::mutex> lock(mutex_);
    bool changed = apns.has_value() != apns_.has_value() || (apns && !(*apns == *apns_));
    apns_ = apns;
    return changed;
}

bool UI_APN_Storage::refresh(const std::string& subscriberId) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (subscriberId == subscriber_) return false;
    subscriber_ = subscriberId;
    apns_.reset();
    return true;
}

std::string UI_APN_Storage::getSubscriber() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return subscriber_;
}

std::optional<kestros::plist::Value> UI_APN_Storage::copyApns() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return apns_;
}

IPCU_CellProfile& IPCU_CellProfile::instance() { return resettableInstance(gCellProfile, gInstancesMutex); }

bool IPCU_CellProfile::loadProfile(const kestros::plist::Value& profile) {
    Mardel_CellProfile& store = Mardel_CellProfile::instance();
    std::optional<kestros::plist::Value> current = store.copyProfile();
    if (current && *current == profile) return false;
    return store.addProfile(profile);
}

void IPCU_CellProfile::unloadProfile() { (void)Mardel_CellProfile::instance().delProfile(); }

std::optional<kestros::plist::Value> IPCU_CellProfile::copyProfile() const {
    return Mardel_CellProfile::instance().copyProfile();
}

std::optional<kestros::plist::Value> IPCU_CellProfile::copyAttachAPN() const {
    return Mardel_CellProfile::instance().getAttachAPN();
}
