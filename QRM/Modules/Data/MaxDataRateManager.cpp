#include "QRM/Modules/Data/MaxDataRateManager.h"

#include <algorithm>
#include <mutex>

#include "QRM/Source/Common/QRMLogModule.h"
#include "Telvane/Source/Daemon/PowerObserver.h"
#include "QRM/Source/Common/QRMSharedSlot.h"

namespace {
constexpr uint32_t kRegistrationModel = 0x2000;

bool registrationRunning() {
    if (hasRadioModels(kRegistrationModel)) return true;
    makeStaticLogger(kQRMLogModuleMax).log(fku::level::kError, "Registration model is not running?");
    return false;
}

QRMSharedSlot<MaxDataRateManager>& holder() { return sharedSlot<MaxDataRateManager>(); }
}  // namespace


// ---- the switches ----

const char* getDataRateName(int32_t rate) {
    switch (rate) {
        case kDataRateUnknown: return "kDataRateUnknown";
        case kDataRate2G: return "kDataRate2G";
        case kDataRate3G: return "kDataRate3G";
        case kDataRate4G: return "kDataRate4G";
        case 4: return "kDataRate5G";
        case 5: return "kDataRate6G";
        case 6: return "kDataRate7G";
        case 7: return "kDataRate8G";
        case 8: return "kDataRate9G";
        default: return "Data Rate unknown";
    }
}

const char* toString(DataRateSwitchSupport support) {
    switch (support) {
        case DataRateSwitchSupport::kUnknown: return "DataRateSwitchSupport::kUnknown";
        case DataRateSwitchSupport::kNotValid: return "DataRateSwitchSupport::kNotValid";
        case DataRateSwitchSupport::kSupported: return "DataRateSwitchSupport::kSupported";
        case DataRateSwitchSupport::kNotSupported: return "DataRateSwitchSupport::kNotSupported";
    }
    return "Data Rate Switch Support Unknown ???";
}

const char* toString(DataRateUserPreference preference) {
    switch (preference) {
        case DataRateUserPreference::kUnknown: return "DataRateUserPreference::kUnknown";
        case DataRateUserPreference::kNotValid: return "DataRateUserPreference::kNotValid";
        case DataRateUserPreference::kEnabled: return "DataRateUserPreference::kEnabled";
        case DataRateUserPreference::kDisabled: return "DataRateUserPreference::kDisabled";
    }
    return "Data Rate User Preference Unknown ???";
}

namespace {

fku::StaticLogger maxLog() { return makeStaticLogger(kQRMLogModuleMax); }

const char* indicator(int32_t rate) {
    switch (rate) {
        case kDataRate2G: return " 2G";
        case kDataRate3G: return " 3G";
        case kDataRate4G: return "LTE";
        default: return "Cannot convert datarate to indicator string";
    }
}

std::string supportText(int32_t rate, DataRateSwitchSupport s) {
    return std::string(indicator(rate)) + " switch support: " + toString(s);
}

std::string preferenceText(int32_t rate, DataRateUserPreference p) {
    return std::string(indicator(rate)) + " switch user preference: " + toString(p);
}

bool known(DataRateSwitchSupport s) {
    return s == DataRateSwitchSupport::kSupported || s == DataRateSwitchSupport::kNotSupported;
}

const std::string kRule(96, '=');

}  // namespace

MaxDataRateModel::MaxDataRateModel(MaxDataRateDevice& device) : device_(device) {}

bool MaxDataRateModel::bundleBool(const std::string& key, std::optional<bool> fallback) const {
    std::optional<kestros::plist::Value> v = device_.carrierValue(key);
    if (v && v->isBool()) return v->boolValue();
    return fallback.value_or(false);
}

void MaxDataRateModel::bootstrap() {
    auto stored = [&](const char* key) {
        std::optional<uint8_t> v = device_.readByte(key);
        return v && *v <= 3 ? static_cast<DataRateSwitchSupport>(*v) : DataRateSwitchSupport::kUnknown;
    };
    lteSupport_ = stored(kLTESupportKey);
    threeGSupport_ = stored(k3GSupportKey);
    maxLog().logf(fku::level::kInfo, "Switch support retrieved ----- %s, %s", supportText(kDataRate3G, threeGSupport_).c_str(),
                  supportText(kDataRate4G, lteSupport_).c_str());
    refreshPreferences();
}

