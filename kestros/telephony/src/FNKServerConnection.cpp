#include "kestros/telephony/FNKServerConnection.h"

#include "kestros/dispatch/Semaphore.h"

using namespace kestros::qpc;

namespace {
constexpr const char* kTelvaneService = "com.quillon.telvane.qpc";

qpc_object_t request(const char* name) {
    auto r = qpc_dictionary_create();
    qpc_dictionary_set_string(r, "kRequest", name);
    return r;
}
}  // namespace

std::unique_ptr<FNKServerConnection> FNKServerConnection::create(const std::string& clientName, Callback callback,
                                                                 kestros::time::Duration timeout) {
    std::unique_ptr<FNKServerConnection> self(new FNKServerConnection());
    self->queue_ = kestros::dispatch::Queue::createSerial("com.quillon.telephony.server-connection");
    self->connection_ = qpc_connection_create_mach_service(kTelvaneService, self->queue_, 0);
    if (!self->connection_) return nullptr;
    qpc_connection_set_event_handler(self->connection_, [callback](qpc_object_t event) {
        if (callback) callback(event);
    });
    qpc_connection_resume(self->connection_);
    auto whois = request("kWhois");
    qpc_dictionary_set_string(whois, "kName", clientName.c_str());
    qpc_dictionary_set_string(whois, "kProgName", clientName.c_str());
    qpc_connection_send_message(self->connection_, whois);
    // Open means answered: a daemon that cannot be started, or does not reply, is no connection.
    struct Answer {
        kestros::dispatch::Semaphore done{0};
        std::atomic<bool> reached{false};
    };
    auto answer = std::make_shared<Answer>();
    qpc_connection_send_message_with_reply(self->connection_, request("kPing"), self->queue_, [answer](qpc_object_t reply) {
        answer->reached = qpc_get_type(reply) == QPC_TYPE_DICTIONARY;
        answer->done.signal();
    });
    if (!answer->done.wait(timeout) || !answer->reached) return nullptr;
    return self;
}

FNKServerConnection::~FNKServerConnection() {
    if (connection_) qpc_connection_cancel(connection_);
}

void FNKServerConnection::resetCarrierBundle() {
    qpc_connection_send_message(connection_, request("kCarrierBundleTriggerResetCarrierBundle"));
}
