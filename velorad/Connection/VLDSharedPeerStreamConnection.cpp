/*
 * Keeps a stream pair to the paired device opened ahead of need, hands it to the current requester
 * and prepares the next when that one closes. The client end names a stream, sends the name in a
 * wake-up message and opens its side; the listening end opens its side when the wake-up arrives.
 * Requests, service callbacks, stream completions and timers are put on one serial queue per
 * shared connection, so the steps they run take no lock on its state. The handles at the end
 * forward to the shared connection and keep the device connection they were given.
 */
#include "velorad/Connection/VLDSharedPeerStreamConnection.h"

#include "velorad/Peer/VLDPeerInfo.h"

#include <algorithm>
#include <chrono>
#include <mutex>

#include <fmt/format.h>

#include "kestros/af/AFLog.h"
#include "kestros/base/Assert.h"
#include "kestros/base/Singleton.h"
#include "kestros/net/StreamTask.h"
#include "velorad/Connection/VLDPBProxyMessages.h"
#include "velorad/Daemon/VLDPreferences.h"
#include "velorad/Daemon/VLDUtilities.h"

using kestros::Error;
using kestros::af::AFLog;
using kestros::af::AFLogContext;
using kestros::lks::Device;
using kestros::lks::LKSDeviceConnection;
using kestros::lks::LKSDeviceConnectionPtr;
using kestros::plist::Dictionary;
using kestros::plist::Value;

namespace {

constexpr AFLogContext kContext = AFLogContext::Proxy;
constexpr int64_t kRequestPriority = 300;
constexpr int64_t kResponsePriority = 200;
constexpr int64_t kWakeUpTimeoutSeconds = 6;
constexpr double kMetricsTimeoutSeconds = 2.0;
constexpr int64_t kPacketsPerSecondForClassic = 200;

std::string method(const char* name) { return fmt::format("-[VLDSharedPeerStreamConnection {}]", name); }

std::string describe(const void* p) { return p ? fmt::format("{}", p) : "(null)"; }
std::string describe(const std::optional<Error>& e) { return e ? e->description() : "(null)"; }
std::string describe(const std::optional<std::string>& s) { return s ? *s : "(null)"; }

const std::set<std::string>& destinations() {
    static const std::set<std::string>* d = new std::set<std::string>{kestros::lks::LKSDefaultPairedDevice};
    return *d;
}

Error layerError(const std::optional<Error>& e) {
    return e ? *e : Error(kestros::lks::kLKSErrorDomain, kestros::lks::kLKSErrorDeliveryFailed, "the send was refused");
}

// Process-wide registry with one shared connection per service identifier. Lookup and insertion
// happen inside a sync block on its serial queue, so two threads asking for the same identifier at
// once get the same object.
struct Factory {
    std::mutex m;  // guards only the creation of the queue
    kestros::dispatch::QueuePtr queue;
    std::map<std::string, std::shared_ptr<VLDSharedPeerStreamConnection>> connections;
    VLDSharedPeerStreamConnection::SharedDataUpdater updater;

    static Factory& shared() {
        static Factory* f = [] {
            auto* made = new Factory;
            kestros::registerSingletonReset([made] {
                // Declared outside the locked scope, so the references dropped here are released
                // after the mutex; a connection destroyed by that closes its device connection and
                // deregisters from the service.
                std::map<std::string, std::shared_ptr<VLDSharedPeerStreamConnection>> gone;
                {
                    std::lock_guard lock(made->m);
                    gone.swap(made->connections);
                    made->queue.reset();
                    made->updater = nullptr;
                }
            });
            return made;
        }();
        return *f;
    }
    kestros::dispatch::QueuePtr factoryQueue() {
        std::lock_guard lock(m);
        if (!queue)
            queue = kestros::dispatch::Queue::createSerial(
                "VLDPeerStreamConnectionFactory",
                kestros::dispatch::Queue::global(kestros::dispatch::Priority::UserInteractive));
        return queue;
    }
};

}  // namespace

// The code doubles as the index into texts, so the texts must stay in the order of the
// kVLDPeerStreamConnectionError constants. Code 2 gives "the paired device is not nearby"; a code
// outside 0 to 4 gets an empty text. The underlying error is attached only when there is one.
Error VLDPeerStreamConnectionError(int64_t code, std::optional<Error> underlying) {
    static const char* texts[] = {"there is no paired device", "the device connection was closed while opening",
                                  "the paired device is not nearby", "a newer stream-pair request took its place",
                                  "the paired device woke this end for a new stream"};
    Error e(VLDPeerStreamConnectionErrorDomain, code, code >= 0 && code <= 4 ? texts[code] : "");
    if (underlying) e.setUnderlying(*underlying);
    return e;
}

// ---- creation

std::shared_ptr<VLDSharedPeerStreamConnection> VLDSharedPeerStreamConnection::sharedPeerStreamConnectionWithServiceIdentifier(
    const std::string& identifier, bool listener) {
    if (identifier.empty()) return nullptr;
    auto& factory = Factory::shared();
    std::shared_ptr<VLDSharedPeerStreamConnection> connection;
    factory.factoryQueue()->sync([&] {
        auto it = factory.connections.find(identifier);
        // The listener argument counts only for the first caller: later ones get the existing
        // connection in whatever role it was created with.
        if (it != factory.connections.end()) {
            connection = it->second;
            return;
        }
        connection = _initWithServiceIdentifier(identifier, listener);
        factory.connections[identifier] = connection;
    });
    return connection;
}