DataRateUserPreference MaxDataRateModel::queryLTE() const {
    if (lteSupport_ == DataRateSwitchSupport::kUnknown) return DataRateUserPreference::kUnknown;
    if (lteSupport_ == DataRateSwitchSupport::kNotValid) return DataRateUserPreference::kNotValid;
    bool enabled = true;
    if (std::optional<uint8_t> v = device_.readByte(kLTEKey)) {
        enabled = *v != 0;
    } else {
        maxLog().log(fku::level::kInfo, "LTE is enabled by default, no user preference stored");
        std::optional<kestros::plist::Value> byDefault = device_.carrierValue("Enable4GByDefault");
        if (byDefault && byDefault->isBool()) {
            enabled = byDefault->boolValue();
            maxLog().logf(fku::level::kInfo, "Enable LTE by default is present, and its value: %d", enabled ? 1 : 0);
        }
    }
    maxLog().logf(fku::level::kInfo, "Query for user preference on Enable LTE, returning %d", enabled ? 1 : 0);
    const auto answer = enabled ? DataRateUserPreference::kEnabled : DataRateUserPreference::kDisabled;
    maxLog().logf(fku::level::kInfo, "User preference for Enable LTE: %s with %s", toString(answer),
                  supportText(kDataRate4G, lteSupport_).c_str());
    return answer;
}

DataRateUserPreference MaxDataRateModel::query3G() const {
    if (threeGSupport_ == DataRateSwitchSupport::kUnknown) return DataRateUserPreference::kUnknown;
    if (threeGSupport_ == DataRateSwitchSupport::kNotValid) return DataRateUserPreference::kNotValid;
    bool enabled = true;
    if (std::optional<uint8_t> v = device_.readByte(k3GKey)) enabled = *v != 0;
    else maxLog().log(fku::level::kInfo, "3G is enabled by default, no user preference stored");
    maxLog().logf(fku::level::kInfo, "Query for user preference on Enable 3G, returning %d", enabled ? 1 : 0);
    const auto answer = enabled ? DataRateUserPreference::kEnabled : DataRateUserPreference::kDisabled;
    maxLog().logf(fku::level::kInfo, "User preference for Enable 3G: %s with %s", toString(answer),
                  supportText(kDataRate3G, threeGSupport_).c_str());
    return answer;
}

void MaxDataRateModel::refreshPreferences() {
    ltePreference_ = queryLTE();
    threeGPreference_ = query3G();
    maxLog().logf(fku::level::kInfo, "User Preference evaluated ----- %s, %s",
                  preferenceText(kDataRate3G, threeGPreference_).c_str(), preferenceText(kDataRate4G, ltePreference_).c_str());
}

void MaxDataRateModel::store(const char* key, bool value) {
    device_.writeByte(key, value ? 1 : 0);
    if (std::string(key) == kLTEKey) ltePreference_ = queryLTE();
    else threeGPreference_ = query3G();
}

std::pair<bool, bool> MaxDataRateModel::getLTECapability() const {
    if (!device_.isBundleReady()) {
        maxLog().log(fku::level::kInfo, "Carrier bundle is not set up yet, cannot decide whether carrier supports LTE");
        return {false, false};
    }
    if (!device_.isLTECapable()) return {true, false};
    if (device_.isLTESwitchBlacklisted()) {
        maxLog().log(fku::level::kInfo, "Blacklisted open distribution model, hiding the presence of 4G switch");
        return {true, false};
    }
    std::optional<kestros::plist::Value> show = device_.carrierValue("Show4GSwitch");
    return {true, show && show->isBool()};
}

DataRateSwitchSupport MaxDataRateModel::computeLTESwitchSupport() const {
    auto [valid, capable] = getLTECapability();
    if (!valid) return DataRateSwitchSupport::kUnknown;
    if (!capable) return DataRateSwitchSupport::kNotValid;
    return bundleBool("Show4GSwitch", false) ? DataRateSwitchSupport::kSupported : DataRateSwitchSupport::kNotSupported;
}

