/*
 * Decides which of the 2G, 3G and LTE rate switches a user may see, remembers what the user chose,
 * and passes the resulting maximum data rate on to the registration side. MaxDataRateModel holds
 * the rules and the cached support and preference values, and it reaches its surroundings through
 * the MaxDataRateDevice it is given. MaxDataRateManager owns both, runs the model on its own
 * queue, and turns bundle, SIM mode and registration driver events into calls to evaluateSwitches.
 * An evaluation computes fresh support, compares it with the last known one, applies a rate if
 * needed and then persists the change. Client requests enter through setMaxDataRate, which accepts
 * a rate only if the cached support offers it.
 */
#include "QRM/Modules/Data/MaxDataRateManager.h"

#include <algorithm>
#include <mutex>

#include <boost/signals2/connection.hpp>

#include "QRM/Modules/Data/DataRecordReaders.h"
#include "QRM/Modules/Data/PropertyReaders.h"
#include "QRM/Modules/Registration/NoBBRegistrationController.h"
#include "QRM/Modules/Registration/RegistrationInterface.h"
#include "QRM/Source/Common/QRMGlobalEvents.h"
#include "QRM/Source/Common/QRMLogModule.h"
#include "QRM/Source/Common/QRMPersistentProperties.h"
#include "QRM/Source/Common/QRMSharedSlot.h"
#include "Telvane/Source/Capabilities/ProductCapabilities.h"
#include "Telvane/Source/CarrierBundles/CarrierBundleEvents.h"
#include "Telvane/Source/CarrierBundles/CarrierSettings.h"
#include "Telvane/Source/Daemon/PowerObserver.h"
#include "Telvane/Source/Localization/LocalizationHandler.h"
#include "Telvane/Source/MTXMetrics/MTXMetrics.h"
#include "Telvane/Source/Radio/RadioEnumerations.h"
#include "Telvane/Source/TVNQpcServer/FNKEvent.h"
#include "Telvane/Source/TVNQpcServer/TVNQpcServer.h"
#include "Telvane/Source/TVNRestServer/TVNRestServer.h"
#include "kestros/fku/RestModule.h"
#include "kestros/usernotif/Alert.h"
#include "kestros/usernotif/UserNotification.h"