std::shared_ptr<VLDSharedPeerStreamConnection> VLDSharedPeerStreamConnection::_initWithServiceIdentifier(
    const std::string& identifier, bool listener, kestros::lks::EndpointPtr endpoint) {
    if (identifier.empty()) kestros::assertionFailed("Invalid parameter not satisfying: identifier");
    // Construction and start() are separate steps because registering as a service delegate needs
    // weak_from_this(), which is empty until a shared_ptr owns the object.
    auto connection = std::shared_ptr<VLDSharedPeerStreamConnection>(new VLDSharedPeerStreamConnection(identifier, listener));
    connection->start(std::move(endpoint));
    return connection;
}

VLDSharedPeerStreamConnection::VLDSharedPeerStreamConnection(std::string identifier, bool listener)
    : listener_(listener),
      identifier_(std::move(identifier)),
      queue_(kestros::dispatch::Queue::createSerial(
          "VLDPeerStreamConnection", kestros::dispatch::Queue::global(kestros::dispatch::Priority::UserInteractive))) {}

VLDSharedPeerStreamConnection::~VLDSharedPeerStreamConnection() {
    if (deviceConnection_) deviceConnection_->close();
    if (lksService_) lksService_->removeDelegate(this);
}

void VLDSharedPeerStreamConnection::start(kestros::lks::EndpointPtr endpoint) {
    // Nothing the layer reports may run before the object is set up.
    queue_->suspend();
    lksService_ = endpoint ? kestros::lks::Service::create(identifier_, std::move(endpoint))
                           : kestros::lks::Service::create(identifier_);
    // The service is given queue_ for its callbacks, and that queue is suspended at this point, so
    // they wait until resume() below.
    lksService_->addDelegate(weak_from_this(), queue_);
    // Comes before the re-establish request, which checks the peerSupportsNamedStreams_ flag set
    // in this call.
    _updatePairedDeviceInfo();
    _requestStreamEstablishment();
    queue_->resume();
}

void VLDSharedPeerStreamConnection::setSharedDataUpdater(SharedDataUpdater updater) {
    auto& factory = Factory::shared();
    std::lock_guard lock(factory.m);
    factory.updater = std::move(updater);
}

// ---- delegates and the paired device

void VLDSharedPeerStreamConnection::addDelgate(std::weak_ptr<VLDPeerStreamConnectionDelegate> delegate) {
    auto self = shared_from_this();
    queue_->async([self, delegate] {
        auto strong = delegate.lock();
        if (!strong) return;
        // Registering the same object twice has no effect; otherwise it would hear of each failure
        // twice. The list holds weak references, so it does not keep a delegate alive.
        for (const auto& d : self->delegates_)
            if (d.lock() == strong) return;
        self->delegates_.push_back(delegate);
    });
}

void VLDSharedPeerStreamConnection::removeDelegate(const std::shared_ptr<VLDPeerStreamConnectionDelegate>& delegate) {
    auto self = shared_from_this();
    const VLDPeerStreamConnectionDelegate* key = delegate.get();
    queue_->async([self, key] {
        std::erase_if(self->delegates_, [key](const auto& d) {
            auto strong = d.lock();
            return !strong || strong.get() == key;
        });
    });
}

// Prunes expired entries and returns strong references. Callers loop over this copy rather than
// delegates_, so a delegate stays alive through its call and a change to the list cannot disturb
// the loop.
std::vector<std::shared_ptr<VLDPeerStreamConnectionDelegate>> VLDSharedPeerStreamConnection::liveDelegates() {
    std::vector<std::shared_ptr<VLDPeerStreamConnectionDelegate>> live;
    std::erase_if(delegates_, [](const auto& d) { return d.expired(); });
    for (const auto& d : delegates_)
        if (auto strong = d.lock()) live.push_back(std::move(strong));
    return live;
}

std::optional<Device> VLDSharedPeerStreamConnection::pairedDevice() const {
    for (const auto& d : lksService_->devices())
        if (d.isDefaultPairedDevice()) return d;
    return std::nullopt;
}

void VLDSharedPeerStreamConnection::_updatePairedDeviceInfo() {
    auto device = pairedDevice();
    productType_ = device && !device->modelIdentifier().empty() ? std::optional<std::string>(device->modelIdentifier())
                                                                : std::nullopt;
    buildVersion_ = device && !device->productBuildVersion().empty()
                        ? std::optional<std::string>(device->productBuildVersion())
                        : std::nullopt;
    AFLog(6, kContext, "{} {} {} {} {}", method("_updatePairedDeviceInfo"), describe(productType_),
          describe(buildVersion_), device && !device->productName().empty() ? device->productName() : "(null)",
          device && !device->productVersion().empty() ? device->productVersion() : "(null)");
    // What the server connection names in its request headers.
    VLDPeerInfo::sharedPeerInfo().updateProductTypeBuildVersion(productType_, buildVersion_);
    peerSupportsNamedStreams_ = true;
}

void VLDSharedPeerStreamConnection::serviceDevicesChanged(kestros::lks::Service&, const std::vector<Device>& devices) {
    std::string list;
    for (const auto& d : devices) list += (list.empty() ? "" : ", ") + d.uniqueIDOverride();
    AFLog(6, kContext, "{} ({})", method("service:devicesChanged:"), list);
    _updatePairedDeviceInfo();
}

bool VLDSharedPeerStreamConnection::hasNearbyPeer() {
    return queue_->syncValue([this] {
        auto device = pairedDevice();
        return device && device->isNearby();
    });
}

VLDPeerStreamConnection* VLDSharedPeerStreamConnection::currentHandle() const {
    return currentPeerStreamConnection_.lock().get();
}

