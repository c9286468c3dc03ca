/*
 * Carries requests, responses and failures over one messaging service, with its changing state
 * handled on a serial queue. A request goes through _sendRequest, which hands it to the service
 * and files the completion under the identifier the service gave back. A response, a failed send,
 * a time-out or the loss of the paired device then takes that entry out through
 * _invokeCompletionForIdentifier, so whichever comes first settles the request. In the other
 * direction, an incoming request is decoded with the class function from
 * setDelegateForRequestTypes, handed to the delegate and answered through _sendResponse. The
 * service object is made on first use, and nothing is received before that.
 */
#include "velorad/Peer/VLDPeerConnection.h"

#include <chrono>

#include "kestros/af/AFLog.h"
#include "kestros/base/Assert.h"
#include "kestros/lks/Fabric.h"

namespace lks = kestros::lks;
namespace pb = kestros::pb;
using kestros::Error;
using kestros::af::AFLog;
using kestros::af::AFLogContext;

namespace {

constexpr AFLogContext kContext = AFLogContext::IdentityServices;

// Makes an absent identifier visible in the log, where an empty string would leave a gap.
std::string orNone(const std::string& s) { return s.empty() ? "(null)" : s; }

}  // namespace

const std::set<std::string>& VLDPeerConnectionDestinations() {
    static const std::set<std::string> destinations{lks::LKSDefaultPairedDevice};
    return destinations;
}

std::shared_ptr<VLDPeerConnection> VLDPeerConnection::initWithServiceIdentifier(std::string identifier,
                                                                                VLDRequestTypeFunc func,
                                                                                bool requireNearbyPeer,
                                                                                lks::EndpointPtr endpoint) {
    if (identifier.empty()) kestros::assertionFailed("Invalid parameter not satisfying: identifier");
    // _sendRequest calls this function without testing it, so a null one must not get past this
    // point.
    if (!func) kestros::assertionFailed("Invalid parameter not satisfying: func");
    // The private constructor makes sure that a shared_ptr owns the object; without one,
    // weak_from_this() would be empty and the queued blocks would do nothing. std::make_shared
    // can't reach a private constructor, hence the plain new.
    return std::shared_ptr<VLDPeerConnection>(
        new VLDPeerConnection(std::move(identifier), func, requireNearbyPeer, std::move(endpoint)));
}

// Does not create the service: registering as its delegate needs weak_from_this(), which is still
// empty during construction.
VLDPeerConnection::VLDPeerConnection(std::string identifier, VLDRequestTypeFunc func, bool requireNearbyPeer,
                                     lks::EndpointPtr endpoint)
    : _identifier(std::move(identifier)),
      _requireNearbyPeer(requireNearbyPeer),
      _queue(kestros::dispatch::Queue::createSerial(
          "VLDRemotePeerConnection", kestros::dispatch::Queue::global(kestros::dispatch::Priority::UserInteractive))),
      _endpoint(std::move(endpoint)),
      _requestMapFunc(func) {}

VLDPeerConnection::~VLDPeerConnection() {
    // The last reference may be dropped on any thread, so this uses _existingService(), which
    // needs only the lock, and not _service(), which asserts the queue and would create a service
    // just to leave it.
    if (auto s = _existingService()) s->removeDelegate(this);
}

lks::ServicePtr VLDPeerConnection::_existingService() const {
    // The pointer is copied under the lock, and callers then work on their copy with the lock
    // released.
    std::lock_guard l(_serviceLock);
    return _lksService;
}

lks::ServicePtr VLDPeerConnection::_service() {
    // The queue, not the lock, prevents a second service: the test and the store below are
    // separate steps, and two threads running them together could each create one.
    _queue->assertCurrent();
    if (auto s = _existingService()) return s;
    auto s = _endpoint ? lks::Service::create(_identifier, _endpoint) : lks::Service::create(_identifier);
    {
        // The lock covers only the assignment, because hasPeer() and the peer description read the
        // pointer from other threads.
        std::lock_guard l(_serviceLock);
        _lksService = s;
    }
    // The callbacks assert this same queue, so it has to be the one registered. The connection is
    // passed weakly, since it already holds the service.
    s->addDelegate(weak_from_this(), _queue);
    return s;
}