namespace {
// Gate for the manager's rate calls: without the registration model they return early with an
// unknown, untouched or false result and never reach the manager's queue.
bool registrationRunning() {
    if (hasRadioModels(MaxDataRateManager::kRegistrationModel)) return true;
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
        // Rates 4 to 8 have a name for the logs only. The switch logic offers nothing above
        // kDataRate4G, so a client asking for 4 is refused by setMaxDataRate with "kDataRate5G is
        // not valid".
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
    // Reached only for a value outside the enumerators, for instance one made by a cast. With no
    // default label in the switch, the compiler can warn when a new enumerator has no case.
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

// Short label for log lines. The leading space pads " 2G" and " 3G" to the width of "LTE", so the
// columns line up.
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

// True once support has been decided for a switch that makes sense on this device. kNotSupported
// counts as known: the switch is hidden, but the rate behind it can still be in use. kUnknown and
// kNotValid do not count.
bool known(DataRateSwitchSupport s) {
    return s == DataRateSwitchSupport::kSupported || s == DataRateSwitchSupport::kNotSupported;
}

const std::string kRule(96, '=');

}  // namespace

// The device is held by reference and not owned, so it has to outlive the model.
MaxDataRateModel::MaxDataRateModel(MaxDataRateDevice& device) : device_(device) {}

// Records the technology reported for a bundle, where a nonzero value marks the bundle as ready.
// Other bundle ids are ignored, which keeps the index bundle - 1 inside the range that
// isBundleReady reads.
void MaxDataRateModel::noteBundleSetup(int32_t bundle, int32_t technology) {
    if (bundle == kPrimaryBundle || bundle == kSecondaryBundle) bundleReady_[bundle - 1] = technology;
}

// Mode 2 selects the second SIM's settings. Every other mode, including the undetermined 0, reads
// the primary domain, and isBundleReady makes the same split so that readiness and values refer to
// the same bundle.
const char* MaxDataRateModel::carrierDomain() const {
    return radioSimMode_ == 2 ? "com.quillon.carrier_2" : "com.quillon.carrier";
}

// Mode 2 looks at index 1, which noteBundleSetup fills for bundle id 2; other modes look at index
// 0.
bool MaxDataRateModel::isBundleReady() const {
    return bundleReady_[radioSimMode_ == 2 ? 1 : 0] != 0;
}

std::optional<kestros::plist::Value> MaxDataRateModel::carrierValue(const std::string& key) const {
    return device_.carrierValue(carrierDomain(), key);
}

// Reports one switch from the cached support and preference, so callers must store a new
// preference before calling. Any rate other than kDataRate4G is reported as the 3G switch.
void MaxDataRateModel::submitMetric(int32_t rate) const {
    const bool lte = rate == kDataRate4G;
    const DataRateSwitchSupport support = lte ? lteSupport_ : threeGSupport_;
    const DataRateUserPreference preference = lte ? ltePreference_ : threeGPreference_;
    const std::string records = supportText(rate, support) + ", and " + preferenceText(rate, preference);
    if (!device_.hasMetricsConnection()) {
        maxLog().logf(fku::level::kInfo, "Not Submitting the metric for %s", records.c_str());
        return;
    }
    // Stays invalid unless the switch is supported and the preference is a definite on or off. For
    // example, kNotSupported with kEnabled is still sent as kSwitchInvalid, since the user has no
    // switch to operate.
    SwitchState state = kSwitchInvalid;
    if (support == DataRateSwitchSupport::kSupported && preference == DataRateUserPreference::kEnabled) state = kSwitchEnabled;
    else if (support == DataRateSwitchSupport::kSupported && preference == DataRateUserPreference::kDisabled) state = kSwitchDisabled;
    // Indexed by the state value, so the order of the names must follow the numeric values of the
    // SwitchState enumerators.
    static const char* const kStateNames[] = {"kSwitchDisabled", "kSwitchEnabled", "kSwitchInvalid"};
    maxLog().logf(fku::level::kInfo, "Submitting the metric for %s, with switch state set to %s", records.c_str(),
                  kStateNames[state]);
    device_.submitSwitchMetric(lte ? kMetricLTESwitch : kMetric3GSwitch, state);
}

// Reads a carrier setting strictly as a boolean. A missing key and a value of another type are
// treated alike: both give the fallback, or false when there is none.
bool MaxDataRateModel::bundleBool(const std::string& key, std::optional<bool> fallback) const {
    std::optional<kestros::plist::Value> v = carrierValue(key);
    if (v && v->isBool()) return v->boolValue();
    return fallback.value_or(false);
}

// Restores the last known support from persistent storage, so that rate queries can be answered
// before a carrier bundle has been set up.
void MaxDataRateModel::bootstrap() {
    auto stored = [&](const char* key) {
        // Bytes above 3 are rejected before the cast: a stored 7 becomes kUnknown, just like a
        // missing key. With both switches unknown, the first complete evaluation is then forced.
        std::optional<uint8_t> v = device_.readByte(key);
        return v && *v <= 3 ? static_cast<DataRateSwitchSupport>(*v) : DataRateSwitchSupport::kUnknown;
    };
    lteSupport_ = stored(kLTESupportKey);
    threeGSupport_ = stored(k3GSupportKey);
    maxLog().logf(fku::level::kInfo, "Switch support retrieved ----- %s, %s", supportText(kDataRate3G, threeGSupport_).c_str(),
                  supportText(kDataRate4G, lteSupport_).c_str());
    // Has to follow the two support reads, because queryLTE and query3G look at the support value
    // before they look at any stored choice.
    refreshPreferences();
}

// Works out the LTE preference in this order: support state, the user's stored byte, the carrier's
// Enable4GByDefault, then on. With no byte and Enable4GByDefault set to false the answer is
// kDisabled; with a stored 1 the carrier default is not even read.
DataRateUserPreference MaxDataRateModel::queryLTE() const {
    // An undecided or inapplicable switch has no preference, even if a byte from an earlier choice
    // is still stored. The byte takes effect again once support becomes known.
    if (lteSupport_ == DataRateSwitchSupport::kUnknown) return DataRateUserPreference::kUnknown;
    if (lteSupport_ == DataRateSwitchSupport::kNotValid) return DataRateUserPreference::kNotValid;
    bool enabled = true;
    if (std::optional<uint8_t> v = device_.readByte(kLTEKey)) {
        enabled = *v != 0;
    } else {
        maxLog().log(fku::level::kInfo, "LTE is enabled by default, no user preference stored");
        std::optional<kestros::plist::Value> byDefault = carrierValue("Enable4GByDefault");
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

// Same scheme as queryLTE, but without a carrier default: when the user has stored nothing, 3G
// counts as enabled.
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

// Writes the user's choice and then reads it back through the query, so the cached preference
// follows the same rules as after a restart. If support is unknown or not valid, the byte is
// written but the cached preference stays kUnknown or kNotValid. Any key other than kLTEKey
// refreshes the 3G preference.
void MaxDataRateModel::store(const char* key, bool value) {
    device_.writeByte(key, value ? 1 : 0);
    if (std::string(key) == kLTEKey) ltePreference_ = queryLTE();
    else threeGPreference_ = query3G();
}

// Returns {valid, capable}. A false first value means the bundle is not set up and no decision can
// be made yet, so callers must check it before they look at the second one.
std::pair<bool, bool> MaxDataRateModel::getLTECapability() const {
    if (!isBundleReady()) {
        maxLog().log(fku::level::kInfo, "Carrier bundle is not set up yet, cannot decide whether carrier supports LTE");
        return {false, false};
    }
    // Product limits are final answers, hence valid is true: a device without LTE, or one on which
    // the switch is hidden, will not change its mind when carrier settings arrive.
    if (!device_.isLTECapable()) return {true, false};
    if (device_.isLTESwitchBlacklisted()) {
        maxLog().log(fku::level::kInfo, "Blacklisted open distribution model, hiding the presence of 4G switch");
        return {true, false};
    }
    std::optional<kestros::plist::Value> show = carrierValue("Show4GSwitch");
    // Only the presence of a boolean counts here, not its value. Show4GSwitch set to false still
    // makes the device capable, and computeLTESwitchSupport turns that into kNotSupported; with
    // the key absent the result is kNotValid.
    return {true, show && show->isBool()};
}

// Maps the capability pair to a support state: bundle not ready gives kUnknown, not capable gives
// kNotValid, and otherwise Show4GSwitch chooses between kSupported and kNotSupported.
DataRateSwitchSupport MaxDataRateModel::computeLTESwitchSupport() const {
    auto [valid, capable] = getLTECapability();
    if (!valid) return DataRateSwitchSupport::kUnknown;
    if (!capable) return DataRateSwitchSupport::kNotValid;
    return bundleBool("Show4GSwitch", false) ? DataRateSwitchSupport::kSupported : DataRateSwitchSupport::kNotSupported;
}

// Checks run from the hardware to the carrier settings, and the first one that rules the switch
// out decides. Bundle readiness is not checked here; evaluateSwitches covers that case, because
// LTE support is kUnknown until the bundle is ready and it stops on that.
DataRateSwitchSupport MaxDataRateModel::compute3GSwitchSupport() const {
    const int32_t core = device_.radioCoreType();
    if (core == 3 || core == 4) {
        maxLog().log(fku::level::kInfo, "Device is CDMA core, not allowing 3G switch");
        return DataRateSwitchSupport::kNotValid;
    }
    // Core types other than 1 to 4 leave the answer open. PlatformMaxDataRateDevice reports 0 and
    // ends up here, so with that device evaluateSwitches logs both states and returns without
    // changing or sending anything.
    if (core != 1 && core != 2) {
        maxLog().log(fku::level::kInfo, "Device type is still unknown, not allowing 3G switch");
        return DataRateSwitchSupport::kUnknown;
    }
    if (!device_.supports3GSwitch()) {
        maxLog().log(fku::level::kInfo, "Tabrel device, not supporting 3G switch");
        return DataRateSwitchSupport::kNotSupported;
    }
    // When the LTE switch is shown and LTE is on by default, it takes the place of the 3G switch
    // unless the carrier asks for both. With Enable4GByDefault true and Show3GSwitchWith4G absent
    // the result is kNotSupported; with Enable4GByDefault false the checks below still decide.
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
    // A missing Show3GSwitch means the switch is allowed, so a carrier has to turn it off
    // explicitly.
    if (!bundleBool("Show3GSwitch", true)) return DataRateSwitchSupport::kNotSupported;
    const int32_t category = device_.hardwareCategory();
    // The carrier can withhold the switch on two hardware categories only. With
    // Show3GSwitchOnCat10HW false, category 14 gives kNotSupported while category 8 still gives
    // kSupported.
    if (!bundleBool("Show3GSwitchOnCat10HW", true) && (category == 10 || category == 14)) return DataRateSwitchSupport::kNotSupported;
    return DataRateSwitchSupport::kSupported;
}

// Derives the rate from cached support and preferences, without asking the device. LTE is
// considered first and 3G is used when LTE is undecided or switched off.
DataRate MaxDataRateModel::getCurrentMaxDataRate() const {
    auto by3G = [&] { return threeGPreference_ == DataRateUserPreference::kEnabled ? kDataRate3G : kDataRate2G; };
    DataRate rate;
    // A known LTE state includes kNotSupported, so a hidden LTE switch with an enabled preference
    // still yields kDataRate4G. With LTE off, 2G is possible only if the 3G switch is supported
    // and not enabled; with no usable 3G switch the result is kDataRate3G. If neither switch is
    // known, the rate is unknown.
    if (!known(lteSupport_)) rate = known(threeGSupport_) ? by3G() : kDataRateUnknown;
    else if (ltePreference_ == DataRateUserPreference::kEnabled) rate = kDataRate4G;
    else rate = threeGSupport_ == DataRateSwitchSupport::kSupported ? by3G() : kDataRate3G;
    maxLog().logf(fku::level::kInfo, "Query to get the current max data rate, %s, %s, result: %s",
                  supportText(kDataRate4G, lteSupport_).c_str(), supportText(kDataRate3G, threeGSupport_).c_str(),
                  getDataRateName(rate));
    return rate;
}

// Lists what a client may choose, lowest first. Both switches supported gives 2G, 3G and 4G; LTE
// alone gives 3G and 4G; 3G alone gives 2G and 3G. With neither supported the list is empty and
// setMaxDataRate refuses every rate.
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

// Entry point for a client's choice. It validates against the cached support, whereas
// applyMaxDataRate computes support afresh from the bundle to choose its path.
bool MaxDataRateModel::setMaxDataRate(int32_t rate) {
    const std::vector<int32_t> supported = getSupportedDataRates();
    if (std::find(supported.begin(), supported.end(), rate) == supported.end()) {
        maxLog().logf(fku::level::kInfo, "Provided data rate %s is not valid", getDataRateName(rate));
        return false;
    }
    // Asking for the rate already in force counts as success, with no new write, no setting sent
    // and no LTE warning shown.
    if (rate == getCurrentMaxDataRate()) {
        maxLog().logf(fku::level::kInfo, "Provided data rate %s is already one the device has been set to, bailing out",
                      getDataRateName(rate));
        return true;
    }
    return applyMaxDataRate(rate, kSourceClient);
}

// Chooses how to reach a rate and leaves the sending to the setters. The result says whether the
// request was taken up, not whether it took effect: an LTE request still waiting for the user's
// answer, or cancelled later, has already returned true.
bool MaxDataRateModel::applyMaxDataRate(int32_t rate, int32_t source) {
    bool result = false;
    // With both switches present, one rate fixes both preferences, so they are handled together.
    // Below this branch a request moves a single switch.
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
        // On an LTE capable device, 3G is reached by turning LTE off; on others by turning 3G on.
        // If the bundle is not ready, neither is done and the result is false.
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

// Calls the answer either immediately with true or later with the user's decision, so callers must
// put everything that depends on consent inside the callback. Evaluations and requests that turn
// LTE off never prompt.
void MaxDataRateModel::checkLTEWarning(bool enable, int32_t source, std::function<void(bool)> answer) {
    if (source != kSourceClient || !enable) {
        answer(true);
        return;
    }
    if (bundleBool("ShowLTEWarningUnsupportedCarrier", false)) {
        maxLog().log(fku::level::kInfo, "Showing pop-up for LTE enable warning");
        // The answer can arrive after this call has returned, so the callback's captures must not
        // refer to local variables of the caller.
        device_.showLTEWarning(std::move(answer));
        return;
    }
    maxLog().log(fku::level::kDebug, "Did not find ShowLTEWarningUnsupportedCarrier key in carrier bundle");
    answer(true);
}

// Handles a rate when both switches are supported. A client's 4G stores 3G on and LTE on, 3G
// stores on and off, and 2G stores off and off. Evaluations store nothing and only send what is
// already cached.
void MaxDataRateModel::send3GAndLTEUserPreference(int32_t rate, int32_t source) {
    // The settings sent here carry no value of their own. PlatformMaxDataRateDevice reads the
    // model's cached preferences at the moment of sending, so this has to run after the stores.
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
                // LTE on implies 3G on. Both bytes are written before either metric, because
                // submitMetric reports the cached preferences.
                store(k3GKey, true);
                store(kLTEKey, true);
                submitMetric(kDataRate3G);
                submitMetric(kDataRate4G);
            }
            // Devices that take the 3G setting through system selection receive it in the
            // completion; the others have to be steered by the RAT selection instead.
            if (!systemSelection) {
                maxLog().log(fku::level::kInfo, "LTE has been enabled, setting RAT selection to Automatic");
                device_.setRATSelection(MaxDataRateDevice::kRatAutomatic);
            }
            completion();
        });
        // The callback runs the completion itself once the answer is in. Falling through would
        // send the settings a second time, possibly before the user had decided.
        return;
    }
    if (rate == kDataRate3G || rate == kDataRate2G) {
        const bool threeG = rate == kDataRate3G;
        if (source == kSourceClient) {
            maxLog().logf(fku::level::kInfo, "%s", threeG ? "Saving user preference to 3G" : "Saving user preference to 2G");
            store(k3GKey, threeG);
            store(kLTEKey, false);
            submitMetric(kDataRate3G);
            submitMetric(kDataRate4G);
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

// Moves the 3G switch alone. The preference is stored before anything is sent, since the device
// reads it from the model, and before the metric for the same reason.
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
    submitMetric(kDataRate3G);
}

// Moves the LTE switch alone. All the work sits in the callback, so a cancelled warning leaves the
// stored preference, the radio settings and the metric as they were.
void MaxDataRateModel::setLTEEnabled(bool enable, int32_t source) {
    checkLTEWarning(enable, source, [this, enable, source](bool yes) {
        // On cancel, the client is sent the cellular data info so that its switch can return to
        // the unchanged state.
        if (source == kSourceClient && !yes) {
            maxLog().log(fku::level::kInfo, "Not saving LTE enabled setting due to user canceling request");
            device_.sendCellularDataInfo();
            return;
        }
        if (source == kSourceClient) store(kLTEKey, enable);
        // The 3G side is refreshed along with LTE when its support is known. Without system
        // selection the RAT goes to Automatic whether LTE is being turned on or off; the LTE
        // setting sent afterwards carries the difference.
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
        submitMetric(kDataRate4G);
    });
}

// Brings cached and persisted support in line with the current bundle and device. With force set,
// the rate is sent again even if nothing changed, for cases where the receiving side has switched.
void MaxDataRateModel::evaluateSwitches(bool force) {
    const DataRateSwitchSupport newLTE = computeLTESwitchSupport();
    const DataRateSwitchSupport new3G = compute3GSwitchSupport();
    maxLog().logf(fku::level::kInfo, "Current switch support: %s, %s", supportText(kDataRate3G, new3G).c_str(),
                  supportText(kDataRate4G, newLTE).c_str());
    maxLog().logf(fku::level::kInfo, "Last known switch support: %s, %s", supportText(kDataRate3G, threeGSupport_).c_str(),
                  supportText(kDataRate4G, lteSupport_).c_str());
    // Unless both answers are definite nothing is touched, so the last known support and the
    // user's choices survive while a bundle is still loading.
    if (newLTE == DataRateSwitchSupport::kUnknown || new3G == DataRateSwitchSupport::kUnknown) return;
    if (lteSupport_ == DataRateSwitchSupport::kUnknown && threeGSupport_ == DataRateSwitchSupport::kUnknown) {
        maxLog().log(fku::level::kInfo, "Do not know the support for 3G or LTE switches, figuring out for the first time");
        force = true;
    }
    // One row per switch. The stored member points at the model's own field, so assigning through
    // it updates the cached support in place.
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
        // Any move to kNotSupported counts as a loss, including the first decision from kUnknown.
        // The user can then no longer raise the rate by hand, so that switch's rate becomes the
        // minimum.
        if (*s.stored != DataRateSwitchSupport::kNotSupported && s.fresh == DataRateSwitchSupport::kNotSupported) {
            maxLog().logf(fku::level::kInfo, "Support for %s switch has been lost", indicator(s.rate));
            // Keeps the highest lost rate: if 3G and LTE are lost together, the minimum ends at
            // kDataRate4G. This relies on the rate constants ascending from unknown through 2G and
            // 3G to 4G.
            if (minimum < s.rate) {
                minimum = s.rate;
                maxLog().logf(fku::level::kInfo, "Data rate needs to be set to at least %s", getDataRateName(minimum));
            }
        }
        *s.stored = s.fresh;
        s.changed = true;
    }
    // Must follow the support updates, because the queries depend on them, and must precede the
    // rate computation below.
    refreshPreferences();
    const DataRate current = getCurrentMaxDataRate();
    const bool anyChanged = switches[0].changed || switches[1].changed;
    // Example: the user had turned LTE off and the carrier now hides that switch. The current rate
    // is 3G, the minimum is 4G, so 4G is applied; otherwise the user would be left on 3G without a
    // switch to undo it.
    if (current < minimum) {
        applyMaxDataRate(minimum, kSourceEvaluation);
    } else if (force) {
        // A forced send needs a known LTE state, or a known 3G state on a device that takes the 3G
        // setting through system selection.
        if (known(lteSupport_) || (known(threeGSupport_) && device_.supportsEnable3GInSystemSelection())) {
            maxLog().logf(fku::level::kInfo, "Force sending the max data rate %s to baseband", getDataRateName(current));
            applyMaxDataRate(current, kSourceEvaluation);
        }
    } else if (anyChanged && (known(lteSupport_) || known(threeGSupport_))) {
        maxLog().logf(fku::level::kInfo, "Switch support has changed, setting the max data rate %s", getDataRateName(current));
        applyMaxDataRate(current, kSourceEvaluation);
    }
    // Persisting comes last on purpose. Had the keys been removed earlier, the current rate would
    // have been computed from defaults and the comparison with the minimum could no longer see
    // that the user had turned a switch off.
    for (Switch& s : switches) {
        if (!s.changed) continue;
        // A choice for a switch the user cannot see is forgotten. The query then returns the
        // default, or kNotValid, and if the switch comes back later it starts from that default.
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

// Turns disabled switches back on as if a client had asked, so the new preference is stored and
// turning LTE on can still show the carrier warning. Preferences that are unknown or not valid are
// left alone.
void MaxDataRateModel::resetNetworkSettings() {
    maxLog().log(fku::level::kInfo, "Resetting Enable 3G/LTE switch preferences as network settings have been reset");
    if (threeGPreference_ == DataRateUserPreference::kDisabled) {
        maxLog().log(fku::level::kInfo, "3G was disabled, resetting the preference");
        applyMaxDataRate(kDataRate3G, kSourceClient);
    }
    // Tested after the 3G step because that step can itself turn LTE off. With both switches
    // supported and off, the first step stores 3G on and LTE off, and this one then requests 4G.
    if (ltePreference_ == DataRateUserPreference::kDisabled) {
        maxLog().log(fku::level::kInfo, "LTE was disabled, resetting the preference");
        applyMaxDataRate(kDataRate4G, kSourceClient);
    }
}

// ---- the process-wide manager ----

void showMaxDataRateLTEWarning(kestros::dispatch::QueuePtr queue, std::function<bool()> alive,
                               std::function<void(bool)> answer) {
    // Shown from a global queue so that the manager's queue stays free while the user decides.
    kestros::dispatch::Queue::global()->async([q = std::move(queue), alive = std::move(alive), answer = std::move(answer)]() mutable {
        maxLog().log(fku::level::kInfo, "Showing pop-up for LTE enable warning");
        auto strings = LocalizationHandler::instance();
        // Falls back to the built-in English text both when there is no localization handler and
        // when the handler has no entry for the key.
        auto text = [&](const char* key, const char* fallback) {
            if (!strings) return std::string(fallback);
            return strings->copyLocalizedString(std::string("AlertDialog"), key, std::string(fallback)).value_or(fallback);
        };
        kestros::usernotif::displayAlertAsync(
            0, kestros::usernotif::kCautionAlertLevel, text("ENABLE_LTE_TITLE", "Enable LTE"),
            text("LTE_MAY_NOT_BE_OPTIMIZED_FOR_PERFORMANCE", "LTE may not be optimized for performance on this network."),
            text("ENABLE_LTE", "Enable LTE"), text("CANCEL", "Cancel"), q,
            [alive = std::move(alive), answer = std::move(answer)](int32_t flags) {
                maxLog().logf(fku::level::kInfo, "response flags: %d", flags);
                // The manager may be gone by the time the user answers.
                if (!alive || !alive()) return;
                // Only the default button means yes; every other response is passed on as a
                // refusal.
                answer(flags == kestros::usernotif::kAlertDefaultResponse);
            });
    });
}

namespace {

// The daemon's own device: product facts, the carrier bundle, the persistent properties, the
// registration model, the metrics service and the user-notification alert.
class PlatformMaxDataRateDevice : public MaxDataRateDevice {
public:
    // Set by the manager once the model exists; the enabled settings carry its preferences.
    const MaxDataRateModel* model = nullptr;
    // Where the dialog's answer is delivered, and whether the manager still exists then.
    kestros::dispatch::QueuePtr queue;
    std::function<bool()> alive;

    // No capabilities handler reports a radio core here (no baseband): the type stays undetermined.
    int32_t radioCoreType() const override { return 0; }
    bool isLTECapable() const override { return getProductCapabilities().fSupportsLte; }
    bool isLTESwitchBlacklisted() const override { return getProductCapabilities().fDisable4GSwitch; }
    bool supports3GSwitch() const override { return getProductCapabilities().fSupportsUmts; }
    bool supportsEnable3GInSystemSelection() const override { return getProductCapabilities().fSwitchesUseMaxDataRate; }
    int32_t hardwareCategory() const override { return getProductCapabilities().fHardwareCategory; }
    // Without carrier settings this looks the same as an absent key, so the model uses its
    // fallbacks.
    std::optional<kestros::plist::Value> carrierValue(const std::string& domain, const std::string& key) const override {
        auto settings = getCarrierSettings();
        if (!settings) return std::nullopt;
        return settings->copyValue(domain, key, std::nullopt, false);
    }
    std::optional<uint8_t> readByte(const std::string& key) const override {
        uint8_t value = 0;
        if (!QRMPersistentProperties::getUInt8(key, value)) return std::nullopt;
        return value;
    }
    // Stores the number as hexadecimal text, for example 1 as "0x1". The longest result, "0xff",
    // fits the buffer with its terminator.
    void writeByte(const std::string& key, uint8_t value) override {
        char text[8];
        std::snprintf(text, sizeof text, "0x%x", value);
        QRMPersistentProperties::setString(key, text);
    }
    void removeKey(const std::string& key) override {
        // The property store is changed directly here, so its lock has to be held for the whole
        // erase.
        QRMLockGuard lock(QRMPersistentProperties::lock());
        QRMPersistentProperties::instance().erase(key);
    }
    void setRATSelection(uint32_t selection) override {
        // Splits the selection into its high and low byte, so 0x0102 is passed as 1 and 2. Without
        // a registration model the request is dropped.
        if (auto reg = getSharedRegistrationModel())
            reg->setRATSelection(RATSelection{static_cast<uint8_t>(selection >> 8), static_cast<uint8_t>(selection & 0xff), 15});
    }
    // The settings carry the switches' current preferences; only the no-baseband registration
    // model takes them here (and answers that it does not support them).
    void sendLTEEnabledSetting(int32_t source) override {
        // Anything except an explicit kDisabled is sent as enabled, including kUnknown and
        // kNotValid. Without a model the setting is sent as off.
        const bool enabled = model && model->ltePreference() != DataRateUserPreference::kDisabled;
        maxLog().logf(fku::level::kDebug, "Sending LTE enabled setting %d (source %d)", enabled ? 1 : 0, source);
        if (auto reg = std::dynamic_pointer_cast<NoBBRegistrationController>(getSharedRegistrationModel()))
            reg->sendLTEEnabledSetting(enabled);
    }
    void send3GEnabledSetting(int32_t source) override {
        const bool enabled = model && model->threeGPreference() != DataRateUserPreference::kDisabled;
        maxLog().logf(fku::level::kDebug, "Sending 3G enabled setting %d (source %d)", enabled ? 1 : 0, source);
        if (auto reg = std::dynamic_pointer_cast<NoBBRegistrationController>(getSharedRegistrationModel()))
            reg->send3GEnabledSetting(enabled);
    }
    void showLTEWarning(std::function<void(bool)> answer) override {
        showMaxDataRateLTEWarning(queue, alive, std::move(answer));
    }
    void sendCellularDataInfo() override {
        TVNQpcServer::sendNotification(kFNKEventCellularDataInfo, kestros::qpc::qpc_dictionary_create(),
                                       kestros::qpc::qpc_object_t{});
    }
    void lteEnablePrefChanged(bool enabled) override { event::global::lteEnablePrefChanged.fire(enabled); }
    bool hasMetricsConnection() const override { return mtx::metrics::getMetricsServerConnection() != nullptr; }
    void submitSwitchMetric(uint32_t metricId, int32_t state) override {
        mtx::metrics::MetricRecord record;
        record.add(kestros::plist::Value(static_cast<int64_t>(state)));
        mtx::metrics::submitMetric(std::move(record), metricId);
    }
};

// Extracts a number from a published value that may be plain or wrapped in a dictionary. In a
// dictionary the first signed integer found under status, result or value, in that order, is used.
// Anything else gives 0, which as a radio SIM mode means undetermined.
int64_t numberOf(const kestros::qpc::qpc_object_t& v) {
    using namespace kestros::qpc;
    if (qpc_get_type(v) == QPC_TYPE_INT64) return qpc_int64_get_value(v);
    if (qpc_get_type(v) == QPC_TYPE_UINT64) return static_cast<int64_t>(qpc_uint64_get_value(v));
    if (qpc_get_type(v) == QPC_TYPE_DICTIONARY) {
        for (const char* key : {"status", "result", "value"}) {
            auto inner = qpc_dictionary_get_value(v, key);
            if (inner && qpc_get_type(inner) == QPC_TYPE_INT64) return qpc_int64_get_value(inner);
        }
    }
    return 0;
}

const char* radioSimModeText(int64_t mode) {
    switch (mode) {
        case 0: return "kUnknown";
        case 1: return "kModeOne";
        case 2: return "kModeTwo";
        default: return "???";
    }
}

}  // namespace

// The model keeps a reference to the object owned by device_, so device_ must be non-null and
// initialized before model_. Initialization follows the declaration order in the class, not the
// order written here.
MaxDataRateManager::MaxDataRateManager(std::unique_ptr<MaxDataRateDevice> device, Options options)
    : kestros::fku::SharedLoggable<MaxDataRateManager>("MaxDataRateManager", makeStaticLogger(kQRMLogModuleMax)),
      device_(std::move(device)),
      model_(*device_),
      options_(options) {}

// Disconnects the signals and drops the property observers first, so that event sources are
// detached before the model and the device go away.
MaxDataRateManager::~MaxDataRateManager() {
    connections_.clear();
    rest_.reset();
}

// Builds a manager and completes the wiring that cannot happen in the constructor, where no shared
// owner exists yet to take a weak reference from.
std::shared_ptr<MaxDataRateManager> MaxDataRateManager::create(std::unique_ptr<MaxDataRateDevice> device, Options options) {
    // Taken before the device is moved away. The raw pointer stays valid because the manager
    // becomes the owner of the same object. Any other kind of device gives null and is left
    // without wiring.
    auto* platform = dynamic_cast<PlatformMaxDataRateDevice*>(device.get());
    std::shared_ptr<MaxDataRateManager> manager = kestros::fku::adopt_shared_ptr(new MaxDataRateManager(std::move(device), options));
    if (platform) {
        platform->model = &manager->model_;
        platform->queue = manager->getQueue();
        // Holds a weak reference, since the device belongs to the manager and a strong one would
        // form a cycle that keeps both alive forever.
        platform->alive = [weak = manager->getWeakSelf()] { return !weak.expired(); };
    }
    // Comes after the wiring, so bootstrap finds the device complete. It goes through execute_weak
    // because bootstrap_sync asserts that it runs on the manager's queue.
    manager->execute_weak([](const std::shared_ptr<MaxDataRateManager>& self) { self->bootstrap_sync(); });
    return manager;
}

std::shared_ptr<MaxDataRateManager> MaxDataRateManager::instance() {
    return holder().getOrCreate([] {
        return create(std::make_unique<PlatformMaxDataRateDevice>(),
                      Options{getProductCapabilities().fSwitchesRadioSimMode, true});
    });
}

void MaxDataRateManager::setInstance(std::shared_ptr<MaxDataRateManager> manager) {
    holder().set(std::move(manager));
}

// Registers the event sources and then loads the persisted state. Callbacks hold weak references,
// so a registration that outlives the manager neither keeps it alive nor touches it.
void MaxDataRateManager::bootstrap_sync() {
    assertOnQueue();
    std::weak_ptr<MaxDataRateManager> weak = getWeakSelf();
    if (auto metrics = mtx::metrics::getMetricsServerConnection()) {
        for (auto [id, rate] : {std::pair{MaxDataRateModel::kMetricLTESwitch, int32_t{kDataRate4G}},
                                std::pair{MaxDataRateModel::kMetric3GSwitch, int32_t{kDataRate3G}}}) {
            // The rate is copied with an initializer because a structured binding cannot be
            // captured directly in C++17. The callback moves to the manager's queue before reading
            // the model.
            metrics->setQueryCallback(id, [weak, rate = rate](uint32_t) {
                if (auto self = weak.lock()) self->execute_async([self, rate] { self->model_.submitMetric(rate); });
            });
        }
    }
    auto onSetup = [this, weak](int32_t bundle) {
        return [weak, bundle](BundleChangeType, WirelessTechnologyList, BundleTechnologyType technology) {
            auto self = weak.lock();
            if (!self) return;
            // Recorded before the evaluation, which needs the readiness, and for either bundle. A
            // bundle that does not belong to the current mode is thus already known as ready when
            // the mode changes to it.
            self->model_.noteBundleSetup(bundle, technology);
            self->onBundleSetup_sync(bundle);
        };
    };
    connections_.push_back(std::make_unique<boost::signals2::scoped_connection>(
        event::carrier::carrier_bundle_setup.connect(weak, getQueue(), onSetup(MaxDataRateModel::kPrimaryBundle))));
    // Without radio SIM modes there is a single bundle and no driver to wait for, so neither the
    // secondary signal nor the properties are observed.
    if (options_.hasRadioSimModes) {
        connections_.push_back(std::make_unique<boost::signals2::scoped_connection>(event::carrier::secondary_carrier_bundle_setup.connect(
            weak, getQueue(), onSetup(MaxDataRateModel::kSecondaryBundle))));
        if (options_.observeProperties) {
            if (auto connection = TVNRestServer::createLocalConnection()) {
                auto rest = std::make_unique<kestros::fku::RestModule>(getQueue(), "MaxDataRateManager");
                // If there is no connection or it cannot be used, the manager carries on with
                // bundle events alone and rest_ stays empty.
                if (rest->connect(std::move(connection))) {
                    using kestros::qpc::qpc_object_t;
                    rest->observeProperty("/tvn/props/rs_mode", [weak](const qpc_object_t& v) {
                        if (auto self = weak.lock()) self->radioSimModeChanged(numberOf(v));
                    });
                    rest->observeProperty("/tvn/props/reg_data_driver_instance", [weak](const qpc_object_t& v) {
                        if (auto self = weak.lock()) self->regDataDriverInstancePublished(v);
                    });
                    rest->observeEvent("/tvn/events/pdc_refresh_complete", [weak](const qpc_object_t& v) {
                        PdcRefreshResult result = 0;
                        parsePdcRefreshResult(result, v);
                        if (auto self = weak.lock()) self->pdcRefreshCompleted(result);
                    });
                    rest_ = std::move(rest);
                }
            }
        }
    }
    model_.bootstrap();
}

void MaxDataRateManager::onBundleSetup_sync(int32_t bundle) {
    assertOnQueue();
    // Bundle ids and radio SIM modes are compared directly. In mode 1 a setup event for bundle 2
    // is noted by the caller but does not trigger an evaluation.
    if (bundle != model_.radioSimMode()) return;
    maxLog().logf(fku::level::kInfo, "%s", kRule.c_str());
    maxLog().logf(fku::level::kInfo, "%s Carrier Bundle setup event received, evaluating state of switches and user preferences",
                  bundle == MaxDataRateModel::kPrimaryBundle ? "Primary" : "Secondary");
    maxLog().logf(fku::level::kInfo, "%s", kRule.c_str());
    model_.evaluateSwitches(false);
}

// Takes over a published mode and checks whether the preferences have to be sent again. The check
// runs even if the mode is the same as before; only the log line depends on leaving 0.
void MaxDataRateManager::radioSimModeChanged(int64_t mode) {
    execute_weak([mode](const std::shared_ptr<MaxDataRateManager>& self) {
        const uint8_t previous = self->model_.radioSimMode();
        self->model_.setRadioSimMode(static_cast<uint8_t>(mode));
        if (previous == 0 && mode != 0)
            maxLog().logf(fku::level::kInfo, "Radio SIM mode changing: %s -> %s", radioSimModeText(0), radioSimModeText(mode));
        self->checkResendPreference_sync();
    });
}

void MaxDataRateManager::regDataDriverInstancePublished(const kestros::qpc::qpc_object_t& value) {
    // The handle is shared: the value is read on the queue, against the instance known there.
    kestros::qpc::qpc_object_t kept = value;
    execute_weak([kept](const std::shared_ptr<MaxDataRateManager>& self) {
        // Starts from the instance already known, and regDataDriverInstanceChanged then stores
        // whatever the reader leaves in it.
        NetworkInstance instance(static_cast<NetworkInstance::Value>(self->regDataDriverInstance_));
        readNetworkInstance(instance, kept);
        self->regDataDriverInstanceChanged(static_cast<int64_t>(instance.value));
    });
}

// Counterpart of radioSimModeChanged for the registration driver. Mode and instance are published
// separately and in no fixed order, so both methods end in the same check.
void MaxDataRateManager::regDataDriverInstanceChanged(int64_t instance) {
    execute_weak([instance](const std::shared_ptr<MaxDataRateManager>& self) {
        const int32_t previous = self->regDataDriverInstance_;
        self->regDataDriverInstance_ = static_cast<int32_t>(instance);
        if (previous == NetworkInstance::kUnknown && instance != NetworkInstance::kUnknown)
            maxLog().logf(fku::level::kInfo, "Registration data driver instance changing: %s -> %s",
                          getNetworkInstanceName(NetworkInstance::kUnknown), getNetworkInstanceName(static_cast<int32_t>(instance)));
        self->checkResendPreference_sync();
    });
}

// Results other than 2 are ignored. A finished refresh changes neither mode nor instance; it only
// repeats the check with the values already held.
void MaxDataRateManager::pdcRefreshCompleted(int64_t result) {
    if (result != 2) return;
    execute_weak([](const std::shared_ptr<MaxDataRateManager>& self) {
        maxLog().log(fku::level::kInfo, "PDC refresh has completed, checking radio SIM mode state");
        self->checkResendPreference_sync();
    });
}

// Sends the preferences again only when mode and registration driver agree. If the mode becomes 2
// while the instance is still kOne, this just logs; once kTwo is published, the next call matches
// and forces an evaluation.
void MaxDataRateManager::checkResendPreference_sync() {
    assertOnQueue();
    const uint8_t mode = model_.radioSimMode();
    // Zero in either value means half of the switch is still outstanding. The event that delivers
    // it calls this method again, so nothing needs to be remembered here.
    if (mode == 0 || regDataDriverInstance_ == 0) {
        maxLog().log(fku::level::kDebug, "Cannot decide the need to resend preference since we're in the middle of transitioning");
        return;
    }
    const int32_t expected = mode == 2 ? NetworkInstance::kTwo : NetworkInstance::kOne;
    if (regDataDriverInstance_ == expected) {
        maxLog().log(fku::level::kInfo, "Radio SIM mode and registration data driver have switched, resending preference to BB");
        model_.evaluateSwitches(true);
    } else {
        maxLog().logf(fku::level::kInfo, "Registration data driver instance is %s, expected %s",
                      getNetworkInstanceName(regDataDriverInstance_), getNetworkInstanceName(expected));
    }
}

// Reads on the queue because the model has no locking of its own. Unlike the rate calls, the two
// support getters do not require the registration model and return the last known state.
DataRateSwitchSupport MaxDataRateManager::lteSupport() const {
    return execute_sync([this] { return model_.lteSupport(); });
}

DataRateSwitchSupport MaxDataRateManager::threeGSupport() const {
    return execute_sync([this] { return model_.threeGSupport(); });
}

int32_t MaxDataRateManager::getMaxDataRate() {
    if (!registrationRunning()) return kDataRateUnknown;
    return execute_sync([this] { return static_cast<int32_t>(model_.getCurrentMaxDataRate()); });
}

// The vector is replaced on success but left untouched when the registration model is not running,
// so callers should pass in an empty one.
void MaxDataRateManager::getSupportedDataRates(std::vector<int32_t>& rates) {
    if (!registrationRunning()) return;
    rates = execute_sync([this] { return model_.getSupportedDataRates(); });
}

// False covers both a refused rate and a missing registration model. The call waits for the
// request to be processed, not for the LTE warning, whose answer is handled later.
bool MaxDataRateManager::setMaxDataRate(int32_t rate) {
    if (!registrationRunning()) return false;
    return execute_sync([this, rate] { return model_.setMaxDataRate(rate); });
}

void MaxDataRateManager::resetNetworkSettings(kestros::dispatch::Group& group) {
    if (!registrationRunning()) return;
    // The group tracks only this block. An LTE warning raised by the reset may still be open when
    // the group completes, and if the manager is already gone the block does nothing.
    group.async(getQueue(), [weak = getWeakSelf()] {
        if (auto self = weak.lock()) self->model_.resetNetworkSettings();
    });
}