// ---- re-establishing after a restart of the listening end

void VLDSharedPeerStreamConnection::_requestStreamEstablishment() {
    // Tells the client end, after this end has restarted, which stream it knew last. The restarted
    // process has lost its half of that stream, so a client still holding the other half in
    // reserve has to drop it; _handleReestablishMessage does so when the names match. Nothing is
    // sent in the client role or when no name is stored.
    if (!listener_ || !peerSupportsNamedStreams_) return;
    const auto last = VLDPreferences::sharedPreferences().lastKnownProxyStreamId();
    AFLog(6, kContext, "{} {}", method("_requestStreamEstablishment"), describe(last));
    if (!last) return;
    _VLDPBProxyReestablishRequest request;
    request.setLastKnownStreamId(*last);
    Dictionary options;
    options.set(kestros::lks::LKSSendMessageOptionTimeoutKey, Value(kWakeUpTimeoutSeconds));
    options.set(kestros::lks::LKSSendMessageOptionForceLocalDeliveryKey, Value(true));
    std::string identifier;
    std::optional<Error> error;
    const kestros::lks::Protobuf envelope(request.data(), VLDProxyRequestTypeForClass<_VLDPBProxyReestablishRequest>(),
                                          false);
    if (!lksService_->sendProtobuf(envelope, destinations(), kRequestPriority, options, &identifier, &error))
        AFLog(3, kContext, "Reestablish message failed {}", layerError(error).description());
}

// ---- stream pairs

void VLDSharedPeerStreamConnection::getStreamPairForConnection(const std::shared_ptr<VLDPeerStreamConnection>& connection,
                                                               StreamPairCompletion completion) {
    // A request is served in one of three ways: a pair in reserve is handed over at once, an
    // opening in progress is joined, and otherwise a new one is started. One requester waits at a
    // time. If B asks while A waits for an opening, A is completed with code 3 and B takes over
    // that same opening, since establishingStreams_ is still set.
    auto self = shared_from_this();
    std::weak_ptr<VLDPeerStreamConnection> handle = connection;
    queue_->async([self, handle, completion = std::move(completion)]() mutable {
        if (self->streamPairCompletion_)
            self->_invokeStreamCompletionWithCurrentStreamsOrError(
                VLDPeerStreamConnectionError(kVLDPeerStreamConnectionErrorStreamPairInterrupted));
        self->currentPeerStreamConnection_ = handle;
        self->streamPairCompletion_ = std::move(completion);
        if (self->inputStream_) {
            AFLog(6, kContext, "Already have prepared streams, returning immediately");
            self->_invokeStreamCompletionWithCurrentStreamsOrError(std::nullopt);
        } else if (!self->establishingStreams_) {
            self->_getStreamPairFromDevice();
        } else {
            AFLog(6, kContext, "Already establishing streams, waiting for completion");
        }
    });
}

// Completes the waiting request, if there is one, and on success moves the pair and its device
// connection out of this object. Without a waiting request the pair stays in reserve for the next
// getStreamPairForConnection.
void VLDSharedPeerStreamConnection::_invokeStreamCompletionWithCurrentStreamsOrError(std::optional<Error> error) {
    if (!streamPairCompletion_) return;
    LKSDeviceConnectionPtr deviceConnection;
    std::shared_ptr<kestros::net::InputStream> input;
    std::shared_ptr<kestros::net::OutputStream> output;
    // An error hands nothing over: a pair still opening stays for the next requester, and a
    // requester told to go away never holds a device connection it could close under it.
    if (!error) {
        deviceConnection = std::move(deviceConnection_);
        input = std::move(inputStream_);
        output = std::move(outputStream_);
        deviceConnection_.reset();
        inputStream_.reset();
        outputStream_.reset();
    }
    auto completion = std::move(streamPairCompletion_);
    streamPairCompletion_ = nullptr;
    completion(deviceConnection, input, output, error);
    // Set after an error too: a requester that was told of a failure may still close its handle,
    // and closeForConnection prepares a new pair only with this flag set. Completing a request
    // also allows one more optimistic retry.
    streamsForConnectionHaveBeenVended_ = true;
    optimisticRetriesAreBlocked_ = false;
}

void VLDSharedPeerStreamConnection::_getStreamPairFromDevice() {
    // The client end makes up the stream name and sends it out before opening. If the wake-up is
    // refused, _wakeUpMessageFailedWithError has already dealt with it and no stream is opened,
    // since the other end would not know its name.
    if (!listener_) {
        const std::string name = VLDCreateUUIDString();
        if (!_wakeUpRemoteForStreamIdentifier(name)) return;
        _getStreamPairFromDeviceForStreamIdentifier(name);
        return;
    }
    // The client end's wake-up names the stream.
    if (peerSupportsNamedStreams_) return;
    _getStreamPairFromDeviceForStreamIdentifier(std::nullopt);
}

