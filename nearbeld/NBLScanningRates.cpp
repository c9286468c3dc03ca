#include "nearbeld/NBLScanningRates.h"

#include <fmt/format.h>

#include <algorithm>
#include <mutex>

#include "kestros/base/Singleton.h"
#include "kestros/device/DeviceInfo.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/notify/NotificationCenter.h"
#include "kestros/notify/Notify.h"
#include "nearbeld/NBLLog.h"

namespace nearbeld {

namespace {

struct RateRow {
    const char* name;
    int64_t window, intervalScreenOn, intervalScreenOff;
};

constexpr RateRow kRates[] = {
    {"NBLScanningRateTypeFlingo", 30, 300, 65535},
    {"NBLScanningRateTypeZones", 30, 966, 966},
    {"NBLScanningRateTypeTelvistaSetup", 30, 300, 65535},
    {"NBLScanningRateTypeCastrel", 30, 300, 65535},
    {"NBLScanningRateTypeRanging", 30, 300, 300},
    {"NBLScanningRateTypeBeaconNoRanging", 30, 300, 300},
    {"NBLScanningRateTypeSeamloAggressive", 30, 60, 65535},
    {"NBLScanningRateTypeSeamlo", 30, 300, 65535},
    {"NBLScanningRateTypeTetheringTarget", 30, 300, 966},
    {"NBLScanningRateTypeTetheringSource", 30, 300, 65535},
    {"NBLScanningRateTypeCastrelSolo", 30, 300, 966},
    {"NBLScanningRateTypeDomiloAggressive", 30, 60, 966},
    {"NBLScanningRateTypeDomilo", 30, 300, 966},
    {"NBLScanningRateTypeSwivraAggressive", 30, 60, 966},
    {"NBLScanningRateTypeSwivra", 30, 300, 966},
};
// Type 15 and anything unnamed.
constexpr RateRow kUnknownRate = {nullptr, 30, 300, 65535};

const RateRow& rowFor(int64_t type) {
    if (type >= 0 && type < int64_t(std::size(kRates))) return kRates[type];
    return kUnknownRate;
}

std::string describeSet(const std::set<int64_t>& types) {
    std::string out = "{(";
    bool first = true;
    for (auto t : types) {
        out += fmt::format("{}{}", first ? "" : ", ", t);
        first = false;
    }
    return out + ")}";
}

std::mutex sharedMutex;
std::shared_ptr<NBLScanningRates> sharedInstance;

}  // namespace

std::shared_ptr<NBLScanningRates> NBLScanningRates::shared() {
    std::shared_ptr<NBLScanningRates> made;
    {
        std::lock_guard l(sharedMutex);
        if (sharedInstance) return sharedInstance;
        static const bool resetRegistered = [] {
            kestros::registerSingletonReset([] {
                std::shared_ptr<NBLScanningRates> gone;
                std::lock_guard l(sharedMutex);
                gone.swap(sharedInstance);
            });
            return true;
        }();
        (void)resetRegistered;
        NBLLog(kNBLLogNotable, "instantiating NBLScanningRates singleton");
        made = std::make_shared<NBLScanningRates>(Private{});
        sharedInstance = made;
    }
    made->start();
    return made;
}

NBLScanningRates::NBLScanningRates(Private) {}

void NBLScanningRates::start() {
    namespace n = kestros::notify;
    auto main = kestros::dispatch::Queue::main();
    // The registrations outlive nothing: a handler that runs after destruction finds alive_ gone.
    std::weak_ptr<bool> alive = alive_;
    auto self = this;
    auto guarded = [alive, self](void (NBLScanningRates::*handler)()) {
        return [alive, self, handler](int) {
            if (alive.lock()) (self->*handler)();
        };
    };
    if (n::notify_register_dispatch(kNBLScreenStateNotification, &screenToken_, main,
                                    guarded(&NBLScanningRates::screenStateChanged)) != n::NOTIFY_STATUS_OK)
        NBLLog(kNBLLogError, "couldn't register for screen on/off");
    if (n::notify_register_dispatch(kNBLLockStateNotification, &lockToken_, main,
                                    guarded(&NBLScanningRates::lockStateChanged)) != n::NOTIFY_STATUS_OK)
        NBLLog(kNBLLogError, "couldn't register for screen on/off");
    // The states as they stand now, once the main queue turns.
    main->async([alive, self] {
        if (!alive.lock()) return;
        self->screenStateChanged();
        self->lockStateChanged();
    });
}

NBLScanningRates::~NBLScanningRates() {
    if (screenToken_ != kestros::notify::NOTIFY_TOKEN_INVALID) kestros::notify::notify_cancel(screenToken_);
    if (lockToken_ != kestros::notify::NOTIFY_TOKEN_INVALID) kestros::notify::notify_cancel(lockToken_);
    NBLLog(kNBLLogDetail, "NBLScanningRates going away");
}

std::string NBLScanningRates::typeAsString(int64_t type) {
    const RateRow& row = rowFor(type);
    return row.name ? row.name : fmt::format("Unknown Type: {}", type);
}

void NBLScanningRates::screenStateChanged() {
    // A failed read keeps the state last read: the shell's next post brings the real one.
    uint64_t state = uint64_t(uint32_t(screenOff_));
    uint32_t status = screenToken_ == kestros::notify::NOTIFY_TOKEN_INVALID
                          ? kestros::notify::NOTIFY_STATUS_INVALID_TOKEN
                          : kestros::notify::notify_get_state(screenToken_, &state);
    if (status == kestros::notify::NOTIFY_STATUS_OK) screenOff_ = int32_t(uint32_t(state));
    auto& center = kestros::notify::NotificationCenter::defaultCenter();
    if (screenOff_ == 0) {
        NBLLog(kNBLLogNotable, "Screen state on");
        center.post(kNBRSRScreenOn);
    } else {
        NBLLog(kNBLLogNotable, "Screen state off");
        center.post(kNBRSRScreenOff);
    }
    if (status != kestros::notify::NOTIFY_STATUS_OK)
        NBLLog(kNBLLogError, "notify_get_state() not returning NOTIFY_STATUS_OK");
}

void NBLScanningRates::lockStateChanged() {
    uint64_t state = uint64_t(uint32_t(systemLockState_));
    uint32_t status = lockToken_ == kestros::notify::NOTIFY_TOKEN_INVALID
                          ? kestros::notify::NOTIFY_STATUS_INVALID_TOKEN
                          : kestros::notify::notify_get_state(lockToken_, &state);
    if (status == kestros::notify::NOTIFY_STATUS_OK) systemLockState_ = int32_t(uint32_t(state));
    auto& center = kestros::notify::NotificationCenter::defaultCenter();
    if (systemLockState_ == 0) {
        NBLLog(kNBLLogNotable, "lock state unlocked");
        center.post(kNBRSRSystemUnlocked);
    } else {
        NBLLog(kNBLLogNotable, "lock state locked");
        center.post(kNBRSRSystemLocked);
    }
    if (status != kestros::notify::NOTIFY_STATUS_OK)
        NBLLog(kNBLLogError, "notify_get_state() not returning NOTIFY_STATUS_OK");
}

std::set<int64_t> NBLScanningRates::activeScanTypes() const {
    std::set<int64_t> types;
    for (const auto& [type, holders] : owners_)
        if (!holders.empty()) types.insert(type);
    return types;
}

bool NBLScanningRates::holds(int64_t type, const void* owner) const {
    auto it = owners_.find(type);
    return it != owners_.end() && it->second.count(owner);
}

void NBLScanningRates::logChange(const char* verb, int64_t type) const {
    auto active = activeScanTypes();
    NBLLog(kNBLLogDetail, "{} scan type: ({}) {}", verb, type, typeAsString(type));
    NBLLog(kNBLLogDetail, "{} {}", active.size(), typeAsString(type));
    NBLLog(kNBLLogDetail, "Current Active Scan types: {}", describeSet(active));
    logCurrentActiveScanTypes(active);
}

void NBLScanningRates::addType(int64_t type, const void* owner) {
    owners_[type].insert(owner);
    logChange("Added", type);
}

void NBLScanningRates::removeType(int64_t type, const void* owner) {
    auto it = owners_.find(type);
    if (it != owners_.end()) {
        it->second.erase(owner);
        if (it->second.empty()) owners_.erase(it);
    }
    logChange("Removed", type);
}

void NBLScanningRates::removeTypeForAllOwners(int64_t type) {
    owners_.erase(type);
    logChange("Removed", type);
}

void NBLScanningRates::removeAllTypes(const void* owner) {
    std::vector<int64_t> held;
    for (const auto& [type, holders] : owners_)
        if (holders.count(owner)) held.push_back(type);
    for (auto type : held) removeType(type, owner);
}

void NBLScanningRates::logCurrentActiveScanTypes(const std::set<int64_t>& types) const {
    if (!NBLLogEnabled(kNBLLogDetail)) return;
    if (types.empty()) {
        NBLLog(kNBLLogDetail, "No active Scan");
        return;
    }
    for (auto t : types) NBLLog(kNBLLogDetail, "Active Scan Type: {} ({})", t, typeAsString(t));
}

int64_t NBLScanningRates::window() const {
    int64_t w = kNBLScanWindow;
    bool any = false;
    for (auto t : activeScanTypes()) {
        w = any ? std::min(w, rowFor(t).window) : rowFor(t).window;
        any = true;
    }
    return w;
}

int64_t NBLScanningRates::interval() const {
    auto active = activeScanTypes();
    int64_t result = kNBLMaxScanInterval;
    for (auto t : active) {
        const RateRow& row = rowFor(t);
        result = std::min(result, screenOff_ != 0 ? row.intervalScreenOff : row.intervalScreenOn);
    }
    if (result == kNBLMaxScanInterval)
        NBLLog(kNBLLogDetail, "Warning: scanInterval still at MAX_INTERVAL. activeScanTypes: {} screen is {}",
               describeSet(active), screenOff_ != 0 ? "off" : "on");
    return result;
}

bool NBLScanningRates::active() const {
    if (screenOff_ != 0) return false;
    auto on = [this](int64_t t) { auto it = owners_.find(t); return it != owners_.end() && !it->second.empty(); };
    return on(NBLScanningRateTypeRanging) || on(NBLScanningRateTypeDomiloAggressive) ||
           on(NBLScanningRateTypeSwivraAggressive);
}

bool NBLScanningRates::allowDuplicates() const {
    if (!platformSupportsExtendedDuplicateFilter()) return true;
    auto on = [this](int64_t t) { auto it = owners_.find(t); return it != owners_.end() && !it->second.empty(); };
    return on(NBLScanningRateTypeRanging) || on(NBLScanningRateTypeBeaconNoRanging) ||
           on(NBLScanningRateTypeFuture) || on(NBLScanningRateTypeCastrelSolo);
}

bool NBLScanningRates::platformSupportsExtendedDuplicateFilter() const {
    // The hardware does not change while the process runs: decided at the first question.
    if (supportsFilter_ < 0) {
        auto model = kestros::device::copyAnswer("HWModelStr");
        std::string text = model && model->isString() ? model->stringValue() : std::string();
        bool found = std::any_of(std::begin(kNBLExtendedDuplicateFilterModels),
                                 std::end(kNBLExtendedDuplicateFilterModels),
                                 [&](const char* m) { return text == m; });
        supportsFilter_ = found ? 1 : 0;
        NBLLog(kNBLLogNotable, "Current platform does{} support extended duplicate filtering", found ? "" : " not");
    }
    return supportsFilter_ == 1;
}

}  // namespace nearbeld
