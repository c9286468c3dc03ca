#include "Telvane/Source/CarrierBundles/CarrierBundleHandler.h"

#include <algorithm>
#include <cctype>

#include "Telvane/Source/CarrierBundles/BundleMatch.h"
#include "Telvane/Source/CarrierBundles/CarrierBundleFiles.h"
#include "Telvane/Source/CarrierBundles/CarrierBundleHandlerInternal.h"
#include "Telvane/Source/CarrierBundles/CarrierBundleMetrics.h"
#include "Telvane/Source/CarrierBundles/CarrierBundleRefresh.h"
#include "Telvane/Source/CarrierBundles/CarrierBundleEvents.h"
#include "Telvane/Source/CarrierBundles/CarrierBundleServer.h"
#include "Telvane/Source/CarrierBundles/CarrierSettings.h"
#include "Telvane/Source/CarrierServices/ServerUpdater.h"
#include "Telvane/Source/Preferences/TelvanePreferences.h"
#include "Telvane/Source/Utilities/MccMnc.h"
#include "kestros/prefs/Preferences.h"

namespace plist = kestros::plist;
using carrier_bundle_handler::clientLog;
using carrier_bundle_handler::command;

namespace {
// Entries kept per bundle type: information from many SIMs or networks must not grow it for ever.
constexpr size_t kLookupCacheLimit = 64;

const char* radioSimModeName(int mode) {
    switch (mode) {
        case 0: return "kUnknown";
        case 1: return "kModeOne";
        case 2: return "kModeTwo";
        default: return "invalid radio SIM mode";
    }
}

bool sameInfo(const std::optional<plist::Value>& a, const std::optional<plist::Value>& b) {
    if (a.has_value() != b.has_value()) return false;
    return !a || *a == *b;
}
}  // namespace

// Matching the carrier, operator, bootstrap and default bundles, the events that announce them,
// the simulated network, and look-ups.

BundleMatchOutcome CarrierBundleHandler::matchBundleType_sync(BundleType type, const std::optional<plist::Value>& given,
                                                              const std::optional<plist::Value>& givenActivation,
                                                              WirelessTechnologyList technology, bool checkSimilar,
                                                              const std::function<void()>& onChange) {
    const std::string T = toString(type);
    BundleMatchOutcome outcome;
    bool multimode = false;
    std::optional<plist::Value> info;
    if (given && given->isDictionary()) info = filterCarrierInfo(*given, &multimode);
    std::optional<plist::Value> activation;
    if (givenActivation && givenActivation->isDictionary()) {
        plist::Dictionary d;
        for (const auto& key : activationInformationKeys())
            if (const plist::Value* v = givenActivation->get(key)) d.set(key, *v);
        activation = d.freeze();
        clientLog().write(fku::level::kDebug,
                          "Filtered out activation info: " + activation->description() + " from " +
                              givenActivation->description());
    }
    if (!info || info->size() == 0) {
        clientLog().write(fku::level::kInfo, "Invalid carrier info for " + T + ", not processing it");
        return outcome;
    }
    LinkedBundleInfo& state = linked_[type];
    const BundleTechnologyType technologyTypeBefore = state.bundle.technology;
    const bool hadInfo = state.matchingInfo.has_value();
    const bool infoChanged = !sameInfo(info, state.matchingInfo);
    const bool activationChanged = !sameInfo(activation, state.activationInfo);
    const bool techChanged = !(technology == state.technology);
    if (infoChanged) {
        clientLog().write(fku::level::kInfo, T + ": Matching info has changed");
        state.matchingInfo = info;
    }
    if (activationChanged) {
        clientLog().write(fku::level::kInfo, T + ": Activation info has changed");
        state.activationInfo = activation;
    }
    if (techChanged) {
        clientLog().write(fku::level::kInfo, T + ": Wireless tech has changed from " +
                                                 wirelessTechnologyListToString(state.technology) + " to " +
                                                 wirelessTechnologyListToString(technology));
        state.technology = technology;
    }
    BundleChangeType change = BundleChangeType::kBundleChangeTypeNoChange;
    bool ask = true;
    if (checkSimilar) {
        if (!infoChanged && (!techChanged || !multimode)) {
            clientLog().write(fku::level::kDebug, T + ": Request to initialize bundle, but the matching information "
                                                      "and tech have not changed. Not processing further");
            ask = false;
        }
    } else {
        clientLog().write(fku::level::kDebug, T + ": Not doing similar check");
    }
    if (ask) {
        ensureServer_sync();
        plist::Dictionary request(command("kMatchBundle"));
        request.set("kBundleType", plist::Value(static_cast<int64_t>(type)));
        request.set("kMatchingCriteria", *info);
        request.set("kWirelessTechnology", plist::Value(static_cast<uint32_t>(technology.mask)));
        const plist::Value requestValue = request.freeze();
        const plist::Value reply = server_->handleCommand(requestValue);
        clientLog().write(fku::level::kInfo, T + ": Sent request " + describeForLog(requestValue) +
                                                 " to match bundle, received result: " + reply.description());
        const plist::Value empty = plist::Value::dictionary({});
        const plist::Value& bundle = reply.isDictionary() ? reply : empty;
        copyReplyInto_sync(type, bundle);
        const plist::Value* r = bundle.get("kBundleMatchResult");
        change = static_cast<BundleChangeType>(
            static_cast<int8_t>(r && r->isNumber() ? r->asInt64() : 0));
        if (hadInfo && infoChanged && onChange) onChange();
    }
    sendBundleEvent_sync(type, change);
    LinkedBundleInfo& after = linked_[type];
    if (infoChanged || activationChanged || change != BundleChangeType::kBundleChangeTypeNoChange ||
        after.bundle.technology != technologyTypeBefore) {
        sendBundleSetupInfo_sync(type, change);
        outcome.sentSetupInfo = true;
    } else {
        clientLog().write(fku::level::kInfo, T + ": Not sending bundle setup event because nothing has changed");
        change = BundleChangeType::kBundleChangeTypeNoChange;
    }
    outcome.change = change;
    outcome.info = after;
    return outcome;
}

