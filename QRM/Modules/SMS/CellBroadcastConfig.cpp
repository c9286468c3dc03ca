#include "QRM/Modules/SMS/CellBroadcastConfig.h"

#include "QRM/Source/Common/QRMLogModule.h"
#include <mutex>

#include "QRM/Source/Common/QRMPersistentProperties.h"
#include "Telvane/Source/Capabilities/ProductCapabilities.h"
#include "Telvane/Source/CarrierBundles/CarrierSettings.h"
#include "Telvane/Source/Localization/LocalizationHandler.h"
#include "Telvane/Source/MTXMetrics/MTXMetrics.h"

using kestros::plist::Value;

namespace {
fku::StaticLogger log() { return makeStaticLogger(kQRMLogModuleCb); }

// A number that is an exact unsigned 16-bit value (3GPP message identifiers run 0-65535).
std::optional<uint16_t> u16(const Value* v) {
    if (!v || !v->isNumber()) return std::nullopt;
    const double d = v->asDouble();
    if (d < 0 || d > 65535 || d != static_cast<double>(static_cast<int64_t>(d))) return std::nullopt;
    return static_cast<uint16_t>(d);
}
}  // namespace

CellBroadcastConfig::CellBroadcastConfig(std::shared_ptr<const CarrierSettingsBase> carrier,
                                         CellBroadcastCapabilities capabilities)
    : carrier_(std::move(carrier)), capabilities_(capabilities) {}

std::shared_ptr<CellBroadcastConfig> CellBroadcastConfig::instance() {
    // Never destroyed: log and metric threads may still reach it while the process exits.
    static auto* mutex = new std::mutex;
    static auto* shared = new std::shared_ptr<CellBroadcastConfig>;
    std::lock_guard lock(*mutex);
    if (!*shared) {
        const ProductCapabilities& product = getProductCapabilities();
        const auto category = product.fHardwareCategory < 0 ? 15u : static_cast<uint32_t>(product.fHardwareCategory);
        *shared = std::make_shared<CellBroadcastConfig>(
            std::shared_ptr<const CarrierSettingsBase>(getCarrierSettings()),
            CellBroadcastCapabilities{product.fSupportsCellBroadcast, category, product.fSupportsWmsReadyIndication});
        (*shared)->registerMetricQuery();
    }
    return *shared;
}

void CellBroadcastConfig::registerMetricQuery() {
    auto connection = mtx::metrics::getMetricsServerConnection();
    if (!connection) return;
    connection->setQueryCallback(kConfigurationMetric, [weak = weak_from_this()](uint32_t metricId) {
        if (auto self = weak.lock()) self->handleMetricQuery(metricId);
    });
    log().log(40, "Subscribed to queriable metric submission for cell broadcast");
}

void CellBroadcastConfig::handleMetricQuery(uint32_t metricId) const {
    if (metricId != kConfigurationMetric) return;
    log().log(40, "Received call back to submit the metrics for Cell Broadcast configuration");
    submitConfigurationMetric(kTriggerQueried);
}

void CellBroadcastConfig::submitConfigurationMetric(int32_t trigger) const {
    if (!mtx::metrics::getMetricsServerConnection()) return;
    // Absent numbers count as 0, as the record's fields default.
    auto number = [](const Value& e, const char* key) -> int64_t {
        const Value* v = e.get(key);
        return v && v->isNumber() ? static_cast<int64_t>(v->asDouble()) : 0;
    };
    auto entries = [&](const char* section, const char* first, const char* second) {
        std::vector<Value> out;
        if (auto enabled = copyEnabledCmasConfiguration(section)) {
            for (const Value& e : enabled->elements()) {
                out.push_back(Value::dictionary({{"AlertType", Value(e.getString("AlertType").value_or(""))},
                                                 {first, Value::integer(number(e, first))},
                                                 {second, Value::integer(number(e, second))}}));
            }
        }
        return Value::array(std::move(out));
    };
    mtx::metrics::MetricRecord record;
    record.add(entries(k3gpp, "FromServiceID", "ToServiceID"))
        .add(entries(k3gpp2, "Category", "Language"))
        .add(Value::integer(static_cast<int64_t>(trigger)));
    log().log(40, "Submitting metric for cell broadcast configuration");
    mtx::metrics::submitMetric(std::move(record), kConfigurationMetric);
}

std::optional<Value> CellBroadcastConfig::value(const std::string& key) const {
    if (!carrier_) return std::nullopt;
    // The operator bundle's definitions, else the default bundle's.
    return carrier_->CopyValueFromBundleForKeyHierarchyWithDefault(kOperatorBundleDomain, {"CellBroadcast", key},
                                                                   std::nullopt, false);
}

bool CellBroadcastConfig::isCmasSupported() const {
    if (!capabilities_.supportsCellBroadcast) {
        log().log(40, "Device does not support CMAS");
        return false;
    }
    auto minimum = value("MinimumDeviceCategorySupported");
    if (!minimum || !minimum->isNumber()) return true;
    if (capabilities_.deviceCategory == 15) {
        log().log(40, "Device is not assigned a category, assuming supported");
        return true;
    }
    return capabilities_.deviceCategory >= static_cast<uint32_t>(minimum->asDouble());
}

std::optional<Value> CellBroadcastConfig::copyAlertTypes() const {
    if (!isCmasSupported()) {
        log().log(40, "Copy Cell Broadcast Alert Types: Device does not support CMAS");
        return std::nullopt;
    }
    auto types = value("AlertTypes");
    return types && types->isDictionary() ? types : std::nullopt;
}

