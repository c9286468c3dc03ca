// The Seamlo peer link in both roles and its framed data channel: each message is a 16-bit
// little-endian length and the bytes, cut into chunks of the link's usable size.
#include <algorithm>

#include <fmt/format.h>

#include "kestros/dispatch/Queue.h"
#include "kestros/metrics/Metrics.h"
#include "nearbeld/DaemonBluetooth.h"
#include "nearbeld/NBLLog.h"
#include "nearbeld/NBLMessageKeys.h"
#include "nearbeld/NBLMetrics.h"
#include "nearbeld/NBLSeamlo.h"
#include "nearbeld/QPCConnection.h"

namespace nearbeld {

namespace bt = kestros::bt;
using kestros::UUID;
using Bytes = std::vector<uint8_t>;

namespace {

// Client requests name the peer under this key, while the events sent back name it under
// kPuckUUID. The two keys can't be swapped.
constexpr const char* kPeerArgument = "kSeamloArgumentPeerUUID";
constexpr const char* kPuckUUID = "kPuckUUID";
constexpr const char* kSeamloData = "kSeamloData";
constexpr const char* kDidConnect = "kSeamloDidConnectToPeer";
constexpr const char* kDidDisconnect = "kSeamloDidDisconnectFromPeer";
constexpr const char* kDidReceive = "kSeamloDidReceiveData";
// Event type of a send result, good or bad. Success carries the peer and the data; a failure adds
// kError.
constexpr const char* kSendData = "kSeamloRequestSendData";
// The largest length the 16-bit frame header can hold. One byte more, 65536, would be written as
// 00 00 and read by the peer as an empty message.
constexpr size_t kMaxMessage = 65535;

void trace(uint32_t code) { kestros::metrics::tracePoint(code, 0, 0, 0, 0); }

// Parsed once, on first use. The result is dereferenced unchecked, so the constant must stay a
// well-formed UUID string.
const UUID& serviceUUID() {
    static const UUID u = *UUID::parse(kSeamloServiceUUID);
    return u;
}
const UUID& characteristicUUID() {
    static const UUID u = *UUID::parse(kSeamloCharacteristicUUID);
    return u;
}

std::string describe(const std::optional<kestros::Error>& e) { return e ? e->description() : "(null)"; }
// Takes null so that callers can log a failed lookup without a check of their own.
std::string describe(const SeamloPeer* p) {
    if (!p) return "(null)";
    return fmt::format("<SeamloPeer didConnectSent={} centralConnected={} peripheral={} central={}>", p->didConnectSent,
                       p->centralConnected, p->peripheral ? p->peripheral->identifier().string() : "(null)",
                       p->central ? p->central->identifier().string() : "(null)");
}

Object event(const char* type, const std::string& peer) {
    return Object::dictionary({{kEventType, Object::text(type)}, {kPuckUUID, Object::text(peer)}});
}
// Uses the same event type as the success case; the client tells a failed connect or disconnect
// from a good one by the error field.
Object errorEvent(const char* type, const std::string& error, const std::string& peer) {
    return Object::dictionary(
        {{kEventType, Object::text(type)}, {kError, Object::text(error)}, {kPuckUUID, Object::text(peer)}});
}

// The peer exactly as the client wrote it, or empty text when the argument is missing. Request
// handlers echo this text in their replies, while events raised from Bluetooth callbacks carry the
// identifier's own string form.
std::string peerText(const Object& request) {
    auto t = request.textFor(kPeerArgument);
    return t ? *t : std::string();
}

}  // namespace

// The peripheral object is shared and can outlive this record. Clearing the delegate stops service
// and value callbacks for a peer that is no longer tracked, so dropping the last reference to a
// record also detaches it.
SeamloPeer::~SeamloPeer() {
    if (peripheral) peripheral->setDelegate({});
}

// Builds the object without a client connection: the sink stands in for it and the given owner
// replaces the shared one. The peripheral manager takes the object as its delegate through a
// shared pointer, so it can't be made in the constructor. It is created last so that owner_ and
// sink_ are in place before a state callback can arrive.
std::shared_ptr<NBLSeamlo> NBLSeamlo::initOnOwner(std::shared_ptr<DaemonBluetooth> owner,
                                                  std::shared_ptr<bt::Station> station,
                                                  std::function<void(const Object&)> sink) {
    auto self = std::make_shared<NBLSeamlo>(nullptr, std::string("wristclient"));
    self->owner_ = std::move(owner);
    self->sink_ = std::move(sink);
    bt::PeripheralManager::Options options;
    options.tellInitialState = true;
    options.station = std::move(station);
    self->peripheralManager_ = bt::PeripheralManager::create(self, kestros::dispatch::Queue::main(), options);
    return self;
}

// Central-role work in this file goes through this accessor instead of DaemonBluetooth::shared(),
// otherwise an object made by initOnOwner would act on the wrong device's owner.
std::shared_ptr<DaemonBluetooth> NBLSeamlo::owner() const { return owner_ ? owner_ : DaemonBluetooth::shared(); }

// Reports a failed connect twice: the client gets the full error text, the metric gets metricText.
// Callers may pass a short fixed reason for the metric, such as "Seamlo Service not found", while
// the client's text also names the peer.
void NBLSeamlo::failConnection(const UUID& identifier, const std::string& error, const std::string& metricText) {
    post(errorEvent(kDidConnect, error, identifier.string()));
    submitLeConnectionResultMetric(processName_, identifier.string(), metricText, 12);
}

// ---- Requests ----

void NBLSeamlo::msgConnectToPeer(const Object& request) {
    // The raw text is kept beside the parsed identifier: replies echo the text, lookups in peers_
    // use the identifier. Text that doesn't parse is answered with a connect error before any
    // state is touched.
    std::string text = peerText(request);
    auto identifier = UUID::parse(text);
    trace(0x2B0A0020);
    if (!identifier) {
        std::string e = fmt::format("Peer uuid: {} is invalid and unconnectable", text);
        NBLLog(kNBLLogError, "{}", e);
        post(errorEvent(kDidConnect, e, text));
        submitLeConnectionResultMetric(processName_, text, e, 10);
        return;
    }
    // A record can already exist without a request from this client, because a remote central that
    // subscribes also gets one under the same identifier.
    auto it = peers_.find(*identifier);
    SeamloPeer* found = it == peers_.end() ? nullptr : it->second.get();
    NBLLog(kNBLLogDetail, "Connect to peer: {}, SeamloPeer: {}", identifier->string(), describe(found));
    // The client was already told that this peer is connected, perhaps through the peripheral
    // role. The event is repeated and no second link is opened, so asking twice does no harm.
    if (found && found->didConnectSent) {
        NBLLog(kNBLLogDetail, "Already sent didConnectToPeer, sending it again");
        post(event(kDidConnect, text));
        return;
    }
    auto retrieved = owner()->retrievePeripheralsWithIdentifiers({*identifier});
    NBLLog(kNBLLogDetail, "Retrieved identifiers: {}, count: {}", identifier->string(), retrieved.size());
    if (retrieved.empty()) {
        std::string e = fmt::format("Peer uuid: {} is invalid and unconnectable", identifier->string());
        NBLLog(kNBLLogError, "{}", e);
        post(errorEvent(kDidConnect, e, text));
        submitLeConnectionResultMetric(processName_, text, e, 10);
        return;
    }
    // An existing record is reused so that its central and the messages held for it survive when
    // this side opens a link of its own.
    auto peer = found ? it->second : std::make_shared<SeamloPeer>();
    peer->peripheral = retrieved.front();
    peer->didConnectSent = false;
    peers_[*identifier] = peer;
    // Service, characteristic and value callbacks reach this object through the delegate, so it is
    // set before the connect starts. From here the chain is peripheralDidConnect, service
    // discovery, characteristic discovery, and peripheralDidUpdateNotificationState, which finally
    // tells the client.
    peer->peripheral->setDelegate(std::static_pointer_cast<bt::RemotePeripheralDelegate>(shared_from_this()));
    NBLLog(kNBLLogDetail, "Connect to Peripheral: {}", identifier->string());
    if (!owner()->connectPeripheral(peer->peripheral)) {
        // Nothing would ever answer; tell the client rather than leave it waiting.
        std::string e = fmt::format("Central is not powered on - can't connect to peer: {}", identifier->string());
        NBLLog(kNBLLogError, "{}", e);
        // The record goes before the error is posted, so a later connect request starts afresh
        // instead of finding a half-made peer.
        peers_.erase(*identifier);
        post(errorEvent(kDidConnect, e, text));
        submitLeConnectionResultMetric(processName_, text, e, 12);
    }
}

// Ends a link in whichever role it exists. The central role is tried first: a record with a
// peripheral is handled there even if it also has a central.
void NBLSeamlo::msgDisconnectFromPeer(const Object& request) {
    std::string text = peerText(request);
    auto identifier = UUID::parse(text);
    NBLLog(kNBLLogDetail, "Disconnect from Peer {}", identifier ? identifier->string() : text);
    trace(0x2B0A0030);
    auto it = identifier ? peers_.find(*identifier) : peers_.end();
    if (it == peers_.end()) {
        std::string e = fmt::format("Disconnect from invalid peer: {}", text);
        NBLLog(kNBLLogError, "{}", e);
        post(errorEvent(kDidDisconnect, e, text));
        return;
    }
    auto peer = it->second;
    // Set even if the client was never told of a connect. peripheralDidDisconnect picks its event
    // by this flag, so cancelling an attempt is reported as a disconnect and not as a failed
    // connect.
    peer->didConnectSent = true;
    if (peer->peripheral) {
        NBLLog(kNBLLogDetail, "CENTRAL: disconnect Peripheral: {}", peer->peripheral->identifier().string());
        // Read before the disconnect call, since that call may change the state.
        bool connected = peer->peripheral->state() == bt::PeripheralState::Connected;
        if (peer->seamloCharacteristic) {
            NBLLog(kNBLLogDetail, "Unsubscribe before disconnecting");
            // The state callback this may cause finds didConnectSent set and takes no action; with
            // the flag unset it would be treated as a failure to enable notifications.
            peer->peripheral->setNotifyValue(false, peer->seamloCharacteristic);
        }
        owner()->disconnectPeripheral(peer->peripheral, false);
        // For a link that was up, peripheralDidDisconnect posts the event and removes the record.
        // Posting here as well would tell the client twice. For one that wasn't up, both are done
        // below at once.
        if (connected) return;
        NBLLog(kNBLLogDetail, "CENTRAL: peripheral is not connected so send back didDisconnect");
        peers_.erase(peer->peripheral->identifier());
        post(event(kDidDisconnect, text));
    } else if (peer->central) {
        NBLLog(kNBLLogDetail, "PERIPHERAL: Peripheral disconnect Central: {}", peer->central->identifier().string());
        // The owner disconnects peripherals, not centrals, so the remote device is looked up as a
        // peripheral under the central's identifier and cancelled with the force argument set.
        auto retrieved = owner()->retrievePeripheralsWithIdentifiers({peer->central->identifier()});
        NBLLog(kNBLLogDetail, "Retrieved identifiers: {}, count: {}", peer->central->identifier().string(), retrieved.size());
        if (retrieved.empty()) return;
        NBLLog(kNBLLogDetail, "PERIPHERAL: disconnect Central: {}", retrieved.front()->identifier().string());
        owner()->disconnectPeripheral(retrieved.front(), true);
        // Removed before the event is posted. If the central's unsubscription is reported later,
        // peripheralManagerCentralDidUnsubscribe finds no record and returns, so the client hears
        // of one disconnect.
        peers_.erase(peer->central->identifier());
        post(event(kDidDisconnect, text));
    } else {
        NBLLog(kNBLLogError, "No Central/Peripheral available: Can't disconnect peer: {} so send back didDisconnect", text);
        post(event(kDidDisconnect, text));
    }
}

void NBLSeamlo::dropPeerLinks() {
    // The records are moved to a local map first. Callbacks set off by the disconnects below then
    // find peers_ empty and post nothing, and they can't disturb this loop.
    auto peers = std::move(peers_);
    peers_.clear();
    for (auto& [id, peer] : peers) {
        std::shared_ptr<bt::RemotePeripheral> target = peer->peripheral;
        if (target) {
            NBLLog(kNBLLogDetail, "CENTRAL: disconnect Peripheral: {}", id.string());
            // Detached before the disconnect, so late discovery or value callbacks for this
            // peripheral don't come back here.
            target->setDelegate({});
        }
        // A link the peer's central opened ends only by a forced cancel of the peripheral under
        // the central's identifier; without it the peer would learn at its next failed write.
        bool force = false;
        if (peer->central) {
            // A peer linked in both roles already has its peripheral at hand, so no lookup is
            // needed and one forced disconnect covers both. A peer known just as a central has to
            // be looked up.
            if (!target) {
                auto retrieved = owner()->retrievePeripheralsWithIdentifiers({peer->central->identifier()});
                if (!retrieved.empty()) target = retrieved.front();
            }
            if (target) NBLLog(kNBLLogDetail, "PERIPHERAL: disconnect Central: {}", id.string());
            force = true;
        }
        if (target) owner()->disconnectPeripheral(target, force);
    }
}

// ---- Central role: link ----

void NBLSeamlo::peripheralDidConnect(bt::RemotePeripheral& peripheral) {
    // The link being up isn't yet a connect for the client; that is reported once notifications
    // are on.
    NBLLog(kNBLLogDetail, "Did connect to peripheral: {}", peripheral.identifier().string());
    trace(0x2B0A0028);
    auto it = peers_.find(peripheral.identifier());
    // Tells peripheralManagerCentralDidSubscribe that this side has a link of its own in progress,
    // so that the two roles don't both announce the same peer.
    if (it != peers_.end()) it->second->centralConnected = true;
    peripheral.discoverServices({serviceUUID()});
}

// The identifier is copied first because erasing the record may release a reference to the
// peripheral. The record is gone by the time the client hears of the failure, so it can ask again
// at once.
void NBLSeamlo::peripheralDidFailToConnect(bt::RemotePeripheral& peripheral, const kestros::Error& error) {
    UUID identifier = peripheral.identifier();
    peers_.erase(identifier);
    trace(0x2B0A0024);
    std::string e = fmt::format("Central did fail to connect to Peripheral: {} with error: {}", identifier.string(),
                                error.description());
    NBLLog(kNBLLogError, "{}", e);
    failConnection(identifier, e, e);
}

// One callback serves two outcomes. If didConnectSent is set, by a reported connect or by the
// client's own disconnect request, the client gets a disconnect; otherwise the attempt is reported
// as a failed connect, with a metric.
void NBLSeamlo::peripheralDidDisconnect(bt::RemotePeripheral& peripheral, const std::optional<kestros::Error>& error) {
    UUID identifier = peripheral.identifier();
    NBLLog(kNBLLogDetail, "Peripheral Did Disconnect: {} with error: {}", identifier.string(), describe(error));
    trace(0x2B0A0034);
    auto it = peers_.find(identifier);
    // No record means another path has already dealt with this peer, such as a failed discovery or
    // dropPeerLinks, and a second event must not follow.
    if (it == peers_.end()) return;
    auto peer = it->second;
    if (peer->didConnectSent) {
        NBLLog(kNBLLogNotable, "Send Central didDisconnectFromPeer for Peer: {}", describe(peer.get()));
        post(event(kDidDisconnect, identifier.string()));
    } else {
        std::string e = fmt::format("Peripheral ({}) failed to connect with error: {}", identifier.string(), describe(error));
        NBLLog(kNBLLogError, "{}", e);
        failConnection(identifier, e, e);
    }
    peers_.erase(identifier);
}

// Second step of the central's chain. An error and a missing Seamlo service end the same way: the
// link is dropped, the record removed and the connect reported as failed.
void NBLSeamlo::peripheralDidDiscoverServices(bt::RemotePeripheral& peripheral, const std::optional<kestros::Error>& error) {
    auto services = peripheral.services();
    std::string list;
    for (const auto& s : services) list += (list.empty() ? "" : ", ") + s->uuid().string();
    NBLLog(kNBLLogDetail, "Did Discover Services ({}) with Error: {}", list, describe(error));
    std::string reason;
    if (error) {
        reason = error->description();
    } else {
        trace(0x2B0A0038);
        for (const auto& s : services)
            if (s->uuid() == serviceUUID()) {
                // No characteristic filter is given here; the Seamlo one is picked out by UUID
                // when the answer arrives.
                peripheral.discoverCharacteristics({}, s);
                return;
            }
        reason = "No services found";
    }
    // Copied before the record is erased, as the messages below still need it.
    UUID identifier = peripheral.identifier();
    NBLLog(kNBLLogError, "Error discovering services: {} - FORCING DISCONNECT", reason);
    // The link goes even when its record went first (an unsubscription removes it).
    owner()->disconnectPeripheral(peripheral.shared_from_this(), false);
    // Erased here so that the peripheralDidDisconnect that may follow finds no record and doesn't
    // report the same failure again.
    peers_.erase(identifier);
    std::string e = fmt::format("Failed to connect to peer: {} with error: {}", identifier.string(), reason);
    NBLLog(kNBLLogError, "{}", e);
    failConnection(identifier, e, "Seamlo Service not found");
}

void NBLSeamlo::peripheralDidDiscoverCharacteristics(bt::RemotePeripheral& peripheral,
                                                     const std::shared_ptr<bt::RemoteService>& service,
                                                     const std::optional<kestros::Error>& error) {
    // A null service is treated as one without characteristics and ends in the "No characteristic
    // found" failure below.
    auto characteristics = service ? service->characteristics() : std::vector<std::shared_ptr<bt::RemoteCharacteristic>>{};
    std::string list;
    for (const auto& c : characteristics) list += (list.empty() ? "" : ", ") + c->uuid().string();
    NBLLog(kNBLLogDetail, "Did Discover characteristics ({}) with Error: {}", list, describe(error));
    trace(0x2B0A003C);
    UUID identifier = peripheral.identifier();
    auto it = peers_.find(identifier);
    std::string reason;
    if (error) {
        reason = error->description();
    } else {
        for (const auto& c : characteristics)
            if (c->uuid() == characteristicUUID()) {
                // Kept for later: writes go to this characteristic, msgSendData refuses to send
                // without it, and notifications are turned off on it before a disconnect.
                if (it != peers_.end()) it->second->seamloCharacteristic = c;
                // The connect isn't reported here. The client hears of it when
                // peripheralDidUpdateNotificationState confirms that notifications are on, since
                // data from the peer arrives that way.
                peripheral.setNotifyValue(true, c);
                return;
            }
        reason = "No characteristic found";
    }
    NBLLog(kNBLLogError, "Error discovering characteristics: {} - FORCING DISCONNECT", reason);
    owner()->disconnectPeripheral(peripheral.shared_from_this(), false);
    peers_.erase(identifier);
    std::string e = fmt::format("Failed to connect to peer: {} with error: {}", identifier.string(), reason);
    NBLLog(kNBLLogError, "{}", e);
    failConnection(identifier, e, "Seamlo Characteristic not found");
}

void NBLSeamlo::peripheralDidUpdateNotificationState(bt::RemotePeripheral& peripheral,
                                                     const std::shared_ptr<bt::RemoteCharacteristic>& characteristic,
                                                     const std::optional<kestros::Error>& error) {
    // Last step of the central's chain. It runs both when notifications come on and when they go
    // off, so the flag alone doesn't say whether something failed; didConnectSent is needed too.
    bool notifying = characteristic && characteristic->isNotifying();
    NBLLog(kNBLLogDetail, "Central Did Update Notification State ({}) for Characteristic: {} with error: {}", int(notifying),
           characteristic ? characteristic->uuid().string() : "(null)", describe(error));
    trace(0x2B0A0040);
    if (!characteristic || characteristic->uuid() != characteristicUUID()) {
        NBLLog(kNBLLogError,
               "Received didUpdateNotificationStateForCharacteristic for wrong characteristic UUID: {}, wait for correct one",
               characteristic ? characteristic->uuid().string() : "(null)");
        return;
    }
    UUID identifier = peripheral.identifier();
    auto it = peers_.find(identifier);
    // Holds the peripheral alive while the record is erased below, in case the record had the last
    // other reference.
    auto handle = peripheral.shared_from_this();
    if (error) {
        NBLLog(kNBLLogError, "Error Enabling/Disabling notifications: {}", error->description());
        std::string e = fmt::format("Failed to connect to peer: {} with error: {} - FORCING DISCONNECT", identifier.string(),
                                    error->description());
        NBLLog(kNBLLogError, "{}", e);
        owner()->disconnectPeripheral(handle, false);
        // Detached at once, so nothing more from this peripheral is handled while the link is
        // going down.
        peripheral.setDelegate({});
        peers_.erase(identifier);
        failConnection(identifier, e, "Error enabling notification");
        return;
    }
    // Two ordinary cases end here: the peer was already announced by the other role, or this is
    // the answer to the unsubscribe that precedes a disconnect. Neither calls for an event.
    if (it == peers_.end() || it->second->didConnectSent) {
        NBLLog(kNBLLogNotable, "Central - already sent didConnectToPeer for Peer: {}",
               describe(it == peers_.end() ? nullptr : it->second.get()));
    } else if (notifying) {
        auto peer = it->second;
        NBLLog(kNBLLogNotable, "Send Central didConnectToPeer for Peer: {}", describe(peer.get()));
        // Set before the events go out: from now on reassemble posts messages directly instead of
        // holding them. The connect event comes first and the held messages after it, so the
        // client never gets data from a peer it hasn't heard of.
        peer->didConnectSent = true;
        post(event(kDidConnect, identifier.string()));
        deliverPending(*peer, identifier.string());
    } else {
        // Notifications are off although no connect was reported and no error given. The peer
        // couldn't send anything to this side, so the link is given up and the request answered
        // with an error.
        std::string e = fmt::format("Central - Failed to enable notification to peer: {} - FORCING DISCONNECT",
                                    identifier.string());
        NBLLog(kNBLLogError, "{}", e);
        owner()->disconnectPeripheral(handle, false);
        peripheral.setDelegate({});
        peers_.erase(identifier);
        post(errorEvent(kDidConnect, e, identifier.string()));
    }
    trace(0x2B0A0044);
}

// ---- Peripheral role: subscription ----

void NBLSeamlo::peripheralManagerCentralDidSubscribe(bt::PeripheralManager&, const std::shared_ptr<bt::RemoteCentral>& central,
                                                     const std::shared_ptr<bt::MutableCharacteristic>& characteristic) {
    // Entry of the peripheral role: a remote central counts as connected when it subscribes to the
    // Seamlo characteristic, not when its link comes up.
    if (!characteristic || characteristic->uuid() != characteristicUUID()) {
        NBLLog(kNBLLogError, "Peripheral received didSubscribeToCharacteristic for wrong characteristic UUID: {}",
               characteristic ? characteristic->uuid().string() : "(null)");
        return;
    }
    trace(0x2B0A002C);
    UUID identifier = central->identifier();
    // Indexing creates an empty entry for an unknown peer, which lets the log show "(null)" for a
    // new one. It must be filled before this method returns, because the other methods dereference
    // records in peers_ without a null check.
    auto& slot = peers_[identifier];
    NBLLog(kNBLLogDetail, "Peripheral Did Subscribe To Characteristic: {} for Peer: {}", characteristic->uuid().string(),
           describe(slot.get()));
    if (!slot) slot = std::make_shared<SeamloPeer>();
    auto peer = slot;
    // Stored even when the method returns early below, as msgSendData falls back to the central
    // when there is no connected peripheral.
    peer->central = central;
    if (peer->didConnectSent) {
        NBLLog(kNBLLogNotable, "Peripheral - already sent didConnectToPeer for Peer: {}", describe(peer.get()));
        return;
    }
    // Both devices are linking to each other and this side's own link is up but not finished. The
    // central role will announce the peer when its notifications come on; doing it here too would
    // give the client two connects for one peer.
    if (peer->centralConnected) {
        NBLLog(kNBLLogNotable, "Peripheral - Wait for Central to send didConnect");
        return;
    }
    NBLLog(kNBLLogNotable, "Send Peripheral didConnectToPeer for Peer: {}", describe(peer.get()));
    peer->didConnectSent = true;
    post(event(kDidConnect, identifier.string()));
    deliverPending(*peer, identifier.string());
}

void NBLSeamlo::peripheralManagerCentralDidUnsubscribe(bt::PeripheralManager&, const std::shared_ptr<bt::RemoteCentral>& central,
                                                       const std::shared_ptr<bt::MutableCharacteristic>& characteristic) {
    if (!characteristic || characteristic->uuid() != characteristicUUID()) {
        NBLLog(kNBLLogError, "Peripheral received didUnsubscribeFromCharacteristic for wrong characteristic UUID: {}",
               characteristic ? characteristic->uuid().string() : "(null)");
        return;
    }
    // A remote central that unsubscribes is taken as gone. What the client is told depends on
    // whether it had heard of a connect: a disconnect if so, a failed connect if not.
    UUID identifier = central->identifier();
    auto it = peers_.find(identifier);
    if (it == peers_.end()) return;
    auto peer = it->second;
    NBLLog(kNBLLogDetail, "Peripheral Did unsubscribe To Characteristic: {} for Peer: {}", characteristic->uuid().string(),
           describe(peer.get()));
    if (peer->didConnectSent) {
        NBLLog(kNBLLogNotable, "Send Peripheral didDisconnectFromPeer for Peer: {}", describe(peer.get()));
        // With links in both roles, this side's own link is ended as well. The record is erased
        // below, so the disconnect callback of that link finds nothing and posts no second event.
        if (peer->peripheral && peer->seamloCharacteristic) {
            NBLLog(kNBLLogDetail, "Unsubscribe before disconnecting");
            peer->peripheral->setNotifyValue(false, peer->seamloCharacteristic);
            owner()->disconnectPeripheral(peer->peripheral, false);
        }
        post(event(kDidDisconnect, identifier.string()));
    } else {
        std::string e = fmt::format("Central Did Fail to connect with error - Device got disconnected for Peer: {}",
                                    identifier.string());
        NBLLog(kNBLLogError, "{}", e);
        post(errorEvent(kDidConnect, e, identifier.string()));
        submitLeConnectionResultMetric(processName_, identifier.string(), e, 11);
    }
    peers_.erase(identifier);
}

// Called right after a connect is reported, in either role, and again by reassemble before it
// posts a new message, so held messages always go ahead of newer ones.
void NBLSeamlo::deliverPending(SeamloPeer& peer, const std::string& text) {
    // Each held message goes out whole, in the order it arrived; a message still being received
    // is not among them, so it need not hold them back.
    while (!peer.heldMessages.empty()) {
        // Taken off the queue before it is posted, so it can't be delivered twice.
        Bytes message = std::move(peer.heldMessages.front());
        peer.heldMessages.pop_front();
        NBLLog(kNBLLogNotable, "**** Send pending data ({}) received from peer", message.size());
        post(Object::dictionary({{kEventType, Object::text(kDidReceive)},
                                 {kSeamloData, Object::bytes(std::move(message))},
                                 {kPuckUUID, Object::text(text)}}));
    }
}

// ---- Sending ----

void NBLSeamlo::refuseSend(const Object& request, const std::string& error) {
    // A refusal goes back as the same event type as a successful send, with the error and the
    // client's own data, so the client can match it to its request. The peer's sending state is
    // left alone.
    const Object* data = request.get(kSeamloData);
    post(Object::dictionary({{kEventType, Object::text(kSendData)},
                             {kError, Object::text(error)},
                             {kPuckUUID, Object::text(peerText(request))},
                             {kSeamloData, Object::bytes(data ? data->bytesValue() : Bytes{})}}));
}

void NBLSeamlo::msgSendData(const Object& request) {
    // Sends one message to a peer. It checks the length, adds the header, then writes as central
    // if this side's link is up, or notifies as peripheral if the remote central is known. The
    // result comes later as a kSendData event, when the last chunk has gone.
    const Object* dataObject = request.get(kSeamloData);
    const Bytes empty;
    // Data that is missing or of another kind becomes empty here and is refused by the length
    // check below.
    const Bytes& data = dataObject && dataObject->kind() == Object::Kind::Bytes ? dataObject->bytesValue() : empty;
    std::string text = peerText(request);
    auto identifier = UUID::parse(text);
    trace(0x2B0A0048);
    if (data.size() > kMaxMessage)
        return refuseSend(request, fmt::format("Data length is too long: {} (max: {})", data.size(), kMaxMessage));
    if (data.empty()) return refuseSend(request, fmt::format("Invalid Data length: {}", data.size()));
    auto it = identifier ? peers_.find(*identifier) : peers_.end();
    std::shared_ptr<SeamloPeer> peer = it == peers_.end() ? nullptr : it->second;
    // The length goes low byte first. For 300 bytes, 0x012C, the header is 2C 01 and the framed
    // message is 302 bytes long.
    Bytes framed{uint8_t(data.size() & 0xFF), uint8_t(data.size() >> 8)};
    framed.insert(framed.end(), data.begin(), data.end());
    // A connected peripheral is preferred. When both roles exist but this side's link is down, the
    // message goes through the central instead.
    if (peer && peer->peripheral && peer->peripheral->state() == bt::PeripheralState::Connected) {
        NBLLog(kNBLLogDetail, "Send to peripheral: {}, length: {}", text, data.size());
        if (!peer->seamloCharacteristic) {
            NBLLog(kNBLLogDetail, "Peer does not have a seamlo characteristic");
            return refuseSend(request, "Peer does not have a seamlo characteristic");
        }
        size_t mtu = peer->peripheral->attMTU();
        // Checked before the subtraction: the size is unsigned, and anything below 3 would wrap
        // round to a huge chunk size.
        if (mtu < 3) {
            std::string e = fmt::format("Central side - Invalid MTU Length: {}", mtu);
            NBLLog(kNBLLogError, "{}", e);
            return refuseSend(request, e);
        }
        // An ATT write spends 3 bytes on its opcode and attribute handle. With an MTU of 23 each
        // chunk holds 20 bytes, so a framed message of 302 bytes takes 16 writes, the last of 2
        // bytes.
        peer->dataSendSize = uint32_t(mtu - 3);
        // An MTU of exactly 3 leaves no room for data, and chunks of zero bytes would never empty
        // the buffer.
        if (peer->dataSendSize == 0) return refuseSend(request, fmt::format("Invalid Sent Packet Size: {}", 0));
        // One message at a time for each peer; a second one isn't queued but handed back to the
        // client, which can try again after the current one's result.
        if (!peer->dataToSend.empty()) {
            NBLLog(kNBLLogDetail, "Sending in progress, wait for didSend callback to send next chunk of data");
            return refuseSend(request, "Sending in progress, wait for didSend callback to send next chunk of data");
        }
        // The bytes without the header, kept to be returned in the final event, because dataToSend
        // is consumed chunk by chunk.
        peer->sendDataPayload = data;
        peer->dataToSend = std::move(framed);
        NBLLog(kNBLLogDetail, "CENTRAL: Data to Send with MTU Size: {} for total data size: {} ", peer->dataSendSize,
               peer->dataToSend.size());
        sendWriteRequest(*peer);
    } else if (peer && peer->central) {
        NBLLog(kNBLLogDetail, "Send to central: {}, length: {}", text, data.size());
        // Used as it is, with nothing taken off, because this value is already the payload a
        // notification can carry.
        peer->dataSendSize = uint32_t(peer->central->maximumUpdateValueLength());
        if (peer->dataSendSize == 0) return refuseSend(request, fmt::format("Peripheral side - Invalid MTU Length: {}", 0));
        if (!peer->dataToSend.empty()) {
            NBLLog(kNBLLogDetail, "Sending in progress, wait for didSend callback to send next chunk of data");
            return refuseSend(request, "Sending in progress, wait for didSend callback to send next chunk of data");
        }
        peer->sendDataPayload = data;
        peer->dataToSend = std::move(framed);
        NBLLog(kNBLLogDetail, "PERIPHERAL: Data to Send with MTU Size: {} for total data size: {} ", peer->dataSendSize,
               peer->dataToSend.size());
        sendNotification(*peer);
    } else if (peer && peer->peripheral) {
        std::string e = fmt::format("Peer: {} is not connected: {}", text, int(peer->peripheral->state()));
        NBLLog(kNBLLogDetail, "{}", e);
        refuseSend(request, e);
    } else {
        std::string e = fmt::format("Unknown Peer UUID: {}", text);
        // Unlike the refusals above, an unknown peer is also recorded as a metric.
        refuseSend(request, e);
        submitLeSendDataResultMetric(processName_, text, int32_t(data.size()), e, 13);
    }
}

void NBLSeamlo::sendWriteRequest(SeamloPeer& peer) {
    // Writes one chunk and leaves it in dataToSend until peripheralDidWriteValue confirms it. The
    // peer must have a peripheral, a characteristic and data left to send.
    size_t n = std::min<size_t>(peer.dataToSend.size(), peer.dataSendSize);
    NBLLog(kNBLLogDetail, "Sending packet: ({} / {})", n, peer.dataToSend.size());
    // Remembered apart from dataSendSize, because a further msgSendData recalculates that size
    // before it is refused as in progress. Trimming by the new size would then skip or repeat
    // bytes.
    peer.inFlightChunkSize = uint32_t(n);
    peer.peripheral->writeValue(Bytes(peer.dataToSend.begin(), peer.dataToSend.begin() + long(n)), peer.seamloCharacteristic);
}

void NBLSeamlo::peripheralDidWriteValue(bt::RemotePeripheral& peripheral,
                                        const std::shared_ptr<bt::RemoteCharacteristic>& characteristic,
                                        const std::optional<kestros::Error>& error) {
    if (!characteristic || characteristic->uuid() != characteristicUUID()) {
        NBLLog(kNBLLogError, "Received didWriteValueForCharacteristic for wrong characteristic UUID: {}",
               characteristic ? characteristic->uuid().string() : "(null)");
        return;
    }
    trace(0x2B0A004C);
    UUID identifier = peripheral.identifier();
    auto it = peers_.find(identifier);
    // The record was removed while the write was under way, so there is no buffer to go on with
    // and nothing is reported.
    if (it == peers_.end()) {
        NBLLog(kNBLLogError, "Peer: {} is not found", identifier.string());
        return;
    }
    auto peer = it->second;
    // Copied before the record may be erased: both the failure and the success event return it. It
    // is empty if no send was under way.
    Bytes payload = peer->sendDataPayload.value_or(Bytes{});
    if (error) {
        std::string e = fmt::format("Failed to write value to Peer: {} with error: {} - FORCING DISCONNECT", identifier.string(),
                                    error->description());
        NBLLog(kNBLLogError, "{}", e);
        // A failed write costs the whole link, since the peer can't recover a message with a chunk
        // missing. The client gets two events in this order: the send failure with its data, then
        // a disconnect with the same error.
        post(Object::dictionary({{kEventType, Object::text(kSendData)},
                                 {kError, Object::text(e)},
                                 {kPuckUUID, Object::text(identifier.string())},
                                 {kSeamloData, Object::bytes(payload)}}));
        if (peer->peripheral && peer->seamloCharacteristic) {
            NBLLog(kNBLLogDetail, "Unsubscribe before Force Disconnecting");
            peer->peripheral->setNotifyValue(false, peer->seamloCharacteristic);
        }
        if (peer->peripheral) owner()->disconnectPeripheral(peer->peripheral, false);
        peripheral.setDelegate({});
        // With the record gone, the disconnect callback that may follow posts nothing more.
        peers_.erase(identifier);
        post(errorEvent(kDidDisconnect, e, identifier.string()));
        submitLeSendDataResultMetric(processName_, identifier.string(), int32_t(payload.size()), e, 14);
        return;
    }
    // Drops just the confirmed chunk. With 302 bytes and chunks of 20, the first confirmation
    // leaves 282 and the next write starts there.
    size_t n = std::min<size_t>(peer->dataToSend.size(), peer->inFlightChunkSize);
    peer->inFlightChunkSize = 0;
    peer->dataToSend.erase(peer->dataToSend.begin(), peer->dataToSend.begin() + long(n));
    if (!peer->dataToSend.empty()) {
        NBLLog(kNBLLogDetail, "Write Succeeded, send next chunk of data: {}", peer->dataToSend.size());
        sendWriteRequest(*peer);
        return;
    }
    NBLLog(kNBLLogDetail, "IO: Sending didSend for peer: {} length: {}", identifier.string(), payload.size());
    // The payload marks a send whose result is still owed. It is cleared before the event, so a
    // stray confirmation with nothing pending posts none.
    if (peer->sendDataPayload) {
        peer->sendDataPayload.reset();
        post(Object::dictionary({{kEventType, Object::text(kSendData)},
                                 {kPuckUUID, Object::text(identifier.string())},
                                 {kSeamloData, Object::bytes(std::move(payload))}}));
    }
}

void NBLSeamlo::sendNotification(SeamloPeer& peer) {
    if (!seamloCharacteristic_ || !peer.central) return;
    // Unlike writes, which wait for a confirmation each, notifications are pushed out in a row
    // until the manager takes no more.
    while (!peer.dataToSend.empty()) {
        size_t n = std::min<size_t>(peer.dataToSend.size(), peer.dataSendSize);
        NBLLog(kNBLLogDetail, "Sending packet: ({} / {})", n, peer.dataToSend.size());
        bool sent = peripheralManager_->updateValue(Bytes(peer.dataToSend.begin(), peer.dataToSend.begin() + long(n)),
                                                    seamloCharacteristic_, {peer.central});
        trace(0x2B0A0054);
        // The manager's queue is full. The refused chunk stays at the front of dataToSend, and
        // peripheralManagerIsReadyToUpdateSubscribers resumes with it. No event is posted, as the
        // message isn't finished.
        if (!sent) return;
        peer.dataToSend.erase(peer.dataToSend.begin(), peer.dataToSend.begin() + long(n));
    }
    // Reached when the buffer is empty. Success here means that the manager accepted the chunks;
    // in the central role it means that the peer confirmed each write.
    std::string text = peer.central->identifier().string();
    Bytes payload = peer.sendDataPayload.value_or(Bytes{});
    peer.sendDataPayload.reset();
    NBLLog(kNBLLogDetail, "IO: Sending didSend for peer: {} length: {}", text, payload.size());
    post(Object::dictionary({{kEventType, Object::text(kSendData)},
                             {kPuckUUID, Object::text(text)},
                             {kSeamloData, Object::bytes(std::move(payload))}}));
}

void NBLSeamlo::peripheralManagerIsReadyToUpdateSubscribers(bt::PeripheralManager&) {
    NBLLog(kNBLLogDetail, "Hit flow control. Restarting send");
    // Works on a copy, as sending can post events and peers_ might change meanwhile. The shared
    // pointers keep the records alive for the loop.
    auto snapshot = peers_;
    for (auto& [id, peer] : snapshot)
        if (peer->central && !peer->dataToSend.empty()) sendNotification(*peer);
}

// ---- Receiving ----

bool NBLSeamlo::reassemble(SeamloPeer& peer, const Bytes& value, bool central, const std::string& text) {
    const char* role = central ? "CENTRAL" : "PERIPHERAL";
    // Saved because the member is cleared or set again below, while the logging at the end still
    // needs to know whether the message came in a single packet.
    bool firstPacket = peer.firstReceivedPacket;
    if (!peer.receivedData) peer.receivedData.emplace();
    if (firstPacket) {
        // The two header bytes must both be in the first packet; a header split over two packets
        // isn't supported.
        if (value.size() < 2) {
            NBLLog(kNBLLogError, "{}: Received length is too small: {}, Min length required: 2", role, value.size());
            return false;
        }
        // Low byte first, the reverse of what msgSendData writes: 2C 01 gives 300.
        uint32_t n = uint32_t(value[0]) | uint32_t(value[1]) << 8;
        peer.receivedDataSize = n;
        size_t q = value.size() - 2;
        NBLLog(kNBLLogDetail, "{}: Total Data to receive: {}, first packet length: {}", role, n, q);
        // A packet belongs to one message, so bytes beyond the announced length are an error and
        // not the start of the next message.
        if (q > n) {
            NBLLog(kNBLLogError, "First Packet - Data size expected: {}, but received: {}", n, q);
            return false;
        }
        peer.firstReceivedPacket = false;
        peer.receivedData->insert(peer.receivedData->end(), value.begin() + 2, value.end());
        // From here receivedDataSize counts what is still to come. For a message of 300 bytes, a
        // first packet of 20 carries 18 data bytes and leaves 282.
        peer.receivedDataSize = uint32_t(n - q);
    } else {
        if (value.size() > peer.receivedDataSize) {
            NBLLog(kNBLLogError, "Data size expected: {}, but received: {}", peer.receivedDataSize, value.size());
            return false;
        }
        peer.receivedData->insert(peer.receivedData->end(), value.begin(), value.end());
        peer.receivedDataSize -= uint32_t(value.size());
    }
    NBLLog(kNBLLogDetail, "Length of data remaining to receive: {}", peer.receivedDataSize);
    // The message isn't complete yet; the chunk was accepted and the next one continues from the
    // stored state.
    if (peer.receivedDataSize != 0) return true;
    // The state is reset before the message is passed on, so the next packet is read as the start
    // of a new one, header first.
    Bytes message = std::move(*peer.receivedData);
    peer.receivedData->clear();
    peer.firstReceivedPacket = true;
    peer.receivedDataSize = 0;
    // A header announcing length 0 is valid and completes at once, but the client gets no event
    // for it.
    if (message.empty()) return true;
    if (peer.didConnectSent) {
        deliverPending(peer, text);
        if (central && firstPacket)
            NBLLog(kNBLLogDetail, "IO: Sending didReceive for peer {} length {}", text, message.size());
        else if (firstPacket)
            NBLLog(kNBLLogDetail, "IO: Sending didReceieve for peer: {} length: {}", text, message.size());
        else
            NBLLog(kNBLLogDetail, "IO: Sending didReceive for peer: {} length: {}", text, message.size());
        post(Object::dictionary({{kEventType, Object::text(kDidReceive)},
                                 {kSeamloData, Object::bytes(std::move(message))},
                                 {kPuckUUID, Object::text(text)}}));
        return true;
    }
    // Data can arrive before the connect has been reported, for instance while both roles are
    // still settling which one announces it. The message waits here until deliverPending sends it.
    NBLLog(central ? kNBLLogNotable : kNBLLogDetail, "***** didConnect is not sent, hold on sending didReceive");
    // Kept whole and bounded: a peer that never gets reported cannot grow the hold without end.
    if (peer.heldMessages.size() >= kSeamloMaxHeldMessages) {
        NBLLog(kNBLLogError, "Held messages full ({}), dropping the oldest held message of length: {}", kSeamloMaxHeldMessages,
               peer.heldMessages.front().size());
        peer.heldMessages.pop_front();
    }
    peer.heldMessages.push_back(std::move(message));
    return true;
}

void NBLSeamlo::peripheralDidUpdateValue(bt::RemotePeripheral& peripheral,
                                         const std::shared_ptr<bt::RemoteCharacteristic>& characteristic,
                                         const std::optional<kestros::Error>& error) {
    // Incoming data in the central role: each notification carries one chunk, which is checked and
    // handed to reassemble. Errors, foreign characteristics, empty values and unknown peers are
    // logged and dropped without ending the link.
    if (error) {
        NBLLog(kNBLLogError, "Failed to update value for characteristic with error: {}", error->description());
        return;
    }
    trace(0x2B0A0058);
    if (!characteristic || characteristic->uuid() != characteristicUUID()) {
        NBLLog(kNBLLogError, "Received didUpdateValueForCharacteristic for wrong characteristic UUID: {}",
               characteristic ? characteristic->uuid().string() : "(null)");
        return;
    }
    Bytes value = characteristic->value();
    if (value.empty()) {
        NBLLog(kNBLLogError, "Central - Characteristic value length is Zero - THIS SHOULDN'T HAPPEN");
        return;
    }
    auto it = peers_.find(peripheral.identifier());
    if (it == peers_.end() || !it->second->peripheral) {
        NBLLog(kNBLLogError, "Peer is unknown");
        return;
    }
    auto peer = it->second;
    NBLLog(kNBLLogDetail, "Received data of length: {}", value.size());
    reassemble(*peer, value, true, peripheral.identifier().string());
}

void NBLSeamlo::peripheralManagerDidReceiveWriteRequests(bt::PeripheralManager& manager,
                                                         const std::vector<bt::ATTRequest>& requests) {
    // Incoming data in the peripheral role. Requests are handled in list order, because the chunks
    // of a message have to be joined in the order they were sent.
    for (size_t i = 0; i < requests.size(); ++i) {
        const auto& r = requests[i];
        // A central has a record here once it has subscribed, or if this side connected to it
        // itself. A write from any other central is refused.
        auto it = r.central ? peers_.find(r.central->identifier()) : peers_.end();
        trace(0x2B0A0050);
        if (!r.characteristic || r.characteristic->uuid() != characteristicUUID() || it == peers_.end()) {
            NBLLog(kNBLLogError, "Wrong UUID: {} or Peer: {}, Central: {}",
                   r.characteristic ? r.characteristic->uuid().string() : "(null)",
                   describe(it == peers_.end() ? nullptr : it->second.get()),
                   r.central ? r.central->identifier().string() : "(null)");
            // Refuses this request alone; the ones after it may belong to a known peer and are
            // still handled.
            manager.respond(r, bt::ATTResult::RequestNotSupported);
            continue;
        }
        auto peer = it->second;
        NBLLog(kNBLLogDetail, "Received data of length: {}", r.value.size());
        // A length error leaves the chunks that follow without a reliable frame, so processing
        // stops here. Requests before this one have already been answered, which is why the
        // refusals start at i and not at 0.
        if (!reassemble(*peer, r.value, false, r.central->identifier().string())) {
            // The rest of the list is refused too: every request gets its answer.
            for (size_t j = i; j < requests.size(); ++j) manager.respond(requests[j], bt::ATTResult::InvalidAttributeValueLength);
            return;
        }
        // Answered after the chunk has been taken in. The sender waits for this before its next
        // chunk, so the answer also paces the transfer.
        manager.respond(r, bt::ATTResult::Success);
    }
}

}  // namespace nearbeld