BundleMatchOutcome CarrierBundleHandler::matchDefaultBundle_sync() {
    const plist::Value info = plist::Value::dictionary({{kMatchIMSI, plist::Value(kDefaultBundleName)}});
    BundleMatchOutcome o = matchBundleType_sync(BundleType::kDefault, info, std::nullopt, WirelessTechnologyList(),
                                                false, nullptr);
    o.sentSetupInfo = false;
    return o;
}

BundleMatchOutcome CarrierBundleHandler::matchCarrierBundle_sync(const std::optional<plist::Value>& info,
                                                                 const std::optional<plist::Value>& activation,
                                                                 WirelessTechnologyList technology, bool checkSimilar) {
    BundleMatchOutcome o = matchBundleType_sync(BundleType::kCarrier, info, activation, technology, checkSimilar, [this] {
        setUpdateTrigger_sync(CheckBundleUpdateUpon::kTimerNow, BundleUpdateCheckTrigger::kSubscriberInfoChanged);
    });
    if (o.change == BundleChangeType::kBundleChangeTypeOverrideSwitch) {
        clientLog().write(fku::level::kDebug, "Carrier Bundle did not change, except for the carrier plist file");
        o.change = BundleChangeType::kBundleChangeTypeNoChange;
    } else if (o.change != BundleChangeType::kBundleChangeTypeNoChange) {
        clientLog().write(fku::level::kDebug, "Carrier Bundle has changed, rematching the operator bundle");
        (void)matchBundle_sync(true);
    }
    if (upon_ == CheckBundleUpdateUpon::kSubscriberInformationAvailable) {
        clientLog().write(fku::level::kInfo, "Subscriber information available, checking for bundle update");
        queue_->async(guarded([this] {
            setUpdateTrigger_sync(CheckBundleUpdateUpon::kTimerNow, BundleUpdateCheckTrigger::kUser);
        }));
    }
    return o;
}

