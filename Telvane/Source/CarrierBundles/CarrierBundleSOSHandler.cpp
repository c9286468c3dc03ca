#include "Telvane/Source/CarrierBundles/CarrierBundleSOSHandler.h"

#include "QRM/Source/Common/QRMLogModule.h"
#include "QRM/Source/PlatformSpecific/QRMPlatform.h"
#include "Telvane/Source/CarrierBundles/CarrierBundleEvents.h"
#include "Telvane/Source/CarrierBundles/CarrierBundleFiles.h"
#include "Telvane/Source/CarrierBundles/CarrierSettings.h"
#include "Telvane/Source/CarrierBundles/MobileHelperStore.h"
#include "Telvane/Source/Preferences/TelvanePreferences.h"

namespace plist = kestros::plist;

namespace {
fku::StaticLogger sosLog() { return makeStaticLogger("cb.sos"); }

void dumpList(const plist::Value& list) {
    std::string text;
    for (size_t i = 0; i < list.size(); ++i) {
        if (i) text += ", ";
        if (auto s = list.getString(i)) text += *s;
    }
    sosLog().write(fku::level::kDebug, text);
}

std::optional<plist::Value> readShellList() {
    auto store = getMobileHelperStore();
    if (!store || !store->available()) {
        sosLog().write(fku::level::kError, "Could not create mobile helper to get country list");
        return std::nullopt;
    }
    std::optional<plist::Value> value;
    const int error = store->copyPreference(kShellDomain, kShellSOSCountriesKey, &value);
    if (error != 0) {
        sosLog().write(fku::level::kError, "Could not read " + std::string(kShellSOSCountriesKey) + " from " +
                                               kShellDomain + " using mobile helper: " + std::to_string(error));
        return std::nullopt;
    }
    if (!value || !value->isArray()) return std::nullopt;
    return value;
}

void writeShellList(const plist::Value& list) {
    auto store = getMobileHelperStore();
    if (!store || !store->available()) {
        sosLog().write(fku::level::kError, "Could not create mobile helper to save country list");
        return;
    }
    const int error = store->setPreference(kShellDomain, kShellSOSCountriesKey, &list);
    if (error != 0)
        sosLog().write(fku::level::kError, "Could not save " + std::string(kShellSOSCountriesKey) + " to " +
                                               kShellDomain + " using mobile helper: " + std::to_string(error));
}
}  // namespace

std::shared_ptr<CarrierBundleSOSHandler> CarrierBundleSOSHandler::create() {
    return create(IsCarrierBuild() || IsInternalBuild());
}

std::shared_ptr<CarrierBundleSOSHandler> CarrierBundleSOSHandler::create(bool forBuild) {
    std::shared_ptr<CarrierBundleSOSHandler> handler(new CarrierBundleSOSHandler());
    std::weak_ptr<CarrierBundleSOSHandler> weak = handler;
    handler->queue_->async([weak, forBuild] {
        if (auto self = weak.lock()) self->bootstrap(forBuild);
    });
    return handler;
}

CarrierBundleSOSHandler::CarrierBundleSOSHandler()
    : queue_(kestros::dispatch::Queue::createSerial("CarrierBundleSOSHandler")) {}

CarrierBundleSOSHandler::~CarrierBundleSOSHandler() { connection_.disconnect(); }

void CarrierBundleSOSHandler::bootstrap(bool forBuild) {
    if (!forBuild) return;
    std::weak_ptr<CarrierBundleSOSHandler> weak = weak_from_this();
    connection_ = event::carrier::carrier_bundle_setup_info.connect(
        weak, queue_, [weak](BundleTechnologyType technology, BundleChangeType change, plist::Value, plist::Value) {
            if (auto self = weak.lock()) self->handleBundleSetupInfo(technology, change);
        });
}

void CarrierBundleSOSHandler::handleBundleSetupInfo(BundleTechnologyType, BundleChangeType change) {
    if (change == BundleChangeType::kBundleChangeTypeNoChange) {
        sosLog().write(fku::level::kDebug, "Bundle did not change, aborting");
        return;
    }
    sosLog().write(fku::level::kInfo, "Carrier bundle changed, evaluating SOS display criteria");
    auto settings = getCarrierSettings();
    auto sos = settings ? settings->CopyValueFromBundleWithDefault(kCarrierBundleDomain, "DisplaySOSForEmergencyOnly",
                                                                   std::nullopt, false)
                        : std::nullopt;
    if (!sos || !sos->isDictionary()) {
        sosLog().write(fku::level::kDebug, "Missing DisplaySOSForEmergencyOnly in carrier bundle");
        restore();
        return;
    }
    auto bundleList = sos->getArray("Countries");
    if (!bundleList) {
        sosLog().write(fku::level::kDebug, "Missing Countries key in carrier bundle");
        restore();
        return;
    }
    sosLog().write(fku::level::kInfo, "Got " + std::to_string(bundleList->size()) + " countries from carrier bundle");
    dumpList(*bundleList);
    const std::optional<plist::Value> shell = readShellList();
    if (shell) {
        sosLog().write(fku::level::kInfo, "Got " + std::to_string(shell->size()) + " countries from Leapdeck preferences");
        dumpList(*shell);
    } else {
        sosLog().write(fku::level::kDebug, "Could not get " + std::string(kShellSOSCountriesKey) + " values from Leapdeck");
    }
    plist::Value result;
    if (!shell || shell->size() == 0) {
        result = *bundleList;
    } else {
        auto present = [&](const plist::Value& v) {
            for (const auto& e : shell->elements())
                if (e == v) return true;
            return false;
        };
        std::vector<plist::Value> merged;
        for (const auto& v : bundleList->elements()) {
            const std::string text = v.isString() ? v.stringValue() : std::string();
            if (present(v)) {
                sosLog().write(fku::level::kDebug,
                               "Carrier Bundle value '" + text + "' is already present in Leapdeck preferences");
            } else {
                sosLog().write(fku::level::kDebug, "Adding Carrier Bundle value " + text + " to Leapdeck preferences");
                merged.push_back(v);
            }
        }
        if (!merged.empty()) {
            sosLog().write(fku::level::kDebug, std::to_string(merged.size()));
            for (const auto& e : shell->elements()) merged.push_back(e);
            result = plist::Value::array(std::move(merged));
        } else {
            sosLog().write(fku::level::kDebug,
                           "Leapdeck SOS country list is a superset of our carrier bundle, no change required");
            result = plist::Value::array({});
        }
    }
    if (result.size() == 0) {
        sosLog().write(fku::level::kInfo, "No countries to save");
        return;
    }
    sosLog().write(fku::level::kInfo, "Saving " + std::to_string(result.size()) + " countries to Leapdeck preferences");
    dumpList(result);
    writeShellList(result);
    setPreferenceValue(kTelvanePreferenceDomain, kSavedSOSCountriesKey, shell);
}

void CarrierBundleSOSHandler::restore() {
    auto saved = copyPreferenceValue(kTelvanePreferenceDomain, kSavedSOSCountriesKey, std::nullopt);
    if (!saved || !saved->isArray()) {
        sosLog().write(fku::level::kDebug, "Did not find " + std::string(kSavedSOSCountriesKey) + " key to restore");
        return;
    }
    sosLog().write(fku::level::kInfo, "Restoring " + std::to_string(saved->size()) + " countries");
    dumpList(*saved);
    writeShellList(*saved);
    setPreferenceValue(kTelvanePreferenceDomain, kSavedSOSCountriesKey, std::nullopt);
}