DataRateSwitchSupport MaxDataRateModel::compute3GSwitchSupport() const {
    const int32_t core = device_.radioCoreType();
    if (core == 3 || core == 4) {
        maxLog().log(fku::level::kInfo, "Device is CDMA core, not allowing 3G switch");
        return DataRateSwitchSupport::kNotValid;
    }
    if (core != 1 && core != 2) {
        maxLog().log(fku::level::kInfo, "Device type is still unknown, not allowing 3G switch");
        return DataRateSwitchSupport::kUnknown;
    }
    if (!device_.supports3GSwitch()) {
        maxLog().log(fku::level::kInfo, "Tabrel device, not supporting 3G switch");
        return DataRateSwitchSupport::kNotSupported;
    }
    if (computeLTESwitchSupport() == DataRateSwitchSupport::kSupported) {
        // Non-boolean values count as false here.
        if (bundleBool("Enable4GByDefault", false)) {
            if (!bundleBool("Show3GSwitchWith4G", false)) {
                maxLog().log(fku::level::kInfo, "LTE switch is supported, hence 3G switch is no more supported");
                return DataRateSwitchSupport::kNotSupported;
            }
            maxLog().log(fku::level::kInfo, "3G and LTE switches are supported");
        } else {
            maxLog().log(fku::level::kInfo, "LTE switch is supported, but it is off by default, 3G switch is allowed");
        }
    }
    if (!bundleBool("Show3GSwitch", true)) return DataRateSwitchSupport::kNotSupported;
    const int32_t category = device_.hardwareCategory();
    if (!bundleBool("Show3GSwitchOnCat10HW", true) && (category == 10 || category == 14)) return DataRateSwitchSupport::kNotSupported;
    return DataRateSwitchSupport::kSupported;
}

DataRate MaxDataRateModel::getCurrentMaxDataRate() const {
    auto by3G = [&] { return threeGPreference_ == DataRateUserPreference::kEnabled ? kDataRate3G : kDataRate2G; };
    DataRate rate;
    if (!known(lteSupport_)) rate = known(threeGSupport_) ? by3G() : kDataRateUnknown;
    else if (ltePreference_ == DataRateUserPreference::kEnabled) rate = kDataRate4G;
    else rate = threeGSupport_ == DataRateSwitchSupport::kSupported ? by3G() : kDataRate3G;
    maxLog().logf(fku::level::kInfo, "Query to get the current max data rate, %s, %s, result: %s",
                  supportText(kDataRate4G, lteSupport_).c_str(), supportText(kDataRate3G, threeGSupport_).c_str(),
                  getDataRateName(rate));
    return rate;
}

std::vector<int32_t> MaxDataRateModel::getSupportedDataRates() const {
    std::vector<int32_t> rates;
    if (threeGSupport_ == DataRateSwitchSupport::kSupported) rates = {kDataRate2G, kDataRate3G};
    else if (lteSupport_ == DataRateSwitchSupport::kSupported) rates = {kDataRate3G};
    if (lteSupport_ == DataRateSwitchSupport::kSupported) rates.push_back(kDataRate4G);
    std::string text;
    for (int32_t r : rates) text += std::string(" ") + getDataRateName(r);
    maxLog().logf(fku::level::kTrace, "Following data rates can be configured on this device%s", text.c_str());
    return rates;
}

bool MaxDataRateModel::setMaxDataRate(int32_t rate) {
    const std::vector<int32_t> supported = getSupportedDataRates();
    if (std::find(supported.begin(), supported.end(), rate) == supported.end()) {
        maxLog().logf(fku::level::kInfo, "Provided data rate %s is not valid", getDataRateName(rate));
        return false;
    }
    if (rate == getCurrentMaxDataRate()) {
        maxLog().logf(fku::level::kInfo, "Provided data rate %s is already one the device has been set to, bailing out",
                      getDataRateName(rate));
        return true;
    }
    return applyMaxDataRate(rate, kSourceClient);
}