void VLDPeerConnection::setDelegateForRequestTypes(std::weak_ptr<VLDPeerConnectionDelegate> delegate,
                                                   VLDRequestClassFunc func) {
    std::weak_ptr<VLDPeerConnection> weak = weak_from_this();
    // The change takes effect once the queue reaches it, not when the method returns. The weak
    // capture lets the connection go away meanwhile, and the block then does nothing.
    _queue->async([weak, delegate = std::move(delegate), func] {
        auto self = weak.lock();
        if (!self) return;
        // Creates the service even if nothing has been sent yet; a connection that only listens
        // would otherwise never register for incoming messages.
        self->_service();
        // Delegate, flag and function change within one queue block, so an incoming message meets
        // either the old set or the new one, not a mixture.
        self->_delegate = delegate;
        self->_hasDelegate = !delegate.expired();
        self->_classMapFunc = func;
    });
}

// Without a completion nothing is kept for the request, and a failure to send shows only in the
// log.
void VLDPeerConnection::sendRequest(const pb::MessagePtr& request) {
    _sendRequest(request, nullptr, false, 0, std::nullopt, nullptr);
}

void VLDPeerConnection::sendRequest(const pb::MessagePtr& request, bool fireAndForget) {
    _sendRequest(request, nullptr, fireAndForget, 0, std::nullopt, nullptr);
}

// The 0 means that no time-out option goes to the service; the completion is still bounded by
// VLDPeerRequestDefaultTimeout.
void VLDPeerConnection::sendRequest(const pb::MessagePtr& request, const pb::MessageClass* responseClass,
                                    VLDPeerResponseCompletion completion) {
    _sendRequest(request, responseClass, false, 0, std::nullopt, std::move(completion));
}

// The time-out is in seconds, and 0 or less counts as none. A value of 5 goes to the service as an
// option and also sets the local timer to 5 seconds.
void VLDPeerConnection::sendRequest(const pb::MessagePtr& request, const pb::MessageClass* responseClass,
                                    double timeout, VLDPeerResponseCompletion completion) {
    _sendRequest(request, responseClass, false, timeout, std::nullopt, std::move(completion));
}

void VLDPeerConnection::sendRequestOverridingRequireNearbyPeer(const pb::MessagePtr& request,
                                                               const pb::MessageClass* responseClass,
                                                               bool overrideRequireNearbyPeer,
                                                               VLDPeerResponseCompletion completion) {
    _sendRequest(request, responseClass, false, 0, overrideRequireNearbyPeer, std::move(completion));
}

std::optional<lks::Device> VLDPeerConnection::_pairedDevice() const {
    // Looks without creating the service, which keeps it usable from any thread. Before first use
    // the peer description is therefore none even when a device is paired.
    auto s = _existingService();
    if (!s) return std::nullopt;
    for (auto& d : s->devices())
        if (d.isDefaultPairedDevice()) return d;
    return std::nullopt;
}

bool VLDPeerConnection::_hasNearbyPeer() {
    // Unlike hasPeer(), this creates the service if needed, so that the first request on a new
    // connection has a device list to examine. It must therefore run on the queue.
    _service();
    auto d = _pairedDevice();
    return d && d->isNearby();
}

bool VLDPeerConnection::hasPeer() const {
    auto s = _existingService();
    // Asks for accounts, not devices, so it can be true while peerType() finds no default paired
    // device.
    return s && !s->accounts().empty();
}

namespace {
std::optional<std::string> nonEmpty(const std::string& s) {
    // Turns an empty attribute into none, so callers have one test for an unknown value.
    if (s.empty()) return std::nullopt;
    return s;
}
}  // namespace

std::optional<std::string> VLDPeerConnection::peerType() const {
    auto d = _pairedDevice();
    return d ? nonEmpty(d->modelIdentifier()) : std::nullopt;
}

std::optional<std::string> VLDPeerConnection::peerName() const {
    auto d = _pairedDevice();
    return d ? nonEmpty(d->productName()) : std::nullopt;
}

std::optional<std::string> VLDPeerConnection::peerVersion() const {
    auto d = _pairedDevice();
    return d ? nonEmpty(d->productVersion()) : std::nullopt;
}

std::optional<std::string> VLDPeerConnection::peerBuildVersion() const {
    auto d = _pairedDevice();
    return d ? nonEmpty(d->productBuildVersion()) : std::nullopt;
}

