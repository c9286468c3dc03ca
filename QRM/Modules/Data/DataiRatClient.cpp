/*
 * Exchanges messages with the coexistence service over one connection: it registers, sends
 * application-type lists and decodes the link preferences that come back. Public calls hand their
 * work to the client's serial queue, where the _sync methods own connection_. Registration is sent
 * on start and again after an interruption, and each time the handler is told so that it can send
 * its lists anew. A list sent while there is no connection is logged and dropped, not kept for
 * later.
 */
#include "QRM/Modules/Data/DataiRatClient.h"

#include "QRM/Source/Common/QRMLogModule.h"

using namespace kestros::qpc;

namespace {

constexpr const char* kListKey = "kCXOApplicationTypeList";

fku::StaticLogger logger(const char* method) { return makeStaticLogger(std::string("DATA:iRatClient:") + method); }

qpc_object_t message(uint64_t id, const qpc_object_t& args) {
    qpc_object_t m = qpc_dictionary_create();
    qpc_dictionary_set_uint64(m, "kMessageId", id);
    qpc_dictionary_set_value(m, "kMessageArgs", args);
    return m;
}

// Goes through uint32_t first so that a negative value would widen without sign extension: -1
// would be written as 4294967295, which number() reads back as -1.
void setUnsigned(const qpc_object_t& d, const char* key, int32_t v) {
    qpc_dictionary_set_uint64(d, key, static_cast<uint64_t>(static_cast<uint32_t>(v)));
}

// A number the service sent (it sends unsigned 64-bit ones); none when absent or not a number.
std::optional<int32_t> number(const qpc_object_t& d, const char* key) {
    qpc_object_t v = qpc_dictionary_get_value(d, key);
    switch (qpc_get_type(v)) {
        case Type::UInt64: return static_cast<int32_t>(qpc_uint64_get_value(v));
        case Type::Int64: return static_cast<int32_t>(qpc_int64_get_value(v));
        default: return std::nullopt;
    }
}

}  // namespace

std::shared_ptr<DataiRatClient> DataiRatClient::create(std::weak_ptr<DataiRatClientHandler> handler) {
    return std::shared_ptr<DataiRatClient>(new DataiRatClient(std::move(handler)));
}

DataiRatClient::DataiRatClient(std::weak_ptr<DataiRatClientHandler> handler)
    : handler_(std::move(handler)), queue_(kestros::dispatch::Queue::createSerial(kClientName)) {}

DataiRatClient::~DataiRatClient() {
    // Needed for a client that is dropped without shutdown(): the library holds a resumed
    // connection, which would otherwise outlive the client.
    if (connection_) qpc_connection_cancel(connection_);
}

void DataiRatClient::start() {
    queue_->async([self = shared_from_this()] { self->start_sync(); });
}

void DataiRatClient::shutdown() {
    queue_->sync([self = shared_from_this()] { self->shutdown_sync(); });
}

void DataiRatClient::subscribeAppTypes(IRatMessageList list) {
    queue_->async([self = shared_from_this(), list = std::move(list)] { self->sendAppTypeListMsg_sync(kSubscribeMessage, list); });
}

void DataiRatClient::reportAppTypeStatus(IRatMessageList list) {
    queue_->async([self = shared_from_this(), list = std::move(list)] { self->sendAppTypeListMsg_sync(kStatusMessage, list); });
}

void DataiRatClient::start_sync() {
    logger("start").log(fku::level::kInfo, "Starting iRat Client");
    // A repeated start replaces the connection, and the old one is cancelled first because letting
    // go of the pointer alone would not end it.
    if (connection_) qpc_connection_cancel(connection_);
    connection_ = qpc_connection_create_mach_service(kServiceName, queue_, 0);
    if (!connection_) {
        logger("start").log(fku::level::kInfo, "Invalid QPC connection. Failed to register with server");
        return;
    }
    // Weak: the library holds a resumed connection, and with it this handler, until it is cancelled.
    std::weak_ptr<DataiRatClient> weak = weak_from_this();
    qpc_connection_set_event_handler(connection_, [weak](qpc_object_t event) {
        if (auto self = weak.lock()) self->handleEvent_sync(event);
    });
    // The event handler is set before the resume so that no event can arrive without one. Lists
    // queued after start() wait behind this block on the serial queue, so the registration goes
    // out ahead of them.
    qpc_connection_resume(connection_);
    register_sync();
}