bool MaxDataRateModel::applyMaxDataRate(int32_t rate, int32_t source) {
    bool result = false;
    if (computeLTESwitchSupport() == DataRateSwitchSupport::kSupported &&
        compute3GSwitchSupport() == DataRateSwitchSupport::kSupported) {
        maxLog().log(fku::level::kInfo, "3G and LTE switches are supported");
        send3GAndLTEUserPreference(rate, source);
        result = true;
    } else if (rate == kDataRate2G) {
        maxLog().log(fku::level::kInfo, "Setting max data rate to 2G");
        set3GEnabled(false, source);
        result = true;
    } else if (rate == kDataRate3G) {
        auto [valid, capable] = getLTECapability();
        if (valid && capable) {
            maxLog().log(fku::level::kInfo, "LTE capable device, disabling LTE");
            setLTEEnabled(false, source);
        } else if (valid) {
            maxLog().log(fku::level::kInfo, "LTE non-capable devices, Setting max data rate to 3G");
            set3GEnabled(true, source);
        }
        result = valid;
    } else if (rate == kDataRate4G) {
        auto [valid, capable] = getLTECapability();
        if (valid && capable) {
            maxLog().log(fku::level::kInfo, "LTE capable device, enabling LTE");
            setLTEEnabled(true, source);
            result = true;
        } else if (valid) {
            maxLog().logf(fku::level::kInfo, "Not handling setting maximum data rate to %s on non-LTE capable devices",
                          getDataRateName(kDataRate4G));
        }
    } else {
        maxLog().logf(fku::level::kInfo, "Not handling setting maximum data rate to %s", getDataRateName(rate));
    }
    maxLog().logf(fku::level::kInfo, "Setting max data rate to %s resulted in %d", getDataRateName(rate), result ? 1 : 0);
    return result;
}

void MaxDataRateModel::checkLTEWarning(bool enable, int32_t source, std::function<void(bool)> answer) {
    if (source != kSourceClient || !enable) {
        answer(true);
        return;
    }
    if (bundleBool("ShowLTEWarningUnsupportedCarrier", false)) {
        maxLog().log(fku::level::kInfo, "Showing pop-up for LTE enable warning");
        device_.showLTEWarning(std::move(answer));
        return;
    }
    maxLog().log(fku::level::kDebug, "Did not find ShowLTEWarningUnsupportedCarrier key in carrier bundle");
    answer(true);
}

void MaxDataRateModel::send3GAndLTEUserPreference(int32_t rate, int32_t source) {
    auto completion = [this, source] {
        device_.sendLTEEnabledSetting(source);
        if (device_.supportsEnable3GInSystemSelection()) device_.send3GEnabledSetting(source);
    };
    const bool systemSelection = device_.supportsEnable3GInSystemSelection();
    if (rate == kDataRate4G) {
        checkLTEWarning(true, source, [this, source, completion, systemSelection](bool yes) {
            if (source == kSourceClient && !yes) {
                maxLog().log(fku::level::kInfo, "Not saving LTE enabled setting due to user canceling request");
                // The client asked and waits for the switch's state: tell it, as the single-switch path does.
                device_.sendCellularDataInfo();
                return;
            }
            if (source == kSourceClient) {
                maxLog().log(fku::level::kInfo, "Saving user preference to LTE");
                store(k3GKey, true);
                store(kLTEKey, true);
            }
            if (!systemSelection) {
                maxLog().log(fku::level::kInfo, "LTE has been enabled, setting RAT selection to Automatic");
                device_.setRATSelection(MaxDataRateDevice::kRatAutomatic);
            }
            completion();
        });
        return;
    }
    if (rate == kDataRate3G || rate == kDataRate2G) {
        const bool threeG = rate == kDataRate3G;
        if (source == kSourceClient) {
            maxLog().logf(fku::level::kInfo, "%s", threeG ? "Saving user preference to 3G" : "Saving user preference to 2G");
            store(k3GKey, threeG);
            store(kLTEKey, false);
        }
        if (!systemSelection) {
            maxLog().logf(fku::level::kInfo, "%s",
                          threeG ? "3G has been enabled, setting RAT selection to Automatic"
                                 : "3G has been disabled, setting RAT selection to GSM");
            device_.setRATSelection(threeG ? MaxDataRateDevice::kRatAutomatic : MaxDataRateDevice::kRatGsm);
        }
    }
    completion();
}