size_t VLDPeerConnection::pendingRequestCount() const {
    // Waits for the queue, so the count includes requests queued before the call. Call it from
    // outside the queue.
    return _queue->syncValue([&] { return _completions ? _completions->size() : size_t(0); });
}

Error VLDPeerConnection::_wrappedSendFailureError(const std::optional<Error>& error) {
    // Code 3 covers refused sends, time-outs and a lost device alike; the underlying error, when
    // there is one, tells them apart.
    Error e(VLDRemoteConnectionErrorDomain, VLDRemoteConnectionErrorSendFailed);
    if (error) e.setUnderlying(*error);
    return e;
}

void VLDPeerConnection::_sendRequest(const pb::MessagePtr& request, const pb::MessageClass* responseClass,
                                     bool fireAndForget, double timeout, std::optional<bool> overrideRequireNearbyPeer,
                                     VLDPeerResponseCompletion completion) {
    if (!request) return;
    // The type is worked out on the caller's thread, before the block is queued, so the mapping
    // function must be callable from any thread.
    uint16_t type = _requestMapFunc(request->messageClass());
    AFLog(6, kContext, "Sending Request {}", type);
    std::weak_ptr<VLDPeerConnection> weak = weak_from_this();
    _queue->async([weak, request, responseClass, fireAndForget, timeout, overrideRequireNearbyPeer, type,
                   completion = std::move(completion)] {
        auto self = weak.lock();
        if (!self) return;
        // The override is OR-ed with the connection's own setting: true adds the check for this
        // one request, while false or none leaves the setting as it is.
        bool nearbyApplies = self->_requireNearbyPeer || overrideRequireNearbyPeer.value_or(false);
        if (nearbyApplies && !self->_hasNearbyPeer()) {
            // Nothing has been sent or filed at this point, so the completion is called directly
            // with code 4.
            if (completion) completion(nullptr, Error(VLDRemoteConnectionErrorDomain, VLDRemoteConnectionErrorNoNearbyPeer));
            return;
        }
        // The message is encoded here on the queue and not at the call, so the caller should leave
        // it unchanged after handing it over.
        lks::Protobuf envelope(request->data(), type, false);

        kestros::plist::Dictionary options;
        // Remembers whether an option was set, so that a plain request passes an empty Value
        // instead of an empty dictionary.
        bool anyOption = false;
        // Tests the connection's own setting, not nearbyApplies: a per-request override asks for a
        // nearby peer but does not add this option.
        if (self->_requireNearbyPeer) {
            options.set(lks::LKSSendMessageOptionForceLocalDeliveryKey, true);
            anyOption = true;
        }
        if (fireAndForget) {
            options.set(lks::LKSSendMessageOptionFireAndForgetKey, true);
            anyOption = true;
        }
        if (timeout > 0) {
            options.set(lks::LKSSendMessageOptionTimeoutKey, timeout);
            anyOption = true;
        }
        // A receiver answers only when its context says that a response is expected, so a request
        // without a completion asks for none.
        if (completion) {
            options.set(lks::LKSSendMessageOptionExpectsPeerResponseKey, true);
            anyOption = true;
        }

        std::string identifier;
        std::optional<Error> error;
        bool ok = self->_service()->sendProtobuf(envelope, VLDPeerConnectionDestinations(), VLDPeerMessagePriority,
                                                 anyOption ? std::move(options).freeze() : kestros::plist::Value(),
                                                 &identifier, &error);
        if (error) AFLog(3, kContext, "Error sending request {}", error->description());
        if (!completion) return;
        if (!ok) {
            completion(nullptr, _wrappedSendFailureError(error));
            return;
        }
        // The service took the message but gave no identifier, so a later answer could not be
        // matched. The requester is released now, with neither object nor error.
        if (identifier.empty()) {
            completion(nullptr, std::nullopt);
            return;
        }
        // Filing after the send loses no answer: the callbacks run on this same serial queue, so
        // they wait until this block has ended.
        if (!self->_completions) {
            self->_completions.emplace();
            self->_responseClasses.clear();
        }
        (*self->_completions)[identifier] = completion;
        // Without a class the completion still runs when the answer comes, but with a null object.
        if (responseClass) self->_responseClasses[identifier] = responseClass;
        {
            // A request the peer took but never answered still completes, once, at its time-out;
            // one without a time-out of its own gets the channel's.
            double bound = timeout > 0 ? timeout : VLDPeerRequestDefaultTimeout;
            // The timer is not cancelled when an answer comes. With timeout 0 the bound is 30
            // seconds: if the answer arrives after 2, the block still runs at 30, finds no entry
            // and returns.
            self->_queue->after(std::chrono::duration_cast<kestros::time::Duration>(std::chrono::duration<double>(bound)),
                                [weak, identifier] {
                                    auto self = weak.lock();
                                    if (!self || !self->_completions || !self->_completions->count(identifier)) return;
                                    AFLog(3, kContext, "Message send with identifier {} failed {}", identifier,
                                          "(no response within the time-out)");
                                    self->_invokeCompletionForIdentifier(
                                        identifier, nullptr,
                                        _wrappedSendFailureError(Error(lks::kLKSErrorDomain, lks::kLKSErrorTimedOut,
                                                                       "no response within the time-out")));
                                });
        }
    });
}