// Sends the name to the listening end with a time-out of 6 seconds. Returns false if the layer
// refuses the message at once; a failure after acceptance comes back through
// serviceAccountIdentifierDidSendWithSuccessError, which recognises it by the identifier kept
// here.
bool VLDSharedPeerStreamConnection::_wakeUpRemoteForStreamIdentifier(const std::string& streamIdentifier) {
    AFLog(6, kContext, "{} {}", method("_wakeUpRemoteForStreamIdentifier:"), streamIdentifier);
    _VLDPBProxyWakeUpRequest request;
    request.setStreamId(streamIdentifier);
    Dictionary options;
    options.set(kestros::lks::LKSSendMessageOptionTimeoutKey, Value(kWakeUpTimeoutSeconds));
    options.set(kestros::lks::LKSSendMessageOptionForceLocalDeliveryKey, Value(true));
    std::string identifier;
    std::optional<Error> error;
    const kestros::lks::Protobuf envelope(request.data(), VLDProxyRequestTypeForClass<_VLDPBProxyWakeUpRequest>(), false);
    if (lksService_->sendProtobuf(envelope, destinations(), kRequestPriority, options, &identifier, &error)) {
        wakeupMessageIdentifier_ = identifier;
        return true;
    }
    // Cleared first, because _wakeUpMessageFailedWithError reads a missing identifier as a refused
    // send and may then schedule a retry.
    wakeupMessageIdentifier_.reset();
    _wakeUpMessageFailedWithError(layerError(error));
    return false;
}

void VLDSharedPeerStreamConnection::_getStreamPairFromDeviceForStreamIdentifier(
    const std::optional<std::string>& streamIdentifier) {
    const std::string name = method("_getStreamPairFromDeviceForStreamIdentifier:");
    AFLog(6, kContext, "{} {}", name, describe(streamIdentifier));
    // Drops a pair still in reserve or opening, as there is room for only one device connection
    // here. A pair already vended is unaffected: its device connection has been moved out.
    _close();
    Dictionary options;
    options.set(kestros::lks::LKSOpenSocketOptionTransportKey, Value(int64_t(1)));
    options.set(kestros::lks::LKSOpenSocketOptionPriorityKey, Value(int64_t(300)));
    options.set(kestros::lks::LKSOpenSocketOptionScopeKey, Value(int64_t(1)));
    if (streamIdentifier) options.set(kestros::lks::LKSOpenSocketOptionStreamNameKey, Value(*streamIdentifier));

    auto device = pairedDevice();
    std::optional<Error> refusal;
    if (!device) {
        AFLog(3, kContext, "No Paired device returning immediately");
        refusal = VLDPeerStreamConnectionError(kVLDPeerStreamConnectionErrorNoDevice);
    } else if (!(streamIdentifier && listener_) && !device->isNearby()) {
        // A woken listening end opens its named stream wherever the paired device is.
        AFLog(3, kContext, "{} no nearby device; returning immediately", name);
        refusal = VLDPeerStreamConnectionError(kVLDPeerStreamConnectionErrorNoNearbyPeer);
    }
    // A refusal completes the waiting request and leaves no current handle, so
    // serviceNearbyDevicesChanged is free to prepare a pair once a device appears, and a later
    // close from the refused handle is ignored.
    if (refusal) {
        _invokeStreamCompletionWithCurrentStreamsOrError(refusal);
        currentPeerStreamConnection_.reset();
        return;
    }
    // While this is set, a new stream request waits for this opening instead of starting another,
    // and a nearness change does not start one either.
    establishingStreams_ = true;
    streamsForConnectionHaveBeenVended_ = false;
    // The completion has to know which connection it reports on, yet that object is returned only
    // by the call that takes the completion. This shared cell is filled right after the call; the
    // completion is given queue_ to run on, and the present block occupies that queue until then.
    // The inner reference is weak, so the completion does not keep the connection alive.
    auto belongsTo = std::make_shared<std::weak_ptr<LKSDeviceConnection>>();
    std::weak_ptr<VLDSharedPeerStreamConnection> weak = weak_from_this();
    deviceConnection_ = LKSDeviceConnection::initStreamWithDevice(
        *device, options,
        [weak, belongsTo, streamIdentifier](std::shared_ptr<kestros::net::InputStream> input,
                                            std::shared_ptr<kestros::net::OutputStream> output,
                                            std::optional<Error> error) {
            auto self = weak.lock();
            if (!self) {
                if (input) input->close();
                if (output) output->close();
                return;
            }
            self->deviceConnectionCompleted(belongsTo->lock(), streamIdentifier, std::move(input), std::move(output),
                                            std::move(error));
        },
        queue_, lksService_->endpoint());
    *belongsTo = deviceConnection_;
}

// Sorts the outcome of an opening into a usable pair or an error, then stores and delivers it. It
// is an error when the connection is no longer the current one, when the layer reported one, or
// when either stream is missing.
void VLDSharedPeerStreamConnection::deviceConnectionCompleted(const LKSDeviceConnectionPtr& connection,
                                                              const std::optional<std::string>& streamIdentifier,
                                                              std::shared_ptr<kestros::net::InputStream> input,
                                                              std::shared_ptr<kestros::net::OutputStream> output,
                                                              std::optional<Error> error) {
    const std::string name = method("_getStreamPairFromDeviceForStreamIdentifier:");
    establishingStreams_ = false;
    AFLog(error ? 3 : 6, kContext, "{} got device connection completion with inputStream={} outputStream={} error={}",
          name, describe(input.get()), describe(output.get()), describe(error));
    std::optional<Error> result;
    if (!connection || deviceConnection_ != connection) {
        AFLog(4, kContext,
              "{} device connection was closed while we were opening streams (expected {}; found {}); returning an "
              "error",
              name, connection ? connection->description() : "(null)",
              deviceConnection_ ? deviceConnection_->description() : "(null)");
        // The opening worked, but its connection was closed in the meantime, as a failed wake-up
        // does, and nobody is waiting. No requester will start a new opening, so one more attempt
        // is queued.
        if (!error && !streamPairCompletion_ && !deviceConnection_) {
            AFLog(6, kContext, "Optimistically trying eager fetch again on stream success after wake up timeout");
            _initiateOpmitisticEagerStreamFetchRetry();
        }
        result = VLDPeerStreamConnectionError(kVLDPeerStreamConnectionErrorDeviceConnectionClosed, error);
    } else if (error) {
        deviceConnection_.reset();
        result = error;
    } else if (!input || !output) {
        // Half a pair cannot carry a session: it is refused like a closed connection.
        AFLog(3, kContext, "{} the device connection gave no complete stream pair", name);
        deviceConnection_.reset();
        result = VLDPeerStreamConnectionError(kVLDPeerStreamConnectionErrorDeviceConnectionClosed);
    }
    if (result) {
        if (input) input->close();
        if (output) output->close();
        if (connection) connection->close();
        input.reset();
        output.reset();
    } else {
        output->setNoDelay(true);
        if (!output->setNetworkServiceType(kestros::net::kNetworkServiceTypeVoice))
            AFLog(4, kContext, "{} failed to set output stream service class to kCFStreamNetworkServiceTypeVoice", name);
        AFLog(6, kContext, "Eagerly opening cached streams");
        input->open();
        output->open();
        // Saved only for a complete pair, so that after a restart the listening end can name it in
        // its re-establish request.
        VLDPreferences::sharedPreferences().setLastKnownProxyStreamId(streamIdentifier);
        VLDPreferences::sharedPreferences().synchronize();
    }
    // The name outlasts the handover; _handleReestablishMessage therefore also checks
    // inputStream_, which is set only while a pair is in reserve.
    streamPairIdentifier_ = streamIdentifier;
    inputStream_ = input;
    outputStream_ = output;
    _invokeStreamCompletionWithCurrentStreamsOrError(result);
}

