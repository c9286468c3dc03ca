#include "PeltoDiagnostics/Components/DABatteryComponent.h"

#include <mutex>

#include "PeltoDiagnostics/Support/DALog.h"
#include "PeltoDiagnostics/Support/DAUtilities.h"
#include "kestros/device/DeviceInfo.h"
#include "kestros/device/Registry.h"
#include "kestros/metrics/PowerLogQueries.h"

namespace diagnostics {

using kestros::plist::Dictionary;
using kestros::plist::Value;

namespace {

constexpr const char* kPowerSourceClass = "IOPMPowerSource";
constexpr const char* kChargerClass = "QuillonARMPMUCharger";
constexpr const char* kCapacityQuery = "BatteryQueryForCapacity";
constexpr int kCapacityQueryKind = 32;

std::mutex gQueryMutex;
DABatteryComponent::PowerLogQuery& powerLogQuery() {
    static DABatteryComponent::PowerLogQuery query;
    return query;
}

std::optional<Value> defaultPowerLogQuery(const std::string& name, int kind, const Value& payload) {
    return kestros::metrics::powerLogQuery(name, kind, payload);
}

Value answerOrNull(const char* key) { return kestros::device::copyAnswer(key).value_or(Value::null()); }

}  // namespace

void DABatteryComponent::setPowerLogQuery(PowerLogQuery query) {
    std::lock_guard lock(gQueryMutex);
    powerLogQuery() = std::move(query);
}

int64_t DABatteryComponent::checkPresence() {
    auto serial = serialNumber();
    return serial && DAIsUsableString(*serial) ? kDAComponentPresent : kDAComponentNotFound;
}

std::optional<Value> DABatteryComponent::serialNumber() {
    auto& registry = kestros::device::Registry::shared();
    auto source = registry.firstMatch(kPowerSourceClass);
    if (!source) return Value::null();
    Value properties = registry.copyProperties(source);
    const Value* serial = properties.get("Serial");
    return serial && serial->isString() ? *serial : Value::null();
}

Value DABatteryComponent::batteryLevel() {
    auto v = kestros::device::copyAnswer("BatteryCurrentCapacity");
    if (!v) return Value::null();
    if (v->isNumber())
        return Value(kestros::plist::isFloatKind(v->numberKind()) ? fmt::format("{}", v->asDouble())
                                                                  : std::to_string(v->asInt64()));
    return v->isString() ? *v : Value::null();
}

Value DABatteryComponent::isBatteryCharging() { return answerOrNull("BatteryIsCharging"); }

Value DABatteryComponent::isPowerConnected() { return answerOrNull("ExternalPowerSourceConnected"); }

std::string DABatteryComponent::getLifetimeDataRaw() {
    auto& registry = kestros::device::Registry::shared();
    auto charger = registry.firstMatch(kChargerClass);
    if (!charger) return "";
    auto data = registry.copyProperty(charger, "BatteryData");
    if (!data || !data->isDictionary()) return "";
    auto lifetime = data->getDictionary("LifetimeData");
    if (!lifetime) return "";
    const Value* raw = lifetime->get("Raw");
    return raw ? raw->description() : "";
}

Value DABatteryComponent::integerNumberWithNumber(const Value* value) {
    if (!value || !value->isNumber()) return Value(int64_t{-1});
    return Value(kestros::plist::isFloatKind(value->numberKind()) ? static_cast<int64_t>(value->asDouble())
                                                                  : value->asInt64());
}

std::optional<Value> DABatteryComponent::getMaxMinAvgCapacityOfVoltrec() {
    PowerLogQuery query;
    {
        std::lock_guard lock(gQueryMutex);
        query = powerLogQuery();
    }
    auto answer = query ? query(kCapacityQuery, kCapacityQueryKind, Value::null())
                        : defaultPowerLogQuery(kCapacityQuery, kCapacityQueryKind, Value::null());
    if (!answer || !answer->isDictionary()) return std::nullopt;
    return answer;
}

std::optional<Value> DABatteryComponent::getGasGaugeData() {
    Dictionary gauge;
    gauge.set("lifetimeDataRaw", getLifetimeDataRaw());
    auto& registry = kestros::device::Registry::shared();
    kestros::device::RegistryEntryPtr source;
    for (const auto& entry : registry.matching(kPowerSourceClass)) {
        auto builtIn = registry.copyProperty(entry, "built-in");
        if (builtIn && builtIn->isBool() && builtIn->boolValue()) {
            source = entry;
            break;
        }
    }
    if (!source) {
        DALog(kDALogError, "[ERROR] Could not find the {} service", kPowerSourceClass);
        return std::nullopt;
    }
    if (!source->isAttached()) {
        DALog(kDALogError, "[ERROR] Could not create properties");
        return std::nullopt;
    }
    Value properties = registry.copyProperties(source);
    if (const Value* nominal = properties.get("NominalChargeCapacity")) gauge.set("nominalChargeCapacity", *nominal);
    if (auto batteryData = properties.getDictionary("BatteryData")) {
        for (const auto& [key, value] : batteryData->entries()) {
            if (key == "MaxCapacity") gauge.set("fullChargeCapacity", value);
            else if (key == "CycleCount") gauge.set("cycleCount", value);
            else if (key == "DesignCapacity") gauge.set("designCapacity", value);
        }
    }
    if (auto history = getMaxMinAvgCapacityOfVoltrec()) {
        for (const char* key : {"fullChargeCapacityMax", "fullChargeCapacityMin", "fullChargeCapacityAvg"})
            gauge.set(key, integerNumberWithNumber(history->get(key)));
    }
    return std::move(gauge).freeze();
}

std::optional<Value> DABatteryComponent::profile() {
    auto gauge = getGasGaugeData();
    if (!gauge) return std::nullopt;
    Dictionary own(*gauge);
    own.set("isBatteryCharging", isBatteryCharging());
    own.set("currentBatteryLevel", batteryLevel());
    own.set("isExternalPowerConnected", isPowerConnected());
    return withBaseProfile(std::move(own));
}

}  // namespace diagnostics