void DataiRatClient::shutdown_sync() {
    logger("shutdown").log(fku::level::kInfo, "Shuting down iRat Client");
    if (connection_) qpc_connection_cancel(connection_);
    // The null pointer makes later sends and registrations stop early, until start_sync() makes a
    // new connection.
    connection_ = nullptr;
}

void DataiRatClient::register_sync() {
    fku::StaticLogger log = logger("register");
    if (!connection_) {
        log.log(fku::level::kInfo, "Invalid QPC connection. Failed to register with server");
        return;
    }
    qpc_object_t args = qpc_dictionary_create();
    qpc_dictionary_set_uint64(args, "kCXNRegisterProcess_ProcessId", kClientKind);
    qpc_object_t m = message(kRegisterMessage, args);
    qpc_connection_send_message(connection_, m);
    log.logf(fku::level::kInfo, "register with server: %s", qpc_copy_description(m).c_str());
    // Reached once the registration has been sent, not when the service has answered it. Lists the
    // handler sends in response pass through queue_ and therefore follow the registration.
    if (auto handler = handler_.lock()) handler->handleQPCRegistered();
}

// Builds a list in which unset fields are left out instead of being sent as -1, and an entry
// without an application type is skipped whole. For example, an entry with only fAppType 3,
// fHoAlgorithmType 0 and fServiceType 1 becomes a dictionary with the type and a nested policy of
// the other two numbers, without link, identifier or status keys. If no entry qualifies, the
// message carries an empty array.
qpc_object_t DataiRatClient::encodeListMessage(uint64_t id, const IRatMessageList& list) {
    qpc_object_t array = qpc_array_create();
    for (const auto& entry : list) {
        if (!entry || entry->fAppType < 0) continue;
        qpc_object_t d = qpc_dictionary_create();
        setUnsigned(d, "kCXOApplicationType", entry->fAppType);
        if (entry->fLinkeType >= 0) setUnsigned(d, "kCXOLinkType", entry->fLinkeType);
        if (!entry->fConnIdentifier.empty()) qpc_dictionary_set_string(d, "kCXOConnIdentifier", entry->fConnIdentifier.c_str());
        if (entry->fDesiredLinkQoS >= 0) setUnsigned(d, "kCXODesiredLinkQoS", entry->fDesiredLinkQoS);
        if (entry->fDesiredBandwidth >= 0) setUnsigned(d, "kCXODesiredBandwidth", entry->fDesiredBandwidth);
        if (entry->fServiceStatus >= 0) setUnsigned(d, "kCXOServiceStatus", entry->fServiceStatus);
        if (entry->fHoAlgorithmType >= 0 || entry->fServiceType >= 0) {
            qpc_object_t policy = qpc_dictionary_create();
            if (entry->fHoAlgorithmType >= 0) {
                // Algorithm types above 2 are sent as 0: 2 stays 2, 3 becomes 0.
                qpc_dictionary_set_int64(policy, "kCXOPolicyInfoHoAlgorithmType",
                                         entry->fHoAlgorithmType > 2 ? 0 : entry->fHoAlgorithmType);
            }
            if (entry->fServiceType >= 0) setUnsigned(policy, "kCXOPolicyInfoServiceType", entry->fServiceType);
            qpc_dictionary_set_value(d, "kCXOPolicyInfo", policy);
        }
        qpc_array_append_value(array, d);
    }
    qpc_object_t args = qpc_dictionary_create();
    qpc_dictionary_set_value(args, kListKey, array);
    return message(id, args);
}