void MaxDataRateModel::set3GEnabled(bool enable, int32_t source) {
    if (source == kSourceClient) store(k3GKey, enable);
    if (device_.supportsEnable3GInSystemSelection()) {
        maxLog().logf(fku::level::kInfo, "Device supports enable 3G option in system selection, sending it down with 3G set to %d",
                      enable ? 1 : 0);
        device_.send3GEnabledSetting(source);
    } else if (enable) {
        maxLog().log(fku::level::kInfo, "3G has been enabled, setting RAT selection to Dual with UMTS preferred");
        device_.setRATSelection(MaxDataRateDevice::kRatDualUmtsPreferred);
    } else {
        maxLog().log(fku::level::kInfo, "3G has been disabled, setting RAT selection to GSM");
        device_.setRATSelection(MaxDataRateDevice::kRatGsm);
    }
}

void MaxDataRateModel::setLTEEnabled(bool enable, int32_t source) {
    checkLTEWarning(enable, source, [this, enable, source](bool yes) {
        if (source == kSourceClient && !yes) {
            maxLog().log(fku::level::kInfo, "Not saving LTE enabled setting due to user canceling request");
            device_.sendCellularDataInfo();
            return;
        }
        if (source == kSourceClient) store(kLTEKey, enable);
        if (known(threeGSupport_)) {
            if (device_.supportsEnable3GInSystemSelection()) {
                device_.send3GEnabledSetting(source);
            } else {
                maxLog().logf(fku::level::kInfo, "LTE has been set to %d, setting RAT selection to Automatic", enable ? 1 : 0);
                device_.setRATSelection(MaxDataRateDevice::kRatAutomatic);
            }
        }
        device_.sendLTEEnabledSetting(source);
        device_.lteEnablePrefChanged(enable);
    });
}