BundleMatchOutcome CarrierBundleHandler::matchSecondaryCarrierBundle_sync(const std::optional<plist::Value>& info,
                                                                          const std::optional<plist::Value>& activation,
                                                                          WirelessTechnologyList technology,
                                                                          bool checkSimilar) {
    BundleMatchOutcome o = matchBundleType_sync(BundleType::kCarrier_2, info, activation, technology, checkSimilar, [this] {
        setUpdateTrigger_sync(CheckBundleUpdateUpon::kTimerNow, BundleUpdateCheckTrigger::kSubscriberInfoChanged);
    });
    if (o.change == BundleChangeType::kBundleChangeTypeOverrideSwitch) {
        clientLog().write(fku::level::kDebug, "Carrier Bundle did not change, except for the carrier plist file");
        o.change = BundleChangeType::kBundleChangeTypeNoChange;
    }
    o.sentSetupInfo = false;
    return o;
}

BundleMatchOutcome CarrierBundleHandler::matchBootstrapBundle_sync(const std::optional<plist::Value>& info,
                                                                   const std::optional<plist::Value>& activation,
                                                                   bool checkSimilar) {
    BundleMatchOutcome o = matchBundleType_sync(
        BundleType::kBootstrap, info, activation, WirelessTechnologyList(), checkSimilar, [this] {
            setUpdateTrigger_sync(CheckBundleUpdateUpon::kTimerNow,
                                  BundleUpdateCheckTrigger::kBootstrapSubscriberInfoChanged);
        });
    o.sentSetupInfo = false;
    return o;
}

BundleMatchOutcome CarrierBundleHandler::matchOperatorBundle_sync(const std::optional<plist::Value>& info,
                                                                  bool checkSimilar) {
    BundleMatchOutcome o =
        matchBundleType_sync(BundleType::kOperator, info, std::nullopt, WirelessTechnologyList(), checkSimilar, nullptr);
    o.sentSetupInfo = false;
    return o;
}

BundleMatchOutcome CarrierBundleHandler::matchBundle_sync(bool checkSimilar) {
    const MCC& mcc = tables_.networkMcc();
    const MNC& mnc = tables_.networkMnc();
    switch (tables_.currentRat()) {
        case kRatGSM:
        case kRatGSMCompact:
        case kRatUTRAN:
        case kRatLTE:
        case kRat1xLTE:
        case kRatTDSCDMA:
            if (!mcc.isSet() || !mnc.isSet()) {
                clientLog().write(fku::level::kDebug, "Network MCC or MNC unknown, not matching the operator bundle");
                return {};
            }
            return matchOperatorBundle_sync(copyOperatorMatchingInfo_sync(mcc.text(), mnc.text()), checkSimilar);
        case kRatCDMA1x:
        case kRatCDMAHybrid:
            if (tables_.currentCdma1xResult()) return matchOperatorBundle_sync(tables_.currentCdma1xResult(), checkSimilar);
            [[fallthrough]];
        case kRatCDMAEVDO:
            return matchOperatorBundle_sync(copyBundleMatchingInfo_sync(BundleType::kCarrier), checkSimilar);
        default:
            return {};
    }
}

std::optional<plist::Value> CarrierBundleHandler::copyOperatorMatchingInfo_sync(const std::string& mcc,
                                                                               const std::string& mnc) {
    const std::string plmn = mcc + mnc;
    auto supported = settings_ ? settings_->CopyValueFromBundle(kCarrierBundleDomain, "SupportedPLMNs", std::nullopt, false)
                               : std::nullopt;
    if (supported && supported->isArray()) {
        for (const auto& e : supported->elements())
            if (e.isString() && e.stringValue() == plmn) return copyBundleMatchingInfo_sync(BundleType::kCarrier);
        clientLog().write(fku::level::kInfo, "Current PLMN " + mcc + "-" + mnc + " is not present in the Supported PLMNs");
    }
    const plist::Value candidate = plist::Value::dictionary({{kMatchIMSI, plist::Value(plmn)}});
    const MatchedBundle found = lookupBundle_sync(BundleType::kOperator, candidate);
    if (found.name.empty() || found.name == kUnknownBundleName) {
        if (auto equivalent = tables_.lookupEquivalentTable(MCCAndMNC(mcc, mnc))) {
            clientLog().write(fku::level::kInfo, "Found equivalent matching info: " + equivalent->description());
            return equivalent;
        }
    }
    return candidate;
}

