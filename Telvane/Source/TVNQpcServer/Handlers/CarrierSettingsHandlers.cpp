#include "Telvane/Source/TVNQpcServer/Handlers/CarrierSettingsHandlers.h"

#include <vector>

#include "QRM/Modules/Subscriber/SimModel.h"
#include "QRM/Source/Common/QRMLogModule.h"
#include "Telvane/Helper/Shared/Client/TVNHelper.h"
#include "Telvane/Helper/Shared/Client/TVNHelperClient.h"
#include "Telvane/Source/CarrierBundles/CarrierBundleHandler.h"
#include "Telvane/Source/CarrierBundles/CarrierSettings.h"
#include "Telvane/Source/Daemon/PowerObserver.h"
#include "Telvane/Source/Localization/LocalizationHandler.h"
#include "Telvane/Source/TVNQpcServer/Handlers/DataRequestArgs.h"
#include "Telvane/Source/TVNQpcServer/Handlers/SimModelAccessors.h"

namespace {

using namespace kestros::qpc;
using kestros::plist::Value;

constexpr const char* kDataPlanDomain = "com.quillon.cellulardataplan";

// The public keys whose names this build knows; keys it does not know stay private.
const char* const kPublicCarrierKeys[] = {
    "LocationServicesDefault", "LocationServicesAvailable", "MapsAvailable", "MapsVisible",
    "AllowsVoIP",              "AllowsHighQualityVideoOver3G", "AttachAPN",
};

fku::StaticLogger logger() { return makeStaticLogger("cb"); }

std::optional<Value> carrierValue(const std::string& key) {
    auto settings = getCarrierSettings();
    if (!settings) return std::nullopt;
    return settings->copyValue(kCarrierBundleDomain, key, std::nullopt, false);
}

// A preference of the data-plan domain through the unprivileged helper; none when unreadable.
std::optional<Value> copyDataPlanPreference(const char* key) {
    TVNHelperRef helper = getMobileHelper();
    if (!helper) return std::nullopt;
    std::optional<Value> value;
    TVNHelperResult result = TVNHelperCopyPreferenceValue(helper, kDataPlanDomain, key, &value);
    TVNHelperDestroy(helper);
    if (!result.ok()) {
        logger().log(fku::level::kInfo, "Error reading cellular data plan preferences");
        return std::nullopt;
    }
    return value;
}

// CDMA provisioning state: no UIM and no provisioning on this device.
bool isUimRequired() { return false; }
bool isServiceProvisioned() { return false; }

bool cardPresent(subscriber::SimState s) {
    switch (s) {
    case subscriber::kSimStateDetected:
    case subscriber::kSimStateLocked:
    case subscriber::kSimStateAutoUnlock:
    case subscriber::kSimStateBlocked:
    case subscriber::kSimStateReady:
    case subscriber::kSimStatePermanentlyBlocked:
    case subscriber::kSimStateDead:
        return true;
    default:
        return false;
    }
}

bool stateValid(subscriber::SimState s) {
    return s != subscriber::kSimStateLocked && s != subscriber::kSimStateBlocked && s != subscriber::kSimStateDead;
}

}  // namespace