void MaxDataRateModel::evaluateSwitches(bool force) {
    const DataRateSwitchSupport newLTE = computeLTESwitchSupport();
    const DataRateSwitchSupport new3G = compute3GSwitchSupport();
    maxLog().logf(fku::level::kInfo, "Current switch support: %s, %s", supportText(kDataRate3G, new3G).c_str(),
                  supportText(kDataRate4G, newLTE).c_str());
    maxLog().logf(fku::level::kInfo, "Last known switch support: %s, %s", supportText(kDataRate3G, threeGSupport_).c_str(),
                  supportText(kDataRate4G, lteSupport_).c_str());
    if (newLTE == DataRateSwitchSupport::kUnknown || new3G == DataRateSwitchSupport::kUnknown) return;
    if (lteSupport_ == DataRateSwitchSupport::kUnknown && threeGSupport_ == DataRateSwitchSupport::kUnknown) {
        maxLog().log(fku::level::kInfo, "Do not know the support for 3G or LTE switches, figuring out for the first time");
        force = true;
    }
    struct Switch {
        int32_t rate;
        DataRateSwitchSupport* stored;
        DataRateSwitchSupport fresh;
        const char* supportKey;
        const char* preferenceKey;
        bool changed = false;
    };
    Switch switches[] = {{kDataRate3G, &threeGSupport_, new3G, k3GSupportKey, k3GKey},
                         {kDataRate4G, &lteSupport_, newLTE, kLTESupportKey, kLTEKey}};
    int32_t minimum = kDataRateUnknown;
    for (Switch& s : switches) {
        if (*s.stored == s.fresh) continue;
        maxLog().logf(fku::level::kInfo, "Support status are not matching: old - %s, new - %s",
                      supportText(s.rate, *s.stored).c_str(), supportText(s.rate, s.fresh).c_str());
        if (*s.stored != DataRateSwitchSupport::kNotSupported && s.fresh == DataRateSwitchSupport::kNotSupported) {
            maxLog().logf(fku::level::kInfo, "Support for %s switch has been lost", indicator(s.rate));
            if (minimum < s.rate) {
                minimum = s.rate;
                maxLog().logf(fku::level::kInfo, "Data rate needs to be set to at least %s", getDataRateName(minimum));
            }
        }
        *s.stored = s.fresh;
        s.changed = true;
    }
    refreshPreferences();
    const DataRate current = getCurrentMaxDataRate();
    const bool anyChanged = switches[0].changed || switches[1].changed;
    if (current < minimum) {
        applyMaxDataRate(minimum, kSourceEvaluation);
    } else if (force) {
        if (known(lteSupport_) || (known(threeGSupport_) && device_.supportsEnable3GInSystemSelection())) {
            maxLog().logf(fku::level::kInfo, "Force sending the max data rate %s to baseband", getDataRateName(current));
            applyMaxDataRate(current, kSourceEvaluation);
        }
    } else if (anyChanged && (known(lteSupport_) || known(threeGSupport_))) {
        maxLog().logf(fku::level::kInfo, "Switch support has changed, setting the max data rate %s", getDataRateName(current));
        applyMaxDataRate(current, kSourceEvaluation);
    }
    for (Switch& s : switches) {
        if (!s.changed) continue;
        if (s.fresh != DataRateSwitchSupport::kSupported) {
            device_.removeKey(s.preferenceKey);
            if (s.rate == kDataRate4G) ltePreference_ = queryLTE();
            else threeGPreference_ = query3G();
        }
        device_.writeByte(s.supportKey, static_cast<uint8_t>(s.fresh));
    }
    maxLog().logf(fku::level::kInfo, "%s", kRule.c_str());
    maxLog().log(fku::level::kInfo, "Dumping the state in Max Data Rate Manager");
    maxLog().logf(fku::level::kInfo, "%s", kRule.c_str());
    maxLog().logf(fku::level::kInfo, "Switch support: %s, %s", supportText(kDataRate3G, threeGSupport_).c_str(),
                  supportText(kDataRate4G, lteSupport_).c_str());
    maxLog().logf(fku::level::kInfo, "User preference: %s, %s", preferenceText(kDataRate3G, threeGPreference_).c_str(),
                  preferenceText(kDataRate4G, ltePreference_).c_str());
}

void MaxDataRateModel::resetNetworkSettings() {
    maxLog().log(fku::level::kInfo, "Resetting Enable 3G/LTE switch preferences as network settings have been reset");
    if (threeGPreference_ == DataRateUserPreference::kDisabled) {
        maxLog().log(fku::level::kInfo, "3G was disabled, resetting the preference");
        applyMaxDataRate(kDataRate3G, kSourceClient);
    }
    if (ltePreference_ == DataRateUserPreference::kDisabled) {
        maxLog().log(fku::level::kInfo, "LTE was disabled, resetting the preference");
        applyMaxDataRate(kDataRate4G, kSourceClient);
    }
}

// ---- the process-wide manager ----

MaxDataRateManager::~MaxDataRateManager() = default;

std::shared_ptr<MaxDataRateManager> MaxDataRateManager::instance() {
    return holder().getOrCreate([] { return std::make_shared<MaxDataRateManager>(); });
}

void MaxDataRateManager::setInstance(std::shared_ptr<MaxDataRateManager> manager) {
    holder().set(std::move(manager));
}

// The rates themselves belong to the registration model, which this device does not have.
int32_t MaxDataRateManager::getMaxDataRate() {
    registrationRunning();
    return 0;
}

void MaxDataRateManager::getSupportedDataRates(std::vector<int32_t>&) { registrationRunning(); }

bool MaxDataRateManager::setMaxDataRate(int32_t) {
    registrationRunning();
    return false;
}

void MaxDataRateManager::resetNetworkSettings(kestros::dispatch::Group&) {
    makeStaticLogger(kQRMLogModuleMax)
        .log(fku::level::kInfo, "Resetting Enable 3G/LTE switch preferences as network settings have been reset");
}
