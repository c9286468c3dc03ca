#pragma once
// Cell broadcast configuration: the carrier's alert types and message-identifier ranges, the
// user's setting per alert type in the persistent store ("CellBroadcastSetting:<type>"), and the
// configuration lists for the baseband. Message identifiers run 0-65535 (unsigned 16 bits).
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kestros/plist/Value.h"

class CarrierSettingsBase;

struct CellBroadcastCapabilities {
    bool supportsCellBroadcast = false;
    uint32_t deviceCategory = 15;  // 15: no category assigned
};

struct CellBroadcastRange {
    uint16_t first;
    uint16_t second;
    bool selected = true;
    bool operator==(const CellBroadcastRange&) const = default;
};

class CellBroadcastConfig {
public:
    static constexpr const char* k3gpp = "MessageIDParameters3GPP";
    static constexpr const char* k3gpp2 = "MessageIDParameters3GPP2";

    CellBroadcastConfig(std::shared_ptr<const CarrierSettingsBase> carrier, CellBroadcastCapabilities capabilities);

    bool isCmasSupported() const;
    std::optional<kestros::plist::Value> copyAlertTypes() const;
    bool isKnownAlertType(const std::string& type) const;
    // {"AlertTypes", "SwitchGroupTitle"} for clients, or none.
    std::optional<kestros::plist::Value> copyCellBroadcastAlertTypes() const;
    // True when an answer was given (enabled holds it).
    bool getSettingForAlertType(const std::optional<std::string>& type, bool& enabled) const;
    bool saveSetting(const std::optional<std::string>& type, bool enabled);
    std::optional<kestros::plist::Value> copyCmasConfigurationSection(const std::string& section) const;
    std::optional<kestros::plist::Value> copyEnabledCmasConfiguration(const std::string& section) const;
    // The enabled ranges of both sections; true when either has one.
    bool readCmasMessageIdConfiguration(std::vector<CellBroadcastRange>& gsm, std::vector<CellBroadcastRange>& cdma) const;

    static std::string settingKey(const std::string& type) { return "CellBroadcastSetting:" + type; }

private:
    std::optional<kestros::plist::Value> value(const std::string& key) const;

    std::shared_ptr<const CarrierSettingsBase> carrier_;
    CellBroadcastCapabilities capabilities_;
};
