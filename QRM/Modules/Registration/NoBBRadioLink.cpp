#include "QRM/Modules/Registration/NoBBRadioLink.h"

#include "QRM/Modules/Data/DataContextEvents.h"
#include "QRM/Modules/Registration/NoBBRadioEvents.h"
#include "QRM/Modules/SMS/PropertyCodecs.h"
#include "QRM/Source/Common/QRMGlobalEvents.h"
#include "QRM/Source/Common/QRMLogModule.h"
#include "Telvane/Source/SystemObserver/PropertyBusConnection.h"

namespace {

fku::StaticLogger logger(const char* operation) {
    return makeStaticLogger(std::string("NOBB:NoBBRadioModule:") + operation);
}

const char* tf(bool b) { return b ? "true" : "false"; }

// Any value that is not a clear yes counts as no.
bool truthOf(const kestros::qpc::qpc_object_t& value) {
    using namespace kestros::qpc;
    if (!value) return false;
    if (qpc_get_type(value) == QPC_TYPE_BOOL) return qpc_bool_get_value(value);
    if (qpc_get_type(value) == QPC_TYPE_INT64) return qpc_int64_get_value(value) != 0;
    return false;
}

// Airplane mode is a boolean property; anything else is taken as off.
bool airplaneModeOf(const kestros::qpc::qpc_object_t& value) {
    using namespace kestros::qpc;
    return value && qpc_get_type(value) == QPC_TYPE_BOOL && qpc_bool_get_value(value);
}

// The system observer publishes the Wi-Fi status as {"status": "<number>:<name>"}; a plain
// yes or no is taken too.
bool wifiAvailableOf(const kestros::qpc::qpc_object_t& value) {
    using namespace kestros::qpc;
    if (!value || qpc_get_type(value) != QPC_TYPE_DICTIONARY) return truthOf(value);
    WifiStatus status = WifiStatus::kUnavailable;
    rest::read_rest_value(value, status);
    return status == WifiStatus::kAvailable;
}

}  // namespace

std::shared_ptr<NoBBRadioLink> NoBBRadioLink::create(ActivateData activate) {
    return std::shared_ptr<NoBBRadioLink>(new NoBBRadioLink(std::move(activate)));
}

NoBBRadioLink::NoBBRadioLink(ActivateData activate)
    : queue_(kestros::dispatch::Queue::createSerial("NoBBRadioModule")),
      rest_(queue_, "NOBB:NoBBRadioModule"),
      activate_(std::move(activate)) {}

NoBBRadioLink::~NoBBRadioLink() {
    wifiEvent_.disconnect();
    rest_.disconnect();
}

bool NoBBRadioLink::start() {
    std::weak_ptr<NoBBRadioLink> weak = weak_from_this();
    rest_.observeProperty(kWifiStatusPath, [weak](const kestros::qpc::qpc_object_t& v) {
        if (auto self = weak.lock()) self->handleWifiAvailable_sync(wifiAvailableOf(v));
    });
    rest_.observeProperty(kAirplaneModePath, [weak](const kestros::qpc::qpc_object_t& v) {
        if (auto self = weak.lock()) self->handleAirplaneMode_sync(airplaneModeOf(v));
    });
    // The data service's own Wi-Fi answer, delivered on the queue like the property.
    wifiEvent_ = event::data::dataWifiAvailable.connect(
        weak, queue_, [weak](bool available, const InterfaceNameList&) {
            if (auto self = weak.lock()) self->handleWifiAvailable_sync(available);
        });
    // The first check, on the queue like every later one.
    queue_->async([weak] {
        if (auto self = weak.lock()) self->checkNoBBRadioDownCondition_sync();
    });
    return rest_.connect(createPropertyBusConnection());
}

void NoBBRadioLink::stop() {
    wifiEvent_.disconnect();
    rest_.disconnect();
}

void NoBBRadioLink::handleWifiAvailable_sync(bool available) {
    fku::StaticLogger log = logger("handleWifiAvailable");
    log.log(fku::level::kInfo, "available = {}", tf(available));
    if (available == wifiAvailable_) return;
    wifiAvailable_ = available;
    if (available) {
        checkNoBBRadioDownCondition_sync();
        event::global::RATChanged.fire(kRatLTE);
        event::global::dataAttached.fire();
        event::global::dataModeChanged.fire(kLTE, kLTE);
        event::global::bearerAvailable.fire(true, kLTE);
        if (activate_) activate_();
    } else {
        event::global::bearerAvailable.fire(false, kNoData);
        event::global::dataModeChanged.fire(kNoData, kNoData);
        event::global::dataNotAttached.fire();
        event::global::RATChanged.fire(kRatUnknown);
        checkNoBBRadioDownCondition_sync();
    }
}

void NoBBRadioLink::handleAirplaneMode_sync(bool on) {
    const bool previous = std::exchange(airplaneMode_, on);
    if (previous == on) return;
    logger("handleAirplaneModeChange_sync")
        .log(fku::level::kInfo, "Airplane mode changing from {} to {}", tf(previous), tf(on));
    checkNoBBRadioDownCondition_sync();
}

void NoBBRadioLink::checkNoBBRadioDownCondition_sync() {
    fku::StaticLogger log = logger("checkNoBBRadioDownCondition");
    log.log(fku::level::kInfo, "fNoBBWiFiOffInAirplaneMode {}. fNoBBAirplaneMode {}  fWiFiAvailable {}",
            tf(wifiOffInAirplaneMode_), tf(airplaneMode_), tf(wifiAvailable_));
    const bool down = airplaneMode_ && !wifiAvailable_;
    if (down == wifiOffInAirplaneMode_) return;
    wifiOffInAirplaneMode_ = down;
    log.log(fku::level::kInfo, "Pretending that NoBB Radio is {}. fNoBBAirplaneMode {}  fWiFiAvailable {}",
            down ? "off" : "on", tf(airplaneMode_), tf(wifiAvailable_));
    event::global::WiFiOffInAirplaneMode.fire(down);
}