IRatMessageList DataiRatClient::decodePreferenceList(const qpc_object_t& m, size_t* dropped) {
    IRatMessageList out;
    size_t bad = 0;
    qpc_object_t array = qpc_dictionary_get_array(qpc_dictionary_get_dictionary(m, "kMessageArgs"), kListKey);
    for (size_t i = 0, n = qpc_array_get_count(array); i < n; ++i) {
        qpc_object_t e = qpc_array_get_value(array, i);
        // All three stay empty for an entry that is not a dictionary, so the one test below covers
        // a wrong kind of entry, a missing key and a value that is not a number.
        std::optional<int32_t> app, link, reason;
        if (qpc_get_type(e) == Type::Dictionary) {
            app = number(e, "kCXOApplicationType");
            link = number(e, "kCXOLinkType");
            reason = number(e, "kCXOLinkTypeChangeReasonCode");
        }
        // A missing key must not turn into "data prefers cellular".
        if (!app || !link || !reason) {
            ++bad;
            continue;
        }
        auto msg = std::make_shared<IRatMessage>();
        msg->fAppType = *app;
        msg->fLinkeType = *link;
        msg->fReasonCode = *reason;
        out.push_back(std::move(msg));
    }
    if (dropped) *dropped = bad;
    return out;
}

void DataiRatClient::sendAppTypeListMsg_sync(uint64_t id, const IRatMessageList& list) {
    fku::StaticLogger log = logger("sendAppTypeListMsg");
    if (!connection_) {
        log.logf(fku::level::kInfo, "Invalid QPC connection. Failed to send msg %llu to server",
                 static_cast<unsigned long long>(id));
        return;
    }
    qpc_object_t m = encodeListMessage(id, list);
    qpc_connection_send_message(connection_, m);
    log.logf(fku::level::kInfo, "Send msg %llu to server: %s", static_cast<unsigned long long>(id),
             qpc_copy_description(m).c_str());
}

void DataiRatClient::handleEvent_sync(const qpc_object_t& event) {
    if (qpc_get_type(event) == Type::Error) handleServerError_sync(event);
    else if (qpc_get_type(event) == Type::Dictionary) handleMessage_sync(event);
}

void DataiRatClient::handleMessage_sync(const qpc_object_t& m) {
    fku::StaticLogger log = logger("handleMessage");
    log.logf(fku::level::kInfo, "Received msg from server: %s", qpc_copy_description(m).c_str());
    qpc_object_t idValue = qpc_dictionary_get_value(m, "kMessageId");
    // The id may come signed or unsigned; any other kind of value gives 0, which is not the
    // preference id, so the message is ignored.
    uint64_t id = qpc_get_type(idValue) == Type::UInt64 ? qpc_uint64_get_value(idValue)
                  : qpc_get_type(idValue) == Type::Int64 ? static_cast<uint64_t>(qpc_int64_get_value(idValue))
                                                         : 0;
    if (id != kPreferenceMessage) return;
    log.log(fku::level::kInfo, "Received new Link Preference Notification");
    size_t dropped = 0;
    // A malformed entry costs only itself: of three entries with one lacking its reason code, the
    // handler gets two. It is called even when the list ends up empty.
    IRatMessageList list = decodePreferenceList(m, &dropped);
    if (dropped) log.logf(fku::level::kInfo, "Dropped %zu malformed link preference entries", dropped);
    if (auto handler = handler_.lock()) handler->handleiRatPrefNotification(list);
}

void DataiRatClient::handleServerError_sync(const qpc_object_t& error) {
    fku::StaticLogger log = logger("handleServerError");
    log.logf(fku::level::kInfo, "Received error from server: %s", qpc_copy_description(error).c_str());
    // After an interruption the same connection is used again: the registration is repeated on it,
    // and through handleQPCRegistered() the handler gets its chance to repeat the subscription and
    // status lists.
    if (error == QPC_ERROR_CONNECTION_INTERRUPTED) {
        log.log(fku::level::kInfo, "Connection interrupted");
        register_sync();
    }
}