void VLDSharedPeerStreamConnection::closeForConnection(const std::shared_ptr<VLDPeerStreamConnection>& connection) {
    auto self = shared_from_this();
    const VLDPeerStreamConnection* handle = connection.get();
    queue_->async([self, handle] {
        // Only the handle that made the latest request may close. For example, A's stream is
        // followed by a request from B; when A closes afterwards, its address differs from the
        // current handle and B's pair survives.
        auto current = self->currentPeerStreamConnection_.lock();
        if (!handle || current.get() != handle) {
            AFLog(6, kContext, "Ignoring close request because connection {} did not open current stream {}",
                  describe(handle), describe(current.get()));
            return;
        }
        AFLog(6, kContext, "{}", method("closeForConnection:"));
        self->currentPeerStreamConnection_.reset();
        self->_setPreferBTClassic(false);
        // VLDPeerStreamConnection::close has already queued the closing of the vended device
        // connection, so what remains is to prepare the next pair: the client end sends a new
        // wake-up, the listening end waits for one. A pair not yet vended is kept for the next
        // requester.
        if (self->streamsForConnectionHaveBeenVended_) {
            self->_close();
            self->_getStreamPairFromDevice();
        } else {
            AFLog(6, kContext, "Ignoring close request since current streams have not been vended");
        }
    });
}

void VLDSharedPeerStreamConnection::_close() {
    // deviceConnection_ is the test for everything held here, since a pair in reserve never exists
    // without it: success stores the streams beside it, and a handover moves all three out
    // together. After a handover this call therefore does nothing.
    if (!deviceConnection_) return;
    AFLog(6, kContext, "{}", method("_close"));
    if (inputStream_) inputStream_->close();
    if (outputStream_) outputStream_->close();
    inputStream_.reset();
    outputStream_.reset();
    // Taken out of the member before it is closed. If it was still opening, its completion no
    // longer finds a match and reports code 1.
    auto connection = std::move(deviceConnection_);
    deviceConnection_.reset();
    connection->close();
}

void VLDSharedPeerStreamConnection::_initiateOpmitisticEagerStreamFetchRetry() {
    // Allows one retry between two completed requests, so a device that keeps failing is not tried
    // in an endless loop. The flag is lifted by _invokeStreamCompletionWithCurrentStreamsOrError
    // once a requester has been answered.
    if (optimisticRetriesAreBlocked_) {
        AFLog(6, kContext, "Denying optimistic retry as we haven't vended streams since the last time.");
        return;
    }
    optimisticRetriesAreBlocked_ = true;
    std::weak_ptr<VLDSharedPeerStreamConnection> weak = weak_from_this();
    // Runs as a separate block, after the failing step has finished its own bookkeeping. By then
    // another path may have started an opening, which the check for deviceConnection_ leaves in
    // place.
    queue_->async([weak] {
        auto self = weak.lock();
        if (!self) return;
        if (self->deviceConnection_) {
            AFLog(6, kContext, "Canceling optimistic stream fetch since we already have a _deviceConnection");
            return;
        }
        self->_getStreamPairFromDevice();
    });
}

void VLDSharedPeerStreamConnection::_wakeUpMessageFailedWithError(const Error& error) {
    AFLog(3, kContext, "{} {}", method("_wakeUpMessageFailedWithError:"), error.description());
    // Worked out first because _close() empties inputStream_ and the completion call empties
    // streamPairCompletion_. A retry is due when nobody waits and either a pair was in reserve or
    // the send was refused outright. If an opening is still under way after an accepted send, no
    // retry is queued here; deviceConnectionCompleted queues it when the streams arrive.
    const bool retryDue = !streamPairCompletion_ && (inputStream_ || !wakeupMessageIdentifier_);
    _close();
    _invokeStreamCompletionWithCurrentStreamsOrError(error);
    // Delegates hear of the failure when a request has been completed since the last opening
    // began. The completion just above may have set this flag, in which case they are told in
    // addition to the requester's own error.
    if (streamsForConnectionHaveBeenVended_) {
        auto current = currentPeerStreamConnection_.lock();
        for (const auto& d : liveDelegates()) d->peerStreamConnectionFailedWithError(current.get(), error);
    }
    if (retryDue) {
        AFLog(6, kContext, "Optimistically trying eager fetch again on wake up timeout after stream success");
        _initiateOpmitisticEagerStreamFetchRetry();
    }
}

