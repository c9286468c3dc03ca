#include "QRM/Modules/SMS/ClientNotification.h"

#include "QRM/Source/Common/QRMLogModule.h"
#include "Telvane/Source/TVNQpcServer/QpcEntitlement.h"
#include "Telvane/Source/TVNQpcServer/TVNQpcServer.h"
#include "kestros/qpc/Convert.h"

namespace qpc = kestros::qpc;

ClientNotification::ClientNotification(int32_t event, Sender sender) : event_(event), sender_(std::move(sender)) {
    if (!sender_) {
        sender_ = [](int32_t e, const qpc::qpc_object_t& d) { TVNQpcServer::sendNotification(e, d, qpc::qpc_null_create()); };
    }
}

kestros::plist::Dictionary& ClientNotification::dictionary() {
    if (!dictionary_) dictionary_.emplace();
    return *dictionary_;
}

void ClientNotification::setValue(const std::string& key, const std::optional<kestros::plist::Value>& value) {
    kestros::plist::Dictionary& d = dictionary();
    if (!value) {
        makeStaticLogger("set.not").logf(fku::level::kError, "Cannot add a NULL object to the CF dictionary for key: %s",
                                         key.c_str());
        return;
    }
    d.set(key, *value);
}

void ClientNotification::send() {
    qpc::qpc_object_t d;
    if (dictionary_) d = qpc::fromPlist(dictionary_->freeze());
    if (!d || qpc::qpc_get_type(d) != qpc::QPC_TYPE_DICTIONARY) d = qpc::qpc_null_create();
    sender_(event_, d);
}

void sendPhoneNumberRegistrationStateEvent(bool registered, ClientNotification::Sender sender) {
    ClientNotification n(kFNKEventPhoneNumberRegistrationStateNumber, std::move(sender));
    n.setValue("NetworkRegistrationState", kestros::plist::Value(registered));
    n.send();
}

std::optional<int32_t> getQpcEntitlementId(const char* bytes, size_t length) {
    return lookupQpcEntitlementId(std::string(bytes ? bytes : "", bytes ? length : 0));
}

bool hasQpcEntitlement(const qpc::qpc_object_t& message, int32_t entitlement) {
    if (!message || qpc::qpc_get_type(message) != qpc::QPC_TYPE_DICTIONARY) return false;
    return senderHoldsEntitlement(message, entitlement);
}
