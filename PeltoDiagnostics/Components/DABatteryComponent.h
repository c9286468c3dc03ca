#pragma once
// The battery: present when the power source's serial number is usable; its profile is the gas
// gauge (registry and the power log's capacity history) and the charge state.
#include <functional>
#include <optional>
#include <string>

#include "PeltoDiagnostics/Components/DAComponent.h"
#include "PeltoDiagnostics/Support/DAError.h"

namespace diagnostics {

class DABatteryComponent : public DAComponent {
public:
    using DAComponent::DAComponent;
    std::string type() const override { return kDAComponentTypeBattery; }
    // 0 when the serial number is usable (a text longer than three characters), else 900.
    int64_t checkPresence() override;
    std::optional<kestros::plist::Value> serialNumber() override;
    std::optional<kestros::plist::Value> profile() override;

    // "BatteryCurrentCapacity" as text (null object when none).
    kestros::plist::Value batteryLevel();
    // "BatteryIsCharging" (null object when none).
    kestros::plist::Value isBatteryCharging();
    // "ExternalPowerSourceConnected" (null object when none).
    kestros::plist::Value isPowerConnected();
    // None on a registry failure (logged).
    std::optional<kestros::plist::Value> getGasGaugeData();
    // The charger's "BatteryData" > "LifetimeData" > "Raw" as description text, "" when missing.
    std::string getLifetimeDataRaw();
    // The power log's "BatteryQueryForCapacity" answer (a dictionary), none when unanswered.
    std::optional<kestros::plist::Value> getMaxMinAvgCapacityOfVoltrec();
    // An integer number from a number; -1 from anything else.
    static kestros::plist::Value integerNumberWithNumber(const kestros::plist::Value* value);

    // The power log archive (its body lives with the power log test): writes the archive and
    // answers its path.
    bool collectLogfile(std::string* path, uint64_t options, std::optional<DAError>* error);

    // The power log service's query (name, kind, payload) -> answer; none when it cannot be bound.
    using PowerLogQuery = std::function<std::optional<kestros::plist::Value>(const std::string& name, int kind,
                                                                             const kestros::plist::Value& payload)>;
    // Where the query goes (the power log service by default); an empty function restores it.
    static void setPowerLogQuery(PowerLogQuery query);
};

}  // namespace diagnostics