// ---- incoming messages

void VLDSharedPeerStreamConnection::serviceAccountIncomingUnhandledProtobufFromIDContext(
    kestros::lks::Service&, const kestros::lks::Account&, const kestros::lks::Protobuf& protobuf,
    const std::string& fromID, const kestros::lks::MessageContext& context) {
    AFLog(6, kContext, "{} type = {}", method("service:account:incomingUnhandledProtobuf:fromID:context:"),
          protobuf.type);
    auto device = pairedDevice();
    const auto pairedID = device ? kestros::lks::LKSCopyIDForDevice(*device) : std::nullopt;
    if (!pairedID || fromID != *pairedID) return;  // only the paired device speaks on this service
    // A response carries the identifier of the request it answers. The metrics request is the one
    // sent here with a peer response expected, so the body is read as a metrics response.
    if (!context.incomingResponseIdentifier.empty()) {
        _handleResponseProtobuf(protobuf, context.incomingResponseIdentifier);
        return;
    }
    std::unique_ptr<VLDProxyRequest> request;
    // An unknown type code yields no maker and a malformed body resets the request; both end in
    // the same warning and leave the streams untouched.
    if (auto make = VLDProxyRequestClassForType(protobuf.type)) {
        request = make();
        if (!request->readFrom(protobuf.data)) request.reset();
    }
    if (!request) {
        AFLog(4, kContext, "Don't know how to make request for {}", protobuf.type);
        return;
    }
    request->_vld_performWithPeerStreamConnection(*this, context);
}

void VLDSharedPeerStreamConnection::serviceAccountIdentifierDidSendWithSuccessError(
    kestros::lks::Service&, const kestros::lks::Account&, const std::string& identifier, bool success,
    const std::optional<Error>& error) {
    if (success) return;
    const Error e = layerError(error);
    AFLog(3, kContext, "Message send with identifier {} failed {}", identifier, e.description());
    // Compared with the latest wake-up only: a late failure of an earlier one, whose stream has
    // since been replaced, must not tear down the present pair.
    if (wakeupMessageIdentifier_ && identifier == *wakeupMessageIdentifier_) {
        _wakeUpMessageFailedWithError(e);
        return;
    }
    // Other identifiers are tried as metrics requests, ending that wait with none; one that is not
    // in the table has no effect.
    _invokeMetricsCompletionWithMetrics(nullptr, identifier);
}

void VLDSharedPeerStreamConnection::_handleWakeUpMessage(const _VLDPBProxyWakeUpRequest& request,
                                                         const kestros::lks::MessageContext&) {
    if (peerSupportsNamedStreams_) {
        // The client end is opening a new stream, so the pair in use here is finished. Delegates
        // are told with code 4 before the new opening begins, because that opening may clear the
        // vended flag tested here.
        if (streamsForConnectionHaveBeenVended_) {
            auto current = currentPeerStreamConnection_.lock();
            const Error e = VLDPeerStreamConnectionError(kVLDPeerStreamConnectionErrorRemoteWokeForNewStream);
            for (const auto& d : liveDelegates()) d->peerStreamConnectionFailedWithError(current.get(), e);
        }
        if (request.hasStreamId()) {
            _getStreamPairFromDeviceForStreamIdentifier(request.streamId());
        } else {
            AFLog(4, kContext, "{} wake-up without a stream id", method("_handleWakeUpMessage:context:"));
        }
    }
    // Comes last, when an opening named in the wake-up has already been started, so a delegate
    // that now asks for a stream pair can join it.
    auto current = currentPeerStreamConnection_.lock();
    for (const auto& d : liveDelegates())
        if (d->respondsToHasIncomingPeer()) d->peerStreamConnectionHasIncomingPeer(current.get());
}

void VLDSharedPeerStreamConnection::_handleReestablishMessage(const _VLDPBProxyReestablishRequest& request,
                                                              const kestros::lks::MessageContext&) {
    const std::optional<std::string> remote =
        request.hasLastKnownStreamId() ? std::optional<std::string>(request.lastKnownStreamId()) : std::nullopt;
    AFLog(6, kContext, "{} Current Stream Identifier {} Remote Stream Identifier {}",
          method("_handleReestablishMessage:context:"), describe(streamPairIdentifier_), describe(remote));
    // Acts only on a pair still in reserve under the very name the restarted end reports, as the
    // other half of that stream is gone. With a different name the pair is kept, and a vended pair
    // is left to its user.
    if (inputStream_ && remote && streamPairIdentifier_ == remote) {
        _close();
        _getStreamPairFromDevice();
    }
}

// ---- metrics