std::optional<plist::Value> CarrierBundleHandler::copyBundleMatchingInfo_sync(BundleType type) {
    auto it = linked_.find(type);
    if (it == linked_.end() || !it->second.matchingInfo) return std::nullopt;
    const plist::Value& info = *it->second.matchingInfo;
    if (it->second.bundle.technology == kBundleTechnologySimBased && info.contains(kMatchCarrierID))
        return plist::Dictionary(info).remove(kMatchCarrierID).freeze();
    return info;
}

void CarrierBundleHandler::sendBundleEvent_sync(BundleType type, BundleChangeType change) {
    const std::string T = toString(type);
    LinkedBundleInfo& state = linked_[type];
    const BundleEventRecord record{change, state.technology, state.bundle.technology};
    const bool sentBefore = lastSent_.count(type) != 0;
    if (change == BundleChangeType::kBundleChangeTypeNoChange && sentBefore && lastSent_[type] == record) {
        clientLog().write(fku::level::kDebug, "Not sending any event for " + T);
        return;
    }
    const bool changed = change != BundleChangeType::kBundleChangeTypeNoChange;
    int code = 0;
    bool reissue = false;
    if ((type == BundleType::kCarrier || type == BundleType::kDefault) && (changed || !sentBefore)) {
        tables_.setSidTablePath();
        tables_.setEquivalentBundleTablePath();
    }
    switch (type) {
        case BundleType::kCarrier:
        case BundleType::kCarrier_2: {
            const bool first = type == BundleType::kCarrier;
            if (settings_) settings_->reloadPreferences(getBundlePreferenceDomain(type), state.carrierFilePath);
            (first ? event::carrier::carrier_bundle_setup : event::carrier::secondary_carrier_bundle_setup)
                .fire(change, state.technology, state.bundle.technology);
            const int wanted = first ? 1 : 2;
            if (radioSimMode_ != wanted) {
                clientLog().write(fku::level::kInfo,
                                  "Not sending cellular data bundle changed event due to radio SIM mode: " +
                                      std::string(radioSimModeName(radioSimMode_)));
            } else if (changed) {
                event::carrier::cellular_data_bundle_updated.fire();
            }
            code = first ? 161 : 162;
            break;
        }
        case BundleType::kOperator:
            if (settings_) settings_->reloadPreferences(kOperatorBundleDomain, state.carrierFilePath);
            event::carrier::operator_bundle_setup.fire(change, state.technology, state.bundle.technology);
            code = 163;
            break;
        case BundleType::kBootstrap:
            if (settings_) settings_->reloadPreferences(kBootstrapBundleDomain, state.carrierFilePath);
            event::carrier::bootstrap_bundle_setup.fire(change, state.bundle.technology);
            code = 164;
            break;
        case BundleType::kDefault:
            if (settings_) settings_->reloadPreferences(kDefaultCarrierBundleDomain, state.carrierFilePath);
            event::carrier::default_bundle_setup.fire(change);
            if (linked_[BundleType::kCarrier].matchingInfo) {
                code = 165;
            } else {
                clientLog().write(fku::level::kInfo, "Not sending default bundle change as there is no carrier info");
            }
            reissue = true;
            break;
        case BundleType::kUnknown: return;
    }
    lastSent_[type] = record;
    if (changed && code != 0) {
        runChangeFanOut_sync(code, type);
        submitBundleStateMetric(*this, type);
        if (reissue) {
            for (BundleType t : {BundleType::kCarrier, BundleType::kOperator, BundleType::kBootstrap}) {
                if (!linked_[t].matchingInfo) continue;
                clientLog().write(fku::level::kInfo, "Default bundle is updated, issuing update for " + toString(t));
                sendBundleEvent_sync(t, BundleChangeType::kBundleChangeTypeUpdate);
            }
        }
    }
}

void CarrierBundleHandler::runChangeFanOut_sync(int code, BundleType type) {
    if (code == 161) {
        setPreferenceValue(kTelvanePreferenceDomain, "CarrierBundleName", plist::Value(linked_[type].bundle.name));
        const bool notSetupError = lastSent_[type].change != BundleChangeType::kBundleChangeTypeSetupError;
        auto refresh = options_.carrierRefresh ? options_.carrierRefresh : std::function<void(bool)>(runCarrierChangeRefresh);
        refreshQueue_->async([refresh, notSetupError] { refresh(notSetupError); });
    } else if (code == 163) {
        auto refresh = options_.operatorRefresh ? options_.operatorRefresh : std::function<void()>(runOperatorChangeRefresh);
        refreshQueue_->async([refresh] { refresh(); });
    }
}