namespace carriersettings {

bool isPublicCarrierKey(const std::string& key) {
    for (const char* k : kPublicCarrierKeys) {
        if (key == k) return true;
    }
    return false;
}

void getProperty(const qpc_object_t& request, qpc_object_t& reply) {
    if (!hasRadioModels(kModelCarrierBundle)) return;
    std::optional<std::string> key = dataargs::getString(request, "kCarrierSettingsKey");
    if (!key) return;
    // Without "carrier-settings" only the public keys; the active-provider choice (the bootstrap
    // bundle) never applies on this device, so both entitled reads use the carrier bundle.
    if (!senderHoldsEntitlement(request, kQpcEntitlementCarrierSettings) && !isPublicCarrierKey(*key)) return;
    if (std::optional<Value> value = carrierValue(*key)) dataargs::setPlist(reply, "kCarrierSettingsKey", *value);
}

void getBookmarks(const qpc_object_t&, qpc_object_t& reply) {
    if (!hasRadioModels(kModelCarrierBundle)) return;
    std::vector<kestros::plist::Entry> entries;
    std::optional<Value> url = carrierValue("MyAccountURL");
    if (!url || !url->isString()) {
        logger().log(fku::level::kInfo, "There is no account url");
    } else {
        logger().logf(fku::level::kInfo, "URL: %s", url->stringValue().c_str());
        std::optional<Value> title = carrierValue("MyAccountURLTitle");
        if (!title || !title->isString()) {
            logger().log(fku::level::kInfo, "Unable to copy the carrier bundle URL");
        } else {
            logger().logf(fku::level::kInfo, "URL Title: %s", title->stringValue().c_str());
            std::string key = title->stringValue() + "_MYACCOUNTURLTITLE";
            logger().logf(fku::level::kInfo, "String to localize: %s", key.c_str());
            std::optional<std::string> localized;
            if (auto handler = LocalizationHandler::instance()) {
                localized = handler->copyLocalizedString(CarrierBundleHandler::instance().getCarrierBundleDirectory(),
                                                         "carrier", key, true);
            }
            logger().logf(fku::level::kInfo, "Localized string: %s", localized ? localized->c_str() : "");
            entries.emplace_back("MyAccountURLTitle_Localized",
                                 Value(localized && *localized != key ? *localized : title->stringValue()));
            entries.emplace_back("MyAccountURL", *url);
        }
    }
    if (std::optional<Value> bookmarks = carrierValue("CarrierBookmarks"); bookmarks && bookmarks->isArray()) {
        entries.emplace_back("CarrierBookmarks", *bookmarks);
    }
    dataargs::setPlist(reply, "kCarrierSettingsBookmarks", Value::dictionary(std::move(entries)));
}

void isUimRequiredRequest(const qpc_object_t&, qpc_object_t& reply) {
    qpc_dictionary_set_bool(reply, "kCarrierSettingsIsUimRequired", hasRadioModels(kModelRegistration) && isUimRequired());
}

void isPhoneNumberCredentialValid(const qpc_object_t&, qpc_object_t& reply) {
    if (!hasRadioModels(kModelRegistration)) {
        qpc_dictionary_set_bool(reply, "kCarrierSettingsIsPhoneNumberCredentialValid", false);
        return;
    }
    bool valid = true;
    bool present = false;
    if (std::shared_ptr<SimModel> model = getSharedSimModel()) {
        subscriber::SimState oneX = model->getSimState(subscriber::kSimCard1x);
        subscriber::SimState gw = model->getSimState(subscriber::kSimCardGw);
        if (cardPresent(oneX)) {
            present = true;
            valid = stateValid(oneX);
            logger().logf(fku::level::kInfo, "1x Card is present, state: %d, valid: %d", oneX, valid ? 1 : 0);
        } else if (cardPresent(gw)) {
            present = true;
            valid = stateValid(gw);
            logger().logf(fku::level::kInfo, "GW Card is present, state: %d, valid: %d", gw, valid ? 1 : 0);
        } else {
            logger().log(fku::level::kInfo, "No Sim Card is present");
        }
    }
    bool allowed = valid && present;
    bool answer = allowed;
    if (isUimRequired()) {
        logger().logf(fku::level::kInfo, "UIM is required, phone calls allowed = %d", allowed ? 1 : 0);
    } else if (isServiceProvisioned()) {
        answer = valid;
        logger().logf(fku::level::kInfo, "UIM is not required, phone calls allowed = %d", valid ? 1 : 0);
    } else {
        logger().logf(fku::level::kInfo, "UIM is not required, not service provisioned, phone calls allowed = %d",
                      allowed ? 1 : 0);
    }
    qpc_dictionary_set_bool(reply, "kCarrierSettingsIsPhoneNumberCredentialValid", answer);
}

void getBundleInfo(const qpc_object_t&, qpc_object_t& reply) {
    // The SIM identity provider knows no MCC and MNC on this device, so there is no SIM match.
    logger().log(fku::level::kInfo, "No Carrier ID or SIM Info, returning an empty array");
    qpc_dictionary_set_value(reply, "kCarrierSettingsBundleInfo", qpc_array_create());
}

void registerCarrierSettingsRequestHandlers(TVNQpcServer& server) {
    using R = TVNQpcServer::ReplyHandler;
    TVNQpcServer::registerHandler(0, server, "kCarrierSettingsGetProperty", R(getProperty), kQpcEntitlementPublic);
    TVNQpcServer::registerHandler(0, server, "kCarrierSettingsGetBookmarks", R(getBookmarks), kQpcEntitlementPublic);
    TVNQpcServer::registerHandler(0, server, "kCarrierSettingsIsUimRequired", R(isUimRequiredRequest), kQpcEntitlementSpi);
    TVNQpcServer::registerHandler(0, server, "kCarrierSettingsIsPhoneNumberCredentialValid",
                                  R(isPhoneNumberCredentialValid), kQpcEntitlementSpi);
    TVNQpcServer::registerHandler(0, server, "kCarrierSettingsGetBundleInfo", R(getBundleInfo), kQpcEntitlementIdentity);
}

}  // namespace carriersettings