void VLDSharedPeerStreamConnection::getRemoteMetrics(MetricsCompletion completion) {
    if (!completion) return;
    auto self = shared_from_this();
    queue_->async([self, completion = std::move(completion)]() mutable {
        AFLog(6, kContext, "{}", method("getRemoteMetrics:"));
        _VLDPBProxyGetMetricsRequest request;
        Dictionary options;
        options.set(kestros::lks::LKSSendMessageOptionTimeoutKey, Value(kMetricsTimeoutSeconds));
        options.set(kestros::lks::LKSSendMessageOptionExpectsPeerResponseKey, Value(true));
        options.set(kestros::lks::LKSSendMessageOptionForceLocalDeliveryKey, Value(true));
        std::string identifier;
        std::optional<Error> error;
        const kestros::lks::Protobuf envelope(
            request.data(), VLDProxyRequestTypeForClass<_VLDPBProxyGetMetricsRequest>(), false);
        const bool sent = self->lksService_->sendProtobuf(envelope, destinations(), kRequestPriority, options,
                                                          &identifier, &error);
        // Answers are matched by identifier, so a send that gave none could never be completed and
        // is treated as failed.
        if (!sent || identifier.empty() || error) {
            AFLog(3, kContext, "{} failed {}", method("getRemoteMetrics:"), layerError(error).description());
            completion(nullptr);
            return;
        }
        // Stored after the send, which is early enough because service callbacks are delivered on
        // this same queue, behind the present block.
        self->metricsResponses_[identifier] = std::move(completion);
        std::weak_ptr<VLDSharedPeerStreamConnection> weak = self;
        // The other end stays silent when it has no delegate able to answer, so this timer ends
        // the wait after 2 seconds. If the response or a send failure came first, the entry is
        // gone and the timer does nothing.
        self->queue_->after(std::chrono::duration_cast<kestros::time::Duration>(
                                std::chrono::duration<double>(kMetricsTimeoutSeconds)),
                            [weak, identifier] {
                                auto me = weak.lock();
                                if (!me || !me->metricsResponses_.count(identifier)) return;
                                AFLog(6, kContext, "Metrics response timed out");
                                me->_invokeMetricsCompletionWithMetrics(nullptr, identifier);
                            });
    });
}

void VLDSharedPeerStreamConnection::_handleResponseProtobuf(const kestros::lks::Protobuf& protobuf,
                                                            const std::string& identifier) {
    AFLog(6, kContext, "{} <LKSProtobuf type {} {} bytes> {}", method("_handleResponseProtobuf:forIdentifier:"),
          protobuf.type, protobuf.data.size(), identifier);
    _VLDPBProxyGetMetricsResponse response;
    VLDConnectionMetricsPtr metrics;
    if (response.readFrom(protobuf.data)) metrics = _vld_metrics(response);
    _invokeMetricsCompletionWithMetrics(metrics, identifier);
}

void VLDSharedPeerStreamConnection::_invokeMetricsCompletionWithMetrics(VLDConnectionMetricsPtr metrics,
                                                                        const std::string& identifier) {
    auto it = metricsResponses_.find(identifier);
    // Response, send failure and timer all end here. Whichever comes first removes the entry
    // before calling, so the completion runs once.
    if (it == metricsResponses_.end()) return;
    auto completion = std::move(it->second);
    metricsResponses_.erase(it);
    if (completion) completion(std::move(metrics));
}

void VLDSharedPeerStreamConnection::_handleGetMetricsMessage(const _VLDPBProxyGetMetricsRequest&,
                                                             const kestros::lks::MessageContext& context) {
    std::shared_ptr<VLDPeerStreamConnectionDelegate> asked;
    for (const auto& d : liveDelegates())
        if (d->respondsToRequestMetrics()) {
            asked = d;
            break;
        }
    if (!asked) return;  // the asker's time-out answers
    std::weak_ptr<VLDSharedPeerStreamConnection> weak = weak_from_this();
    const std::string responseIdentifier = context.outgoingResponseIdentifier;
    // Shared by all copies of the completion, so a delegate that calls it twice still sends one
    // response.
    auto answered = std::make_shared<std::once_flag>();
    auto current = currentPeerStreamConnection_.lock();
    asked->peerStreamConnectionRequestMetrics(current.get(), [weak, responseIdentifier, answered](VLDConnectionMetricsPtr m) {
        std::call_once(*answered, [&] {
            auto self = weak.lock();
            if (!self) return;
            self->queue_->async([self, responseIdentifier, m] {
                _VLDPBProxyGetMetricsResponse response;
                // Without metrics an empty response is still sent, which spares the asker the
                // 2-second wait.
                if (m) _vld_setMetrics(response, *m);
                Dictionary options;
                if (!responseIdentifier.empty())
                    options.set(kestros::lks::LKSSendMessageOptionPeerResponseIdentifierKey, Value(responseIdentifier));
                std::string identifier;
                std::optional<Error> error;
                const kestros::lks::Protobuf envelope(response.data(), 0, true);
                if (!self->lksService_->sendProtobuf(envelope, destinations(), kResponsePriority, options, &identifier,
                                                     &error))
                    AFLog(3, kContext, "Error sending metrics response {}", layerError(error).description());
            });
        });
    });
}

// ---- link preference and nearness

void VLDSharedPeerStreamConnection::setPreferBTClassic(bool prefers) {
    auto self = shared_from_this();
    queue_->async([self, prefers] { self->_setPreferBTClassic(prefers); });
}

void VLDSharedPeerStreamConnection::_setPreferBTClassic(bool prefers) {
    AFLog(6, kContext, "{} {}", method("setPreferBTClassic:"), prefers ? "YES" : "NO");
    // Repeated calls with the same value do not reach the service. A change to preferred asks for
    // 200 packets per second, and a change back sends 0.
    if (prefers == prefersBTClassic_) return;
    Dictionary preferences;
    preferences.set(kestros::lks::LKSLinkPreferenceOptionPacketsPerSecondKey,
                    Value(int64_t(prefers ? kPacketsPerSecondForClassic : 0)));
    lksService_->setLinkPreferences(preferences);
    prefersBTClassic_ = prefers;
}