void CarrierBundleHandler::sendBundleSetupInfo_sync(BundleType type, BundleChangeType change) {
    if (type != BundleType::kCarrier && type != BundleType::kCarrier_2) return;
    auto& ev = type == BundleType::kCarrier ? event::carrier::carrier_bundle_setup_info
                                            : event::carrier::secondary_carrier_bundle_setup_info;
    auto it = linked_.find(type);
    if (it == linked_.end()) {
        clientLog().write(fku::level::kInfo, "Did not match bundle type " + toString(type) + " against " +
                                                 std::to_string(linked_.size()) + " linked bundles");
        ev.fire(kBundleTechnologyTypeUnknown, change, plist::Value(), plist::Value());
        return;
    }
    ev.fire(it->second.bundle.technology, change, copyBundleMatchingInfo_sync(type).value_or(plist::Value()),
            it->second.activationInfo.value_or(plist::Value()));
}

void CarrierBundleHandler::rematchAllBundles_sync() {
    lookupCache_.clear();
    (void)matchDefaultBundle_sync();
    const LinkedBundleInfo carrier = linked_[BundleType::kCarrier];
    (void)matchCarrierBundle_sync(carrier.matchingInfo, carrier.activationInfo, carrier.technology, false);
    const LinkedBundleInfo carrier2 = linked_[BundleType::kCarrier_2];
    (void)matchSecondaryCarrierBundle_sync(carrier2.matchingInfo, carrier2.activationInfo, carrier2.technology, false);
    const LinkedBundleInfo bootstrap = linked_[BundleType::kBootstrap];
    (void)matchBootstrapBundle_sync(bootstrap.matchingInfo, bootstrap.activationInfo, false);
    (void)matchBundle_sync(false);
}

void CarrierBundleHandler::handleBootstrapProfile_sync(const std::optional<BootstrapProfile>& profile) {
    if (!profile) {
        clientLog().write(fku::level::kInfo, "Bootstrap profile isn't set, not processing");
        return;
    }
    plist::Dictionary d;
    auto add = [&](const char* key, const std::string& value) {
        if (value.empty()) {
            clientLog().write(fku::level::kInfo, std::string("Not adding ") + key + " as it is empty");
            return;
        }
        d.set(key, plist::Value(value));
    };
    add("MCC", profile->mcc);
    add("MNC", profile->mnc);
    add(kMatchGID1, profile->gid1);
    add(kMatchGID2, profile->gid2);
    add(kMatchICCID, profile->iccid);
    add(kMatchIMSI, profile->mcc + profile->mnc);
    const plist::Value info = d.freeze();
    clientLog().write(fku::level::kInfo, "Received bootstrap profile, created dictionary: " + describeForLog(info));
    (void)matchBootstrapBundle_sync(info, info, false);
}

void CarrierBundleHandler::handleRegisteredNetworkInfo_sync(const RegisteredNetworkInfo& info) {
    tables_.handleRegistrationNetworkInfo(info);
}