std::optional<std::string> copyCellularDataPlanNotificationTimeZone() {
    std::optional<Value> settings = carrierValue("CellularDataPlanSettings");
    if (!settings || !settings->isDictionary()) {
        logger().log(fku::level::kInfo, "Warning: Cellular Data Plan Settings not found or not a dictionary");
        return std::nullopt;
    }
    if (std::optional<Value> pref = copyDataPlanPreference("CellularDataPlanNotificationTimeZone");
        pref && pref->isString()) {
        return pref->stringValue();
    }
    return settings->getString("CellularDataPlanNotificationTimeZone");
}

bool isNotSubscribedError(QRMError error, bool codesAreRaw) {
    if (error == kUnknownError) {
        logger().log(fku::level::kInfo,
                     "Got a kUnknownError activation error, always consider kUnknownError as not matching "
                     "not-subscriber error");
        return false;
    }
    std::vector<Value> codes;
    bool haveList = false;
    if (std::optional<Value> settings = carrierValue("CellularDataPlanSettings"); settings && settings->isDictionary()) {
        if (std::optional<Value> one = copyDataPlanPreference("CellularDataPlanNotSubscribedError");
            one && one->isNumber()) {
            logger().log(fku::level::kInfo, "Found not-subscribed error in com.quillon.cellulardataplan bundle");
            codes.push_back(*one);
            haveList = true;
        } else if (std::optional<Value> list = carrierValue("CellularDataPlanNotSubscribedErrors");
                   list && list->isArray()) {
            logger().log(fku::level::kInfo, "Found array of not-subscribed errors in com.quillon.carrier bundle");
            codes.assign(list->elements().begin(), list->elements().end());
            haveList = true;
        }
    }
    if (!haveList) return error == kGprsServiceOptionNotSubscribed;
    for (const Value& entry : codes) {
        if (!entry.isNumber()) continue;
        int64_t code = entry.asInt64();
        QRMError candidate = codesAreRaw ? toQRMError(2, static_cast<int>(code)) : static_cast<QRMError>(code);
        if (candidate == error) {
            logger().logf(fku::level::kInfo, "Found matching not-subscriber error code during activate failure: %d",
                          static_cast<int>(error));
            return true;
        }
    }
    return false;
}

namespace {
const int s_carrierSettingsToken =
    TVNQpcServer::registerHandlerSetup(0, carriersettings::registerCarrierSettingsRequestHandlers);
}  // namespace