void VLDSharedPeerStreamConnection::serviceNearbyDevicesChanged(kestros::lks::Service&,
                                                                const std::vector<Device>& devices) {
    const auto nearby = std::count_if(devices.begin(), devices.end(), [](const Device& d) { return d.isNearby(); });
    AFLog(6, kContext, "{} {}", method("service:nearbyDevicesChanged:"), nearby);
    if (nearby > 0) {
        // A pair is prepared only if none is opening, none is in reserve and no live handle is
        // current; a handle in use gets the next pair prepared through its own close.
        if (!establishingStreams_ && !inputStream_ && !currentPeerStreamConnection_.lock()) {
            AFLog(6, kContext, "Eagerly getting stream pair on appearance of new device");
            _getStreamPairFromDevice();
        }
        if (VLDIsPeltoDevice() && !hasOutandingDeviceSharedDataFetch_) {
            SharedDataUpdater updater;
            {
                auto& factory = Factory::shared();
                std::lock_guard lock(factory.m);
                updater = factory.updater;
            }
            if (updater) {
                // One fetch at a time: nearness reports that arrive before the updater calls back
                // start no second one. The flag is cleared on queue_, wherever the updater makes
                // its call.
                hasOutandingDeviceSharedDataFetch_ = true;
                std::weak_ptr<VLDSharedPeerStreamConnection> weak = weak_from_this();
                updater([weak] {
                    if (auto self = weak.lock())
                        self->queue_->async([self] { self->hasOutandingDeviceSharedDataFetch_ = false; });
                });
            }
        }
    } else if (inputStream_) {
        // Only a pair in reserve is dropped. Once a pair is vended, inputStream_ is empty and this
        // branch is not taken.
        AFLog(6, kContext, "Nearby device disappeared, closing cached streams");
        _close();
    }
}

// ---- the handle

std::shared_ptr<VLDPeerStreamConnection> VLDPeerStreamConnection::initWithServiceIdentifier(
    const std::string& identifier, std::weak_ptr<VLDPeerStreamConnectionDelegate> delegate, bool listener) {
    auto handle = std::shared_ptr<VLDPeerStreamConnection>(new VLDPeerStreamConnection());
    // Empty when the identifier is empty; getStreamPair then answers with the no-device error,
    // getRemoteMetrics with none and hasNearbyPeer with false.
    handle->sharedConnection_ = VLDSharedPeerStreamConnection::sharedPeerStreamConnectionWithServiceIdentifier(
        identifier, listener);
    handle->delegate_ = delegate;
    if (handle->sharedConnection_ && delegate.lock()) handle->sharedConnection_->addDelgate(delegate);
    return handle;
}

std::shared_ptr<VLDPeerStreamConnection> VLDPeerStreamConnection::initWithSharedConnection(
    std::shared_ptr<VLDSharedPeerStreamConnection> shared, std::weak_ptr<VLDPeerStreamConnectionDelegate> delegate) {
    auto handle = std::shared_ptr<VLDPeerStreamConnection>(new VLDPeerStreamConnection());
    handle->sharedConnection_ = std::move(shared);
    handle->delegate_ = delegate;
    if (handle->sharedConnection_ && delegate.lock()) handle->sharedConnection_->addDelgate(delegate);
    return handle;
}

void VLDPeerStreamConnection::getStreamPair(StreamPairCompletion completion) {
    if (!sharedConnection_) {
        if (completion) completion(nullptr, nullptr, VLDPeerStreamConnectionError(kVLDPeerStreamConnectionErrorNoDevice));
        return;
    }
    std::weak_ptr<VLDPeerStreamConnection> weak = weak_from_this();
    sharedConnection_->getStreamPairForConnection(
        shared_from_this(), [weak, completion = std::move(completion)](LKSDeviceConnectionPtr deviceConnection,
                                                                       auto input, auto output, auto error) {
            // The handle keeps the device connection so that close() can shut it, and takes it
            // before the requester's completion runs.
            if (auto self = weak.lock()) self->vendedDeviceConnection_ = deviceConnection;
            if (completion) {
                completion(std::move(input), std::move(output), std::move(error));
            } else if (deviceConnection) {
                deviceConnection->close();
            }
        });
}

void VLDPeerStreamConnection::getRemoteMetrics(std::function<void(VLDConnectionMetricsPtr)> completion) {
    if (!sharedConnection_) {
        if (completion) completion(nullptr);
        return;
    }
    sharedConnection_->getRemoteMetrics(std::move(completion));
}

bool VLDPeerStreamConnection::hasNearbyPeer() { return sharedConnection_ && sharedConnection_->hasNearbyPeer(); }

void VLDPeerStreamConnection::close() {
    if (!sharedConnection_) return;
    auto self = shared_from_this();
    // Queued ahead of closeForConnection's block on the same serial queue, so the old device
    // connection is closed before the next pair is prepared.
    sharedConnection_->queue()->async([self] {
        if (self->vendedDeviceConnection_) self->vendedDeviceConnection_->close();
        self->vendedDeviceConnection_.reset();
    });
    sharedConnection_->closeForConnection(self);
}

void VLDSetProxyStreamPrefersBluetoothClassic(bool prefers) {
    // Creates the shared connection if this is its first use, and with it fixes the role:
    // listening unless VLDIsPeltoDevice() is true. That has to agree with what the handles of this
    // service pass.
    auto shared = VLDSharedPeerStreamConnection::sharedPeerStreamConnectionWithServiceIdentifier(
        kVLDProxyServiceIdentifier, !VLDIsPeltoDevice());
    if (shared) shared->setPreferBTClassic(prefers);
}
