#pragma once
// Cell broadcast configuration: the carrier's alert types and message-identifier ranges, the
// user's setting per alert type in the persistent store ("CellBroadcastSetting:<type>"), and the
// configuration lists for the baseband. Message identifiers run 0-65535 (unsigned 16 bits).
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kestros/plist/Value.h"

class CarrierSettingsBase;

struct CellBroadcastCapabilities {
    bool supportsCellBroadcast = false;
    uint32_t deviceCategory = 15;  // 15: no category assigned
    bool supportsWmsReadyIndication = false;
};

struct CellBroadcastRange {
    uint16_t first;
    uint16_t second;
    bool selected = true;
    bool operator==(const CellBroadcastRange&) const = default;
};

class CellBroadcastConfig : public std::enable_shared_from_this<CellBroadcastConfig> {
public:
    static constexpr const char* k3gpp = "MessageIDParameters3GPP";
    static constexpr const char* k3gpp2 = "MessageIDParameters3GPP2";
    static constexpr uint32_t kConfigurationMetric = 524354;
    // Why a configuration metric was sent.
    static constexpr int32_t kTriggerSettingSaved = 0;
    static constexpr int32_t kTriggerQueried = 2;

    CellBroadcastConfig(std::shared_ptr<const CarrierSettingsBase> carrier, CellBroadcastCapabilities capabilities);

    // The process's configuration over the process-wide carrier settings and product
    // capabilities, made on first use; the first use also registers the metric query.
    static std::shared_ptr<CellBroadcastConfig> instance();
    // Lets the metrics service ask for the configuration (no-op without a metrics connection).
    void registerMetricQuery();

    const CellBroadcastCapabilities& capabilities() const { return capabilities_; }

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

    // The enabled entries of both sections go to the metrics service, when there is one.
    void submitConfigurationMetric(int32_t trigger) const;
    void handleMetricQuery(uint32_t metricId) const;

    static std::string settingKey(const std::string& type) { return "CellBroadcastSetting:" + type; }

    // The texts clients see, translated with the string table "CellBroadcast"; the localization
    // handler's unless a test sets its own.
    using Localizer = std::function<std::optional<kestros::plist::Value>(const kestros::plist::Value& dictionary)>;
    void setLocalizerForTests(Localizer localizer) { localizer_ = std::move(localizer); }

private:
    std::optional<kestros::plist::Value> value(const std::string& key) const;

    std::shared_ptr<const CarrierSettingsBase> carrier_;
    CellBroadcastCapabilities capabilities_;
    Localizer localizer_;
};