// Sorts what arrives: a non-empty incoming identifier marks the answer to a request sent from
// here, and anything else is a request for the delegate.
void VLDPeerConnection::serviceAccountIncomingUnhandledProtobufFromIDContext(lks::Service&, const lks::Account&,
                                                                             const lks::Protobuf& protobuf,
                                                                             const std::string& fromID,
                                                                             const lks::MessageContext& context) {
    _queue->assertCurrent();
    kestros::af::AFLogFlush();
    const std::string& incoming = context.incomingResponseIdentifier;
    const std::string& outgoing = context.outgoingResponseIdentifier;
    bool expects = context.expectsPeerResponse;
    AFLog(6, kContext, "Received {} type {} fromId {} incoming {} outgoing {} expects response {}", _identifier,
          protobuf.type, orNone(fromID), orNone(incoming), orNone(outgoing), expects ? "YES" : "NO");

    // Only the default paired device is listened to; with none paired, everything is dropped
    // without a reply. The test precedes the matching of responses, so another sender can't
    // complete a request even with a known identifier.
    auto paired = _pairedDevice();
    auto pairedID = paired ? lks::LKSCopyIDForDevice(*paired) : std::nullopt;
    if (!pairedID || fromID != *pairedID) return;

    if (!incoming.empty()) {
        _invokeCompletionForIdentifier(incoming, &protobuf, std::nullopt);
        return;
    }

    std::string envelopeDescription = "<LKSProtobuf type " + std::to_string(protobuf.type) + " " +
                                      std::to_string(protobuf.data.size()) + " bytes>";
    std::string contextDescription = "<context outgoing " + orNone(outgoing) + ">";
    if (!_hasDelegate || !_classMapFunc) {
        AFLog(4, kContext, "Don't know how to handle protobuf {} {}", envelopeDescription, contextDescription);
        // An empty answer releases the peer's requester at once instead of leaving it to its
        // time-out.
        if (expects) _sendResponse(nullptr, outgoing);
        return;
    }
    const pb::MessageClass* cls = _classMapFunc(protobuf.type);
    pb::MessagePtr request = cls ? cls->initWithData(protobuf.data) : nullptr;
    // The strong reference is held until the method returns, so the delegate can't disappear
    // between the test and the call.
    auto delegate = _delegate.lock();
    // An unknown type code, data that gave no message and a delegate gone since it was set all end
    // here.
    if (!cls || !request || !delegate) {
        AFLog(4, kContext, "Tried to handle protobuf but couldn't find class or had no delegate {} {}",
              envelopeDescription, contextDescription);
        if (expects) _sendResponse(nullptr, outgoing);
        return;
    }
    AFLog(6, kContext, "{}", "Handing protobuf to delegate");
    // Stays empty when the peer expects no answer, so the delegate must test it before calling.
    VLDPeerResponseCompletion reply;
    if (expects) {
        std::weak_ptr<VLDPeerConnection> weak = weak_from_this();
        // The delegate may call this later and from any thread, since _sendResponse moves to the
        // queue itself. An error is only logged here; the peer sees just the response, or an empty
        // one if it is null.
        reply = [weak, outgoing](pb::MessagePtr response, std::optional<Error> error) {
            auto self = weak.lock();
            if (!self) return;
            if (error) AFLog(3, kContext, "Error for request id {} {}", outgoing, error->description());
            self->_sendResponse(response, outgoing);
        };
    }
    delegate->peerConnectionHandlePBSubclass(*this, request, std::move(reply));
}