bool CellBroadcastConfig::isKnownAlertType(const std::string& type) const {
    auto types = copyAlertTypes();
    if (!types) {
        log().log(40, "No alert types found");
        return false;
    }
    return types->get(type) != nullptr;
}

std::optional<Value> CellBroadcastConfig::copyCellBroadcastAlertTypes() const {
    auto types = copyAlertTypes();
    if (!types) return std::nullopt;
    std::vector<kestros::plist::Entry> entries = {{"AlertTypes", *types}};
    if (auto title = value("SwitchGroupTitle"); title && title->isString()) entries.emplace_back("SwitchGroupTitle", *title);
    const Value dictionary = Value::dictionary(std::move(entries));
    std::optional<Value> localized;
    if (localizer_)
        localized = localizer_(dictionary);
    else if (auto handler = LocalizationHandler::instance())
        localized = handler->copyCarrierLocalizedDictionary("CellBroadcast", dictionary, true);
    return localized && localized->isDictionary() ? *localized : dictionary;
}

bool CellBroadcastConfig::getSettingForAlertType(const std::optional<std::string>& type, bool& enabled) const {
    if (!type || type->empty()) {
        log().log(40, "Invalid alert type");
        return false;
    }
    if (!isKnownAlertType(*type)) {
        log().log(40, "Not a known alert type {}", *type);
        return false;
    }
    if (QRMPersistentProperties::getByte(settingKey(*type), enabled)) return true;
    auto types = copyAlertTypes();
    const Value* entry = types ? types->get(*type) : nullptr;
    if (!entry || !entry->isDictionary()) {
        log().log(40, "No alert type found in the operator bundle with name {}", *type);
        return false;
    }
    if (auto byDefault = entry->getBool("EnabledByDefault")) {
        enabled = *byDefault;
        log().log(40, "CMAS enabled by default for type {}: {}", *type, enabled ? 1 : 0);
        return true;
    }
    log().log(40, "Cannot retrieve EnabledByDefault from the carrier bundle for alert type {}", *type);
    return true;
}

bool CellBroadcastConfig::saveSetting(const std::optional<std::string>& type, bool enabled) {
    if (!type || type->empty()) {
        log().log(40, "Invalid alert type");
        return false;
    }
    if (!isKnownAlertType(*type)) {
        log().log(40, "Not a known alert type {}", *type);
        return false;
    }
    log().log(40, "Saving the Cell Broadcast settings for alert type {}: {} to the persistent store", *type,
              enabled ? 1 : 0);
    if (!QRMPersistentProperties::setByte(settingKey(*type), enabled)) return false;
    submitConfigurationMetric(kTriggerSettingSaved);
    return true;
}

std::optional<Value> CellBroadcastConfig::copyCmasConfigurationSection(const std::string& section) const {
    if (!isCmasSupported()) {
        log().log(40, "Copy CMAS Configuration: Device does not support CMAS");
        return std::nullopt;
    }
    if (section.empty()) {
        log().log(40, "Invalid protocol section identifier");
        return std::nullopt;
    }
    auto v = value(section);
    return v && v->isArray() ? v : std::nullopt;
}

std::optional<Value> CellBroadcastConfig::copyEnabledCmasConfiguration(const std::string& section) const {
    if (section.empty()) {
        log().log(40, "Invalid protocol section identifier");
        return std::nullopt;
    }
    auto all = copyCmasConfigurationSection(section);
    if (!all) {
        log().log(40, "No CMAS configuration found under protocol section: {}", section);
        return std::nullopt;
    }
    std::vector<Value> enabled;
    for (const Value& e : all->elements()) {
        const auto type = e.isDictionary() ? e.getString("AlertType") : std::nullopt;
        if (!type) {
            log().log(40, "Alert type was not found in the dictionary");
            continue;
        }
        bool on = false;
        if (!getSettingForAlertType(*type, on)) {
            log().log(40, "Failed to get current setting for alert type {}", *type);
            continue;
        }
        if (on) enabled.push_back(e);
    }
    return Value::array(std::move(enabled));
}

bool CellBroadcastConfig::readCmasMessageIdConfiguration(std::vector<CellBroadcastRange>& gsm,
                                                         std::vector<CellBroadcastRange>& cdma) const {
    struct Section {
        const char* name;
        const char* first;
        const char* second;
        const char* label;
        std::vector<CellBroadcastRange>* out;
    } sections[] = {{k3gpp, "FromServiceID", "ToServiceID", "3GPP", &gsm},
                    {k3gpp2, "Category", "Language", "3GPP2", &cdma}};
    for (const auto& s : sections) {
        auto enabled = copyEnabledCmasConfiguration(s.name);
        if (enabled && !enabled->elements().empty()) {
            log().log(40, "The CMAS Configuration for {} has been be retrieved", s.label);
        }
        if (!enabled) enabled = Value::array({});
        for (const Value& e : enabled->elements()) {
            if (!e.isDictionary()) {
                log().log(40, "Failed to retrieve MessageID dictionary");
                continue;
            }
            const auto a = u16(e.get(s.first));
            if (!a) {
                log().log(40, "Failed to retrieve {} in MessageID dictionary", s.first);
                continue;
            }
            const auto b = u16(e.get(s.second));
            if (!b) {
                log().log(40, "Failed to retrieve {} in MessageID dictionary", s.second);
                continue;
            }
            s.out->push_back({*a, *b, true});
        }
        if (s.out->empty()) log().log(40, "{} does not have any configuration", s.label);
    }
    return !gsm.empty() || !cdma.empty();
}