std::optional<std::string> copySimulatedPhoneNumber() {
    namespace prefs = kestros::prefs;
    const auto value = prefs::copyValue(kSimulatedPhoneNumberKey, kNetworkSimulationDomain, prefs::kCurrentUser,
                                        prefs::kAnyHost);
    if (!value || !value->isString()) return std::nullopt;
    const std::string& text = value->stringValue();
    const size_t start = !text.empty() && text[0] == '+' ? 1 : 0;
    const size_t digits = text.size() - start;
    if (digits < 3 || digits > 20 ||
        !std::all_of(text.begin() + start, text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    return text;
}

std::string copySimulatedImsPrivateIdentity() {
    namespace prefs = kestros::prefs;
    const auto value = prefs::copyValue(kSimulatedImsPrivateIdentityKey, kNetworkSimulationDomain, prefs::kCurrentUser,
                                        prefs::kAnyHost);
    // An identity is a short printable text; anything else is not one.
    if (!value || !value->isString() || value->stringValue().size() > 256) return {};
    const std::string& text = value->stringValue();
    if (!std::all_of(text.begin(), text.end(), [](char c) { return c > ' ' && c < 0x7f; })) return {};
    return text;
}

void CarrierBundleHandler::applyNetworkSimulation_sync() {
    namespace prefs = kestros::prefs;
    prefs::synchronize(kNetworkSimulationDomain, prefs::kCurrentUser, prefs::kAnyHost);
    if (auto number = copySimulatedPhoneNumber()) {
        // Only the tail: the whole number identifies the subscriber.
        clientLog().write(fku::level::kInfo,
                          "Simulated phone number ending in " + number->substr(number->size() - 2));
        event::global::phoneNumberAvailable.fire(std::make_shared<QRMPhoneNumber>(*number));
    } else if (prefs::copyValue(kSimulatedPhoneNumberKey, kNetworkSimulationDomain, prefs::kCurrentUser,
                                prefs::kAnyHost)) {
        clientLog().write(fku::level::kNotice, "Ignoring a malformed simulated phone number");
    }
    auto read = [](const char* key) { return prefs::copyValue(key, kNetworkSimulationDomain, prefs::kCurrentUser, prefs::kAnyHost); };
    const auto rat = read("RegisteredNetworkRAT");
    const auto mccValue = read("RegisteredNetworkMCC");
    const auto mncValue = read("RegisteredNetworkMNC");
    if (!rat && !mccValue && !mncValue) return;
    if (!rat || !rat->isNumber() || !mccValue || !mccValue->isString() || !mncValue || !mncValue->isString()) {
        clientLog().write(fku::level::kNotice, "Ignoring a simulated network without RAT, MCC and MNC");
        return;
    }
    const std::string mcc = mccValue->stringValue();
    const std::string mnc = mncValue->stringValue();
    // Only digit codes of the usual lengths: they end up in bundle names and look-ups.
    auto digits = [](const std::string& t, size_t lo, size_t hi) {
        return t.size() >= lo && t.size() <= hi &&
               std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    if (!digits(mcc, 3, 3) || !digits(mnc, 2, 3)) {
        clientLog().write(fku::level::kNotice, "Ignoring a simulated network with malformed codes");
        return;
    }
    const int64_t ratValue = rat->asInt64();
    if (ratValue < kRatGSM || ratValue > kRatUnknown) {
        clientLog().write(fku::level::kNotice, "Ignoring a simulated network with an unknown RAT");
        return;
    }
    RegisteredNetworkInfo info;
    info.rat = static_cast<RadioAccessTechnology>(ratValue);
    LteCell cell;
    cell.mcc = MCC(mcc);
    cell.mnc = MNC(mnc);
    GsmCell gsm;
    gsm.mcc = cell.mcc;
    gsm.mnc = cell.mnc;
    UmtsCell umts;
    umts.mcc = cell.mcc;
    umts.mnc = cell.mnc;
    TDSCDMACell td;
    td.mcc = cell.mcc;
    td.mnc = cell.mnc;
    info.lte = cell;
    info.gsm = gsm;
    info.umts = umts;
    info.tdscdma = td;
    clientLog().write(fku::level::kInfo, "Simulated registered network: " + toString(info));
    handleRegisteredNetworkInfo_sync(info);
}

// ---- look-ups ----

MatchedBundle CarrierBundleHandler::lookupBundle_sync(BundleType type, const plist::Value& given) {
    const std::string T = toString(type);
    const plist::Value info = given.isDictionary() ? filterCarrierInfo(given) : plist::Value::dictionary({});
    if (info.size() == 0) {
        clientLog().write(fku::level::kInfo, "Invalid carrier info for " + T + ", not processing it");
        return {};
    }
    auto& entries = lookupCache_[type];
    for (const auto& [criteria, bundle] : entries) {
        if (criteria == info) {
            clientLog().write(fku::level::kDebug, "Bundle lookup result is already cached, returning result");
            return bundle;
        }
    }
    ensureServer_sync();
    plist::Dictionary request(command("kLookupBundle"));
    request.set("kBundleType", plist::Value(static_cast<int64_t>(type)));
    request.set("kMatchingCriteria", info);
    const plist::Value requestValue = request.freeze();
    const plist::Value reply = server_->handleCommand(requestValue);
    clientLog().write(fku::level::kInfo, "Sent request " + describeForLog(requestValue) +
                                             " to lookup bundle, received result: " + reply.description());
    MatchedBundle m;
    if (reply.isDictionary()) {
        m.name = reply.getString("kNameOfBundle").value_or("");
        m.identifier = reply.getString("kBundleIdentifier").value_or("");
        m.matchedPath = reply.getString("kMatchedPath").value_or("");
        m.resolvedPath = reply.getString("kResolvedPath").value_or("");
        m.version = reply.getString("kBundleVersion").value_or("");
        const plist::Value* tech = reply.get("kBundleTechnologyType");
        m.technology = static_cast<BundleTechnologyType>(tech && tech->isNumber() ? tech->asInt64() : 0);
    }
    if (entries.size() >= kLookupCacheLimit) entries.erase(entries.begin());
    entries.emplace_back(info, m);
    return m;
}

MatchedBundle CarrierBundleHandler::lookupBundleWithEquivalents_sync(BundleType type, const plist::Value& info) {
    MatchedBundle result = lookupBundle_sync(type, info);
    if (result.name != kUnknownBundleName) return result;
    clientLog().write(fku::level::kInfo, "Looked bundle is unknown bundle, extending the lookup to equivalent bundles");
    auto imsi = info.isDictionary() ? info.getString(kMatchIMSI) : std::nullopt;
    if (!imsi || imsi->size() < 5) return result;
    const std::string mcc = imsi->substr(0, 3);
    unsigned mccValue = 0;
    for (char c : mcc) {
        if (c < '0' || c > '9') return result;
        mccValue = mccValue * 10 + unsigned(c - '0');
    }
    const size_t mncLength = isThreeDigitMncCountry(mccValue, *imsi) ? 3 : 2;
    if (imsi->size() < 3 + mncLength) return result;
    if (auto equivalent = tables_.lookupEquivalentTable(MCCAndMNC(mcc, imsi->substr(3, mncLength)))) {
        result = lookupBundle_sync(type, *equivalent);
        clientLog().write(fku::level::kInfo, "Matched bundle using equivalent bundle is: " + result.description());
    }
    return result;
}

plist::Value removeBlacklistedSimInfo(const plist::Value& info) {
    auto imsi = info.getString(kMatchIMSI);
    if (!imsi || !info.contains(kMatchCarrierID)) return info;
    auto settings = getCarrierSettings();
    auto list = settings ? settings->CopyValueFromBundleForKeyHierarchyWithDefault(
                               kCarrierBundleDomain, {"OTAActivation", "BlacklistedSIMs"}, std::nullopt, false)
                         : std::nullopt;
    if (!list || !list->isArray()) return info;
    auto lower = [](std::string t) {
        for (auto& c : t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return t;
    };
    for (const auto& e : list->elements()) {
        if (!e.isString()) continue;
        if (lower(*imsi).rfind(lower(e.stringValue()), 0) == 0) {
            clientLog().write(fku::level::kInfo, "The SIM PLMN is blacklisted, removing all SIM related info");
            plist::Dictionary d(info);
            d.remove(kMatch1xIMSI).remove(kMatchGwIMSI).remove(kMatchIMSI);
            return d.freeze();
        }
    }
    return info;
}

plist::Value filterCarrierInfo(const plist::Value& given, bool* multimode) {
    plist::Value info = removeBlacklistedSimInfo(filterMatchingInformation(given));
    if (info.getString(kMatch1xIMSI) && info.getString(kMatchCarrierID)) {
        clientLog().write(fku::level::kDebug, "1x IMSI and Carrier ID are present, removing Carrier ID");
        info = plist::Dictionary(info).remove(kMatchCarrierID).freeze();
    }
    if (multimode)
        *multimode = info.contains(kMatchIMSI) && (info.contains(kMatch1xIMSI) || info.contains(kMatchCarrierID));
    clientLog().write(fku::level::kDebug,
                      "Filtered out carrier info: " + describeForLog(info) + " from " + describeForLog(given));
    return info;
}
