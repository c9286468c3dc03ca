/*
 * Carries messages between one client and the feature object made for it. Events enter through
 * handleEvent; dictionaries go on to handleMessageEvent, which either creates a feature from a
 * connect message, drops it on a disconnect message, or passes the payload to it. The feature is
 * owned by actingObject_ and reached through the weak delegate_, so the two are set and cleared
 * together here. Replies leave through postMessage, which can fall back on the feature's named
 * service once the peer connection is gone.
 */
#include "nearbeld/QPCConnection.h"

#include <map>
#include <mutex>

#include "kestros/dispatch/Queue.h"
#include "kestros/qpc/SecurityTask.h"
#include "nearbeld/NBLFeatureKinds.h"
#include "nearbeld/NBLLog.h"
#include "nearbeld/NBLMessageConversion.h"
#include "nearbeld/NBLMessageKeys.h"

namespace nearbeld {

using namespace kestros::qpc;

namespace {

std::mutex registryMutex;
// Null until create() runs; until then lookUp finds nothing and count gives 0. The entries are
// weak, so lookUp can also return null for a name that count still includes.
std::map<std::string, std::weak_ptr<QPCConnection>>* registry = nullptr;

std::string errorDescription(const qpc_object_t& event) {
    if (const char* d = qpc_dictionary_get_string(event, QPC_ERROR_KEY_DESCRIPTION)) return d;
    return qpc_copy_description(event);
}

std::string classNameOf(const std::shared_ptr<QPCConnectionDelegate>& object) {
    return object ? object->className() : "(null)";
}

}  // namespace

void QPCMachNameRegistry::create() {
    std::lock_guard l(registryMutex);
    if (!registry) registry = new std::map<std::string, std::weak_ptr<QPCConnection>>;
}

std::shared_ptr<QPCConnection> QPCMachNameRegistry::lookUp(const std::string& machName) {
    std::lock_guard l(registryMutex);
    if (!registry) return nullptr;
    auto it = registry->find(machName);
    return it == registry->end() ? nullptr : it->second.lock();
}

size_t QPCMachNameRegistry::count() {
    std::lock_guard l(registryMutex);
    return registry ? registry->size() : 0;
}

// The handler captures the object strongly and the object holds the connection, so the caller need
// not keep the returned pointer. Queue and handler are set before resume because events may be
// delivered from then on.
std::shared_ptr<QPCConnection> QPCConnection::initWithConnection(qpc_connection_t connection) {
    auto self = std::make_shared<QPCConnection>(connection);
    qpc_connection_set_target_queue(connection, kestros::dispatch::Queue::main());
    qpc_connection_set_event_handler(connection, [self](qpc_object_t event) { self->handleEvent(event); });
    qpc_connection_resume(connection);
    return self;
}

QPCConnection::~QPCConnection() { NBLLog(kNBLLogDetail, "QPCConnection deallocing"); }

void QPCConnection::handleEvent(const qpc_object_t& event) {
    const auto type = qpc_get_type(event);
    if (type == QPC_TYPE_DICTIONARY) {
        handleMessageEvent(event);
        return;
    }
    if (type != QPC_TYPE_ERROR) {
        NBLLog(kNBLLogError, "Unexpected QPC event: {}", qpc_copy_description(event));
        return;
    }
    // Error events are told apart by comparing with the library's constant objects, not by their
    // text.
    if (event == QPC_ERROR_CONNECTION_INVALID) {
        NBLLog(kNBLLogDetail, "error event: ({})", errorDescription(event));
        auto feature = delegate();
        // A feature with a named service outlives its peer connection: only connection_ is
        // cleared, and connectionDied is not called. With connection_ null, postMessage takes the
        // route through that service.
        if (feature && feature->machName()) {
            NBLLog(kNBLLogDetail, "Connection invalid but machName exists: ({})", *feature->machName());
            connection_ = nullptr;
            return;
        }
        NBLLog(kNBLLogDetail, "Cancelling the connection (QPC_ERROR_CONNECTION_INVALID) for object: {}",
               classNameOf(feature));
        if (feature) feature->connectionDied();
        // The local copy would otherwise keep the feature alive past the reset of actingObject_
        // below.
        feature.reset();
        // The handler's hold on this object goes with the peer connection.
        auto keep = shared_from_this();
        connection_ = nullptr;
        actingObject_.reset();
        delegate_.reset();
        return;
    }
    // An interruption changes no state: the feature and connection_ stay as they are, so later
    // messages are still handled.
    if (event == QPC_ERROR_CONNECTION_INTERRUPTED) {
        NBLLog(kNBLLogDetail, "Warning: QPC_ERROR_CONNECTION_INTERRUPTED");
        return;
    }
    if (event == QPC_ERROR_TERMINATION_IMMINENT) {
        NBLLog(kNBLLogDetail, "ERROR: QPC_ERROR_TERMINATION_IMMINENT");
        return;
    }
    NBLLog(kNBLLogDetail, "QPC connection error: {}, cancelling connection", errorDescription(event));
    // Only the handle is dropped; the feature stays owned and is not told, and postMessage can
    // then reach the client only through the feature's machName.
    connection_ = nullptr;
}

void QPCConnection::handleMessageEvent(const qpc_object_t& message) {
    Object payload = convertMessageToObject(qpc_dictionary_get_value(message, kDictionary));
    // A missing or non-dictionary payload becomes an empty dictionary, so the key lookups below
    // simply find nothing and an existing feature still gets a message, with no keys.
    if (payload.kind() != Object::Kind::Dictionary) payload = Object::dictionary({});
    const Object* connect = payload.get(kConnect);
    // A connect message is used up here and is not forwarded to the feature it creates.
    if (connect && connect->isTrue()) {
        handleConnect(payload);
        return;
    }
    const Object* disconnect = payload.get(kDisconnect);
    if (disconnect && disconnect->isTrue()) {
        NBLLog(kNBLLogDetail, "Disconnect came through - removing our object: {}", classNameOf(actingObject_));
        actingObject_.reset();
        // Clearing delegate_ also makes the forwarding below a no-op, so the feature never sees
        // the disconnect message itself.
        delegate_.reset();
    }
    if (auto feature = delegate()) feature->messageArrived(payload);
}

// Picks the feature by the kind named in the payload. Whatever stops it, such as a missing kind,
// no matching row or a missing entitlement, it returns without a reply and leaves any existing
// feature in place.
void QPCConnection::handleConnect(const Object& payload) {
    if (auto machName = payload.textFor(kMachName)) {
        // Never filled (see QPCMachNameRegistry): a hand-over would let one client take another's
        // feature object.
        if (QPCMachNameRegistry::lookUp(*machName)) return;
    }
    auto kind = payload.textFor(kEventType);
    if (!kind) return;
    auto processName = payload.textFor(kProcessName);
    for (const auto& row : NBLFeatureKinds()) {
        if (row.eventType != *kind) continue;
        // A feature not built into this daemon is a kind that matches no row.
        if (!row.maker) return;
        // A row with an empty entitlement is open to any client. The check comes before the maker
        // runs, so a refused client causes no feature to be built.
        if (!row.entitlement.empty() && !isEntitled(row.entitlement)) return;
        // The maker may already post, as NBRStateTracker::initWithConnection does with its first
        // state. That works although delegate_ is not set yet, because postMessage tries
        // connection_ first.
        auto feature = row.maker(shared_from_this(), processName);
        if (!feature) return;
        // The weak reference is taken before the move empties the local pointer. On a second
        // connect these two lines replace the earlier feature, releasing this object's hold on it
        // without a connectionDied call.
        delegate_ = feature;
        actingObject_ = std::move(feature);
        NBLLog(kNBLLogDetail, "Created {} object for {}", row.objectName, NBLDescribe(processName));
        return;
    }
}

void QPCConnection::postMessage(const Object& payload) {
    auto envelope = qpc_dictionary_create();
    // If the conversion yields nothing, the envelope is still sent, without the kDictionary key.
    if (auto converted = convertObjectToMessage(payload)) qpc_dictionary_set_value(envelope, kDictionary, converted);
    if (connection_) {
        qpc_connection_send_message(connection_, envelope);
        return;
    }
    auto feature = delegate();
    if (auto machName = feature ? feature->machName() : std::nullopt) {
        // Opens a connection for this one message and does not store it in connection_, so the
        // next post without a peer connection opens another. Its events are ignored by the empty
        // handler.
        auto c = qpc_connection_create_mach_service(machName->c_str(), kestros::dispatch::Queue::main(),
                                                    QPC_CONNECTION_MACH_SERVICE_PRIVILEGED);
        if (!c) return;
        qpc_connection_set_event_handler(c, [](qpc_object_t) {});
        qpc_connection_resume(c);
        qpc_connection_send_message(c, envelope);
        return;
    }
    NBLLog(kNBLLogDetail, "No connection to post message to");
}

void QPCConnection::postMessageVerbose(const Object& payload) {
    postMessage(payload);
    NBLLog(kNBLLogDetail, "sent: {} to framework", payload.description());
}

// Asks about the process behind the peer connection by its audit token, not by clientPID_. Without
// a connection or a security task the answer is false.
bool QPCConnection::isEntitled(const std::string& entitlement) {
    bool entitled = false;
    if (connection_) {
        AuditToken token{};
        qpc_connection_get_audit_token(connection_, &token);
        if (auto task = SecurityTask::createWithAuditToken(token)) {
            auto value = task->copyValueForEntitlement(entitlement);
            // The type is tested before the value is read, so a string or number entitlement does
            // not count, whatever it holds.
            entitled = qpc_get_type(value) == QPC_TYPE_BOOL && qpc_bool_get_value(value);
        }
    }
    if (!entitled) NBLLog(kNBLLogDetail, "Not entitled for {}", entitlement);
    return entitled;
}

}  // namespace nearbeld
