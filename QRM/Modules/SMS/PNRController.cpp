#include "QRM/Modules/SMS/PNRController.h"

#include <charconv>
#include <mutex>

#include "QRM/Modules/CallModule/RegistrationRequestStore.h"
#include "QRM/Modules/SMS/Mms/MessagingLog.h"
#include "QRM/Modules/SMS/MmsController.h"
#include "QRM/Modules/SMS/SmsHelpers.h"
#include "QRM/Modules/SMS/SmsInterface.h"
#include "Telvane/Source/CarrierBundles/CarrierSettings.h"
#include "Telvane/Source/MTXMetrics/MTXMetrics.h"
#include "Telvane/Source/TVNQpcServer/TVNQpcServer.h"

namespace sms::phonenumberregistration {
namespace {

template <class T>
struct Slot {
    std::mutex mutex;
    std::shared_ptr<T> value;
};

Slot<PNRControllerBrisolt>& brisoltSlot() {
    static Slot<PNRControllerBrisolt> s;
    return s;
}
Slot<PNRController>& terminalSlot() {
    static Slot<PNRController> s;
    return s;
}

void sendResultToClients(bool sent, const std::string& token) {
    using namespace kestros::qpc;
    qpc_object_t d = qpc_dictionary_create();
    qpc_dictionary_set_bool(d, "FNKPhoneNumberRegistrationRequestResultKey", sent);
    qpc_dictionary_set_string(d, "t", token.c_str());
    TVNQpcServer::sendNotification(PNRControllerBrisolt::kFNKEventPhoneNumberRequestResult, d, qpc_null_create());
}

}  // namespace

PNRControllerBrisolt::PNRControllerBrisolt(Config config)
    : queue_(kestros::dispatch::Queue::createSerial("sms.pnr")), config_(std::move(config)) {
    if (!config_.results) config_.results = sendResultToClients;
    if (!config_.metrics) {
        config_.metrics = [](uint32_t metric, int64_t count) {
            mtx::metrics::submitMetric(mtx::metrics::MetricRecord{}.add(count), metric);
        };
    }
}

std::shared_ptr<PNRControllerBrisolt> PNRControllerBrisolt::instance() {
    std::lock_guard<std::mutex> lock(brisoltSlot().mutex);
    return brisoltSlot().value;
}

void PNRControllerBrisolt::install(std::shared_ptr<PNRControllerBrisolt> controller) {
    std::lock_guard<std::mutex> lock(brisoltSlot().mutex);
    brisoltSlot().value = std::move(controller);
}

std::shared_ptr<const CarrierSettingsBase> PNRControllerBrisolt::carrier() const {
    return config_.carrier ? config_.carrier : std::shared_ptr<const CarrierSettingsBase>(getCarrierSettings());
}

void PNRControllerBrisolt::issuePhoneNumberRegistrationRequest(const std::string& token, bool& handled,
                                                               bool& queued) {
    const std::string& name = config_.loggerName;
    handled = true;
    queued = false;
    auto settings = carrier();
    std::string serviceCenter;
    std::optional<std::string> gateway;
    if (settings) {
        auto v = settings->copyValue(kCarrierBundleDomain, "PhoneNumberRegistrationServiceCenter", std::nullopt, false);
        if (v && v->isString()) serviceCenter = v->stringValue();
        gateway = getPnrGatewayAddress(*settings, config_.random);
    }
    if (!gateway || gateway->empty()) {
        messaging::log(2, "{}:issuePhoneNumberRegistrationRequest Gateway address absent in carrier bundle", name);
        return;
    }
    if (!config_.store) return;
    auto centre = MessageCenterModel::getShared();
    if (!centre) {
        messaging::log(2, "{}:issuePhoneNumberRegistrationRequest Message center model is null", name);
        return;
    }
    std::string text;
    uint32_t id = 0;
    queue_->sync([&] {
        RegistrationRequestStore& store = *config_.store;
        if (!store.copyLastToken().empty()) {
            store.incrementResponseTimeoutCount();
            if (config_.metrics) config_.metrics(kResponseTimeoutMetric, store.getResponseTimeoutCount());
        }
        text = store.buildRegistrationRequest(token);
        id = store.getRequestId();
    });
    if (text.empty()) {
        // The store refuses a token that would add fields to the message.
        messaging::log(2, "{}:issuePhoneNumberRegistrationRequest token refused", name);
        return;
    }
    auto op = std::make_shared<SmsSendOperationModel>(*gateway, text, serviceCenter, 0, false);
    if (centre->queueSms(id, op, true) == MessageCenterModel::kNoId) {
        messaging::log(2, "{}:issuePhoneNumberRegistrationRequest Failed to queue the sms", name);
        return;
    }
    queued = true;
}

bool PNRControllerBrisolt::isPhoneNumberRegistrationMessage(uint32_t id) {
    bool mine = false;
    queue_->sync([&] { mine = config_.store && config_.store->hasPendingRequest(id); });
    return mine;
}

void PNRControllerBrisolt::handlePhoneNumberRegistrationRequest(uint32_t id, bool success) {
    queue_->async([self = shared_from_this(), id, success] {
        const std::string& name = self->config_.loggerName;
        if (!self->config_.store || !self->config_.store->hasPendingRequest(id)) {
            messaging::log(2, "{}:handlePhoneNumberRegistrationRequest Token for message id {:x} not found", name, id);
            return;
        }
        const std::string token = self->config_.store->takePendingRequest(id);
        self->config_.results(success, token);
        if (auto centre = MessageCenterModel::getShared()) {
            centre->removePendingMessage(id);
        } else {
            messaging::log(2, "{}:handlePhoneNumberRegistrationRequest Invalid Message Center Model", name);
        }
    });
}

PNRController::PNRController(std::string loggerName, std::shared_ptr<TerminalRegistrationStore> store)
    : queue_(kestros::dispatch::Queue::createSerial("sms.pnr.terminal")),
      loggerName_(std::move(loggerName)),
      store_(std::move(store)) {}

std::shared_ptr<PNRController> PNRController::instance() {
    std::lock_guard<std::mutex> lock(terminalSlot().mutex);
    return terminalSlot().value;
}

void PNRController::install(std::shared_ptr<PNRController> controller) {
    std::lock_guard<std::mutex> lock(terminalSlot().mutex);
    terminalSlot().value = std::move(controller);
}

bool PNRController::isTerminalRegistrationMessage(uint32_t id) {
    bool mine = false;
    queue_->sync([&] { mine = store_ && store_->hasPendingTerminalRequest(id); });
    return mine;
}

void PNRController::handleTerminalRegistrationRequest(uint32_t id) {
    messaging::log(1, "{}:handleTerminalRegistrationRequest Handling Terminal Registration send {:x}", loggerName_, id);
    queue_->async([self = shared_from_this(), id] {
        if (self->store_) self->store_->removePendingTerminalRequest(id);
        if (auto centre = MessageCenterModel::getShared()) {
            centre->removePendingMessage(id);
        } else {
            messaging::log(2, "{}:handleTerminalRegistrationRequest Invalid Message Center Model", self->loggerName_);
        }
    });
}

void decodeSmsStatus(const kestros::plist::Value& value, int32_t& status) {
    if (!value.isDictionary()) return;
    auto text = value.getString("status");
    if (!text || text->empty()) return;
    int32_t v = 0;
    auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), v);
    if (ec == std::errc() && end == text->data() + text->size()) status = v;
}

}  // namespace sms::phonenumberregistration