void VLDPeerConnection::_invokeCompletionForIdentifier(const std::string& identifier, const lks::Protobuf* response,
                                                       std::optional<Error> error) {
    _queue->assertCurrent();
    VLDPeerResponseCompletion completion;
    const pb::MessageClass* cls = nullptr;
    if (_completions) {
        // The completion is taken out and its entry erased before it is called, so a later event
        // for the same identifier, such as the timer, finds nothing to call.
        if (auto it = _completions->find(identifier); it != _completions->end()) completion = it->second;
        if (auto it = _responseClasses.find(identifier); it != _responseClasses.end()) cls = it->second;
        _completions->erase(identifier);
    }
    _responseClasses.erase(identifier);
    pb::MessagePtr object;
    // Decoding needs an envelope marked as a response and a class filed with the request. If
    // either is lacking and there is no error, the completion gets a null object and no error.
    if (!error && response && response->isResponse && cls) object = cls->initWithData(response->data);
    if (completion) completion(object, error);
}

void VLDPeerConnection::_sendResponse(const pb::MessagePtr& response, const std::string& requestId) {
    // Without the identifier the peer could not match the answer to its request, so it is logged
    // and dropped.
    if (requestId.empty()) {
        AFLog(4, kContext, "Ignoring response with no requestId {}", response ? response->description() : "(null)");
        return;
    }
    std::weak_ptr<VLDPeerConnection> weak = weak_from_this();
    _queue->async([weak, response, requestId] {
        auto self = weak.lock();
        if (!self) return;
        // Type 0 is enough for a response, because the requester picks the class by identifier and
        // not by type. A null response goes out as zero bytes, so the peer's completion still
        // runs.
        lks::Protobuf envelope(response ? response->data() : kestros::plist::Bytes{}, 0, true);
        kestros::plist::Dictionary options;
        options.set(lks::LKSSendMessageOptionPeerResponseIdentifierKey, requestId);
        std::optional<Error> error;
        std::string identifier;
        if (!self->_service()->sendProtobuf(envelope, VLDPeerConnectionDestinations(), VLDPeerMessagePriority,
                                            std::move(options).freeze(), &identifier, &error))
            AFLog(3, kContext, "Error sending response {}", error ? error->description() : "(null)");
    });
}

void VLDPeerConnection::serviceAccountIdentifierDidSendWithSuccessError(lks::Service&, const lks::Account&,
                                                                        const std::string& identifier, bool success,
                                                                        const std::optional<Error>& error) {
    _queue->assertCurrent();
    // A successful send settles nothing: the request goes on waiting for its answer or its
    // time-out.
    if (success) return;
    AFLog(3, kContext, "Message send with identifier {} failed {}", identifier,
          error ? error->description() : "(null)");
    // Responses and requests without a completion were never filed, so for them this finds no
    // entry and the failure stays in the log.
    _invokeCompletionForIdentifier(identifier, nullptr, _wrappedSendFailureError(error));
}

void VLDPeerConnection::serviceDevicesChanged(lks::Service&, const std::vector<lks::Device>& devices) {
    _queue->assertCurrent();
    // Only presence in the list counts: a paired device that is listed but not nearby leaves the
    // waiting requests alone.
    for (auto& d : devices)
        if (d.isDefaultPairedDevice()) return;
    _failAllPending(Error(lks::kLKSErrorDomain, lks::kLKSErrorDeliveryFailed, "the paired device went away"));
}

void VLDPeerConnection::_failAllPending(const Error& underlying) {
    _queue->assertCurrent();
    if (!_completions || _completions->empty()) return;
    // The identifiers are copied first because _invokeCompletionForIdentifier erases from the map,
    // which would invalidate the iterator of a loop running over it.
    std::vector<std::string> identifiers;
    for (auto& [identifier, completion] : *_completions) identifiers.push_back(identifier);
    for (auto& identifier : identifiers) {
        AFLog(3, kContext, "Message send with identifier {} failed {}", identifier, underlying.description());
        _invokeCompletionForIdentifier(identifier, nullptr, _wrappedSendFailureError(underlying));
    }
}
