// Bluetooth LE on the radio medium: one host per station holds the LE state of every manager on
// that station under one lock; delegates are called on their managers' queues, never under it.

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <set>
#include <tuple>

#include "LowEnergyInternal.h"
#include "kestros/bt/LowEnergySettings.h"
#include "kestros/bt/LowEnergyWire.h"
#include "kestros/bt/Medium.h"
#include "kestros/base/Singleton.h"
#include "kestros/log/Log.h"

namespace kestros::bt {

// Codes in this domain are verdicts of the layer itself, while attError below wraps a result the
// peer sent back. A delegate tells the two apart by the error's domain, since the numbers may
// overlap.
Error leError(LEError code, std::string description) {
    return Error(kBluetoothLEErrorDomain, static_cast<int64_t>(code), std::move(description));
}

namespace {

Error attError(ATTResult r) {
    return Error(kATTErrorDomain, static_cast<int64_t>(r), "the peer answered ATT error " + std::to_string(static_cast<int>(r)));
}

// Gives none when the station's id does not parse as a UUID. Such a peer is skipped by
// evaluateLocked and refused by serveConnect, because RemotePeripheral and RemoteCentral are both
// built from a UUID.
std::optional<UUID> peerUUID(const std::string& uniqueID) { return UUID::parse(uniqueID); }

using Later = std::vector<std::function<void()>>;

// Runs the deferred steps in the order they were added. Call it only after the scope that holds
// the host's lock has closed: some steps call into the station or hand out answers, and the lock
// is a plain mutex that must not be taken twice by one thread.
void runAll(Later& later) {
    for (auto& f : later) f();
    later.clear();
}

// Fills a short pattern up with zeros so that it can be compared byte by byte. The resize would
// also cut a longer input, so scanForPeripherals refuses patterns and masks over the limit before
// they get here.
Bytes padded(const Bytes& b) {
    Bytes out = b;
    out.resize(kMatchingPatternLength, 0);
    return out;
}

}  // namespace

// ---- the parts of the objects the host keeps (guarded by the host's lock) ----

struct RemotePeripheral::Private {
    // Both back pointers are weak because ownership runs the other way: the central's LE state
    // holds the host and the map of peripherals. An application that keeps only a peripheral gets
    // default answers from it once the host is gone.
    std::weak_ptr<LEHost> host;
    std::weak_ptr<CentralManager> central;
    std::string peerID;
    mutable std::mutex dm;  // the delegate only
    std::weak_ptr<RemotePeripheralDelegate> delegate;
    // Under the host's lock:
    std::string name;
    PeripheralState state = PeripheralState::Disconnected;
    // The number of the latest connection attempt, drawn from the host's nextLink, or 0 before the
    // first. It keeps its value after a disconnect, so a match on the link alone proves nothing
    // without a look at the state.
    uint64_t link = 0;
    // Holds the agreed value only while connected. It is not reset when the link ends, which is
    // why attMTU looks at the state first.
    uint16_t mtu = kMinimumATTMTU;
    std::vector<std::shared_ptr<RemoteService>> services;
    // Filled by discoverServices and read by discoverCharacteristics, which can therefore answer
    // without a second request to the peer.
    std::map<uint16_t, std::vector<lewire::CharacteristicEntry>> offered;  // service handle -> characteristics
    // Characteristics enter here when they are discovered. A notification for a handle that is
    // missing here is answered with InvalidHandle, and refusalFor accepts no object that is not in
    // this map.
    std::map<uint16_t, std::shared_ptr<RemoteCharacteristic>> byHandle;

    // Under the host's lock: why a GATT call on the characteristic cannot go out, if it cannot.
    std::optional<Error> refusalFor(const std::shared_ptr<RemoteCharacteristic>& characteristic) const {
        // A null characteristic is turned into the end iterator, so it falls into the
        // InvalidHandle case below without being dereferenced. Callers rely on this: once no error
        // comes back, the pointer is known to be set.
        auto known = characteristic ? byHandle.find(characteristic->handle()) : byHandle.end();
        if (state != PeripheralState::Connected) return leError(LEError::NotConnected, "the peripheral is not connected");
        // The comparison is by object, not by handle number. If a handle came back under another
        // UUID, discoverCharacteristics put a new object in the map, and the old one is refused
        // although its number still exists.
        if (known == byHandle.end() || known->second != characteristic)
            return leError(LEError::InvalidHandle, "the characteristic is not this peripheral's");
        return std::nullopt;
    }
};

struct CentralManager::LE {
    std::shared_ptr<LEHost> host;
    bool scanning = false;
    // Advertisements carry no service list here: a scan for named services hears nothing.
    bool namedServices = false;
    ScanOptions scan;
    std::map<std::string, std::shared_ptr<RemotePeripheral>> peripherals;
    // Peer, advertiser id and manufacturer data of what was already reported. The data is part of
    // the key, so an advertiser that changes its data counts as a new discovery even without
    // allowDuplicates.
    std::set<std::tuple<std::string, uint16_t, Bytes>> reported;
    // Peer and rule type pairs heard at the last evaluation. Rules that share a type share one
    // entry here, and so produce one lost report between them.
    std::set<std::pair<std::string, uint8_t>> present;
    // Counts appearances and disappearances for each pair. A delayed lost report remembers the
    // count it was started with and gives up if the count has moved on; this is how a timer is
    // cancelled here.
    std::map<std::pair<std::string, uint8_t>, uint64_t> lostGeneration;
    // Zone pattern index to the peers that carry it now. A zone is lost when its set becomes
    // empty, not when a single carrier goes. The index refers to scan.zonePatterns, so the map is
    // cleared when a new scan starts.
    std::map<size_t, std::set<std::string>> zonePeers;
    std::map<size_t, uint64_t> zoneGeneration;
    uint64_t generation = 0;
};

struct PeripheralManager::LE {
    std::shared_ptr<LEHost> host;
    uint16_t advertiserID = 0;
    bool advertising = false;
    AdvertisingOptions advertised;
    std::vector<std::shared_ptr<MutableService>> services;
    // Compared with inFlight, the count of notifications sent and not yet answered, over all
    // characteristics of this manager together.
    size_t capacity = kDefaultTransmitQueueCapacity;
    size_t inFlight = 0;
    // Set when updateValue turned a value away, and cleared by the one ready event that follows,
    // so a manager that was never refused hears no such event.
    bool wantsReady = false;
    // Holds the answers owed to peers, for reads as well as writes. Whoever removes an entry under
    // the host's lock gives that answer, so respond, the timeout and unpublishLocked cannot answer
    // the same request twice.
    std::map<uint64_t, Station::Answer> pendingWrites;
    // The ones of pendingWrites that are reads: answered with a value.
    std::set<uint64_t> pendingReads;
    std::map<UUID, ConnectionLatency> latency;
};

// Managers keep the host alive through their le_, while the host knows them only weakly. The lock
// m guards the LE state here and in the managers' LE structs; a characteristic's own m_ is taken
// inside it, not the other way round.
struct LEHost : StationListener, std::enable_shared_from_this<LEHost> {
    explicit LEHost(std::shared_ptr<Station> s) : station_(std::move(s)) {}

    // The station, joined at the first use of the air: a process that only asks the power state
    // never goes on air.
    std::shared_ptr<Station> station() {
        // This lock is separate from m because station() is also reached with m held: the answer
        // handler in connect sends a Disconnect from inside its locked scope. Guarding station_
        // with m would deadlock there.
        std::lock_guard l(sm);
        if (!station_) {
            station_ = localLowEnergyStation();
            startLocked();
        }
        return station_;
    }
    static std::shared_ptr<Station> localLowEnergyStation();

    std::mutex sm;
    std::shared_ptr<Station> station_;
    bool started = false;
    std::mutex m;
    // Weak, so that the host does not keep a manager alive. Go through liveCentrals and
    // livePeripherals, which drop the expired entries and return strong pointers.
    std::vector<std::weak_ptr<CentralManager>> centrals;
    std::vector<std::weak_ptr<PeripheralManager>> peripherals;
    // What this station hears on air, per peer.
    std::map<std::string, std::vector<lewire::AirAdvertiser>> air;
    // Entries are overwritten but not removed when a peer leaves, so a peripheral rebuilt by
    // evaluateLocked for a lost report still gets its name.
    std::map<std::string, std::string> names;
    uint16_t nextAdvertiser = 1;
    // Services and characteristics draw from one counter: a first service with two characteristics
    // gets 1 for itself and 2 and 3 for them. Removing a service does not give its numbers back,
    // so a handle a peer remembered from it finds no attribute.
    uint16_t nextHandle = 1;
    // One counter for all central managers of the station, so two of them do not hold the same
    // link number at the same time. serveNotify depends on that to find the one connection a
    // notification belongs to.
    uint64_t nextLink = 1;
    // Numbers reads as well as writes, since both wait in pendingWrites under this id.
    uint64_t nextWrite = 1;

    // The owner is weak and may be gone while the entry remains; the request handlers then answer
    // InvalidHandle. The characteristic is held strongly, which keeps its address from being
    // reused while characteristicHandles still has it as a key.
    struct Attribute {
        std::weak_ptr<PeripheralManager> owner;
        std::shared_ptr<MutableCharacteristic> characteristic;
    };
    std::map<uint16_t, Attribute> attributes;
    // The raw pointers are identities only and are not followed. Keep these two maps, attributes
    // and the manager's services in step: addService, removeService and unpublishLocked change
    // them together under m.
    std::map<const MutableCharacteristic*, uint16_t> characteristicHandles;
    std::map<const MutableService*, uint16_t> serviceHandles;
    // (central's unique id, link) -> the central as this station's peripheral role sees it.
    std::map<std::pair<std::string, uint64_t>, std::shared_ptr<RemoteCentral>> serverLinks;
    // The server links that are encrypted: the central's device was bonded with this one when it
    // connected.
    std::set<std::pair<std::string, uint64_t>> encryptedLinks;

    static std::shared_ptr<LEHost> forStation(const std::shared_ptr<Station>& station);
    void startLocked();
    static void attachCentral(const std::shared_ptr<CentralManager>& central);
    static void attachPeripheral(const std::shared_ptr<PeripheralManager>& peripheral);
    static void centralPowerChanged(CentralManager& central, bool on);
    static void peripheralPowerChanged(PeripheralManager& peripheral, bool on);
    static void centralGoing(CentralManager& central);
    static void peripheralGoing(PeripheralManager& peripheral);
    void unpublishLocked(PeripheralManager& peripheral, Later& later);

    // Call with m held. The second check on lock() is needed although expired entries were just
    // erased, because a manager's last owner may let go between the two steps without taking m.
    std::vector<std::shared_ptr<CentralManager>> liveCentrals() {
        std::vector<std::shared_ptr<CentralManager>> out;
        std::erase_if(centrals, [](auto& w) { return w.expired(); });
        for (auto& w : centrals)
            if (auto c = w.lock()) out.push_back(std::move(c));
        return out;
    }
    std::vector<std::shared_ptr<PeripheralManager>> livePeripherals() {
        std::vector<std::shared_ptr<PeripheralManager>> out;
        std::erase_if(peripherals, [](auto& w) { return w.expired(); });
        for (auto& w : peripherals)
            if (auto p = w.lock()) out.push_back(std::move(p));
        return out;
    }

    // ---- air ----
    void publishAdvertisementLocked(Later& later);
    void stationReceivedAdvertisement(const DeviceRecord& device, const std::string& service, const Bytes& payload,
                                      const Bytes& options) override;
    void stationFoundDevice(const DeviceRecord& device) override;
    void stationLostDevice(const DeviceRecord& device) override;
    void evaluateLocked(CentralManager& c, const std::string& peer, bool restart, Later& later);

    // ---- GATT ----
    void serve(const DeviceRecord& from, const Bytes& body, Station::Answer respond);
    void serveConnect(const DeviceRecord& from, const lewire::Message& m, Station::Answer& respond);
    void serveSubscribe(const DeviceRecord& from, const lewire::Message& m, Station::Answer& respond, Later& later);
    // What a read or a write needs of a characteristic, and how a refusal of it is answered.
    struct AccessRule {
        // The bit that must be among the characteristic's properties. The next two are permission
        // bits: having either one admits the request, and having encryptionRequired also demands
        // an encrypted link.
        uint32_t property;
        uint32_t allowed;
        uint32_t encryptionRequired;
        ATTResult notPermitted;
        const char* what;
        const char* able;
    };
    struct Access {
        std::shared_ptr<RemoteCentral> central;
        std::shared_ptr<PeripheralManager> owner;
        std::shared_ptr<MutableCharacteristic> characteristic;
    };
    // The peer's link, the attribute's owner and its characteristic when the rule admits the
    // request; none, the refusal answered, otherwise.
    std::optional<Access> admit(const DeviceRecord& from, const lewire::Message& m, Station::Answer& respond,
                                const AccessRule& rule);
    void serveWrite(const DeviceRecord& from, const lewire::Message& m, Station::Answer& respond, Later& later);
    void serveRead(const DeviceRecord& from, const lewire::Message& m, Station::Answer& respond, Later& later);
    void answerInTime(const std::shared_ptr<PeripheralManager>& owner, uint64_t id, Later& later);
    void serveNotify(const DeviceRecord& from, const lewire::Message& m, Station::Answer& respond, Later& later);
    void serveDisconnect(const DeviceRecord& from, const lewire::Message& m, Later& later);
    void dropServerLinksLocked(const std::function<bool(const std::string&, uint64_t)>& which, Later& later);
    void dropClientLinksLocked(CentralManager& c, const std::string* peer, Error why, bool tellPeer, Later& later);
    void send(const std::string& peer, const lewire::Message& m, std::function<void(Result<lewire::Answer>)> done);
};

namespace {

// Allocated once and not deleted, like the map below, so both remain usable by work that still
// runs while static objects are being destroyed at exit.
std::mutex& hostsMutex() {
    static auto* m = new std::mutex;
    return *m;
}
// Keyed by station address. The null key stands for managers created without a station of their
// own; they share one host, which finds the local station when it first needs it.
std::map<const Station*, std::weak_ptr<LEHost>>& hosts() {
    static auto* h = new std::map<const Station*, std::weak_ptr<LEHost>>;
    return *h;
}

// The MTU matters only in the answer to a Connect. Left at 0 elsewhere, it would fail the minimum
// check that connect makes on the answer.
Bytes answerBytes(ATTResult r, uint16_t mtu = 0) { return lewire::encode(lewire::Answer{r, mtu, {}}); }

// Whether the entries of the maker's manufacturer data hold one that the rule matches.
bool matchesRule(const MatchingRule& rule, const Bytes& data) {
    // Entries start after the first two bytes, each as a type byte, a length byte and the payload.
    // The loop condition asks for both header bytes, so data[at + 1] is in range.
    size_t at = 2;
    while (at + 2 <= data.size()) {
        uint8_t type = data[at];
        // Only the low five bits are the length. With a length byte of 0x45 at offset 3, the
        // length is 5, the payload runs from 4 to 8 and the next entry starts at 2 + 2 + 5 = 9.
        size_t length = data[at + 1] & 0x1F;
        // An entry may claim more than is left. The end is held to the data's size, and the
        // missing bytes then compare as zeros after the resize below.
        size_t end = std::min(data.size(), at + 2 + length);
        if (type == rule.type) {
            Bytes payload(data.begin() + static_cast<std::ptrdiff_t>(at + 2), data.begin() + static_cast<std::ptrdiff_t>(end));
            payload.resize(kMatchingPatternLength, 0);
            Bytes pattern = padded(rule.pattern), mask = padded(rule.mask);
            bool equal = true;
            // Only bits set in the mask count: pattern 01 with mask 0F matches a payload byte A1,
            // since both sides give 01. An empty mask pads to zeros, and the rule then matches an
            // entry of its type whatever the payload.
            for (size_t i = 0; i < kMatchingPatternLength && equal; ++i)
                equal = (payload[i] & mask[i]) == (pattern[i] & mask[i]);
            if (equal) return true;
        }
        // Reached also when an entry of the right type did not match, so a later entry of the same
        // type still gets its chance.
        at += 2 + length;
    }
    return false;
}

// Compares the zone bytes with the data from offset 4 on, at that fixed place and without walking
// the entries. A zone of 6 bytes needs at least 10 bytes of data; an empty zone matches whatever
// has 4 or more.
bool matchesZone(const Bytes& zone, const Bytes& data) {
    if (data.size() < 4 + zone.size()) return false;
    return std::equal(zone.begin(), zone.end(), data.begin() + 4);
}

// Queues f for the delegate known at the time of the call. The pointer is locked only when the
// block runs, so a delegate destroyed in between is skipped, and one set in between does not get
// this event.
template <class D, class F>
void callOn(const dispatch::QueuePtr& queue, std::weak_ptr<D> delegate, F f) {
    queue->async([delegate = std::move(delegate), f = std::move(f)] {
        if (auto d = delegate.lock()) f(*d);
    });
}

}  // namespace

std::shared_ptr<LEHost> LEHost::forStation(const std::shared_ptr<Station>& station) {
    std::lock_guard l(hostsMutex());
    auto& map = hosts();
    // An expired entry may carry the address of a station that is gone, and a new station could be
    // allocated there. Live entries cannot be confused this way, because their host keeps its
    // station alive.
    std::erase_if(map, [](auto& e) { return e.second.expired(); });
    if (auto h = map[station.get()].lock()) return h;
    auto h = std::make_shared<LEHost>(station);
    map[station.get()] = h;
    // With a station given, the host goes on air at once. Without one it waits for the first call
    // of station(). The start cannot move into the constructor, since startLocked needs
    // shared_from_this.
    if (station) {
        std::lock_guard sl(h->sm);
        h->startLocked();
    }
    return h;
}

namespace {

struct LocalLE {
    std::mutex m;
    std::shared_ptr<Medium> medium;
    std::shared_ptr<Station> station;
};
LocalLE& localLE() {
    static auto* s = [] {
        auto* made = new LocalLE;  // outlives exit-time queue work
        registerSingletonReset([made] {
            // The station is moved out under the lock and leaves only after the lock is released.
            // The move empties made->station, so the next call of localLowEnergyStation joins
            // afresh.
            std::shared_ptr<Station> old;
            {
                std::lock_guard l(made->m);
                old = std::move(made->station);
                made->medium.reset();
            }
            if (old) old->leave();
        });
        return made;
    }();
    return *s;
}

}  // namespace

std::shared_ptr<Station> LEHost::localLowEnergyStation() {
    auto& s = localLE();
    std::lock_guard l(s.m);
    // The first outcome is kept until the singleton reset. A process that fell back to its own
    // medium therefore stays on it and does not try the broker again.
    if (s.station) return s.station;
    auto self = le_settings::localLowEnergyDevice();
    const char* broker = std::getenv(kRadioMediumEnvironment);
    // A variable that is set but empty counts as unset. In that case, or when the broker cannot be
    // joined, the station gets a medium created here, so LE calls still work but reach only
    // stations on that medium.
    if (broker && *broker) {
        auto joined = Station::joinBroker(broker, self);
        if (joined.ok()) {
            s.station = *joined;
        } else {
            KESTROS_LOG(log::kErr, "Bluetooth LE: cannot reach the radio medium at {}: {}", broker, joined.error().description());
            s.medium = Medium::create();
            s.station = Station::join(s.medium, self);
        }
    } else {
        s.medium = Medium::create();
        s.station = Station::join(s.medium, self);
    }
    return s.station;
}

// Call with sm held and station_ set. The flag makes a second call harmless, so the request
// handler and the listener are registered once.
void LEHost::startLocked() {
    if (started) return;
    started = true;
    auto station = station_;
    // The handler holds the host weakly, otherwise station and host would keep each other alive. A
    // request that arrives after the host is gone still gets an answer, so the sender does not
    // have to sit out its timeout.
    std::weak_ptr<LEHost> weak = shared_from_this();
    station->setRequestHandler(lewire::kGattService, [weak](const DeviceRecord& from, const Bytes& body, Station::Answer respond) {
        if (auto self = weak.lock()) self->serve(from, body, std::move(respond));
        else respond(answerBytes(ATTResult::UnlikelyError));
    });
    station->addListener(weak);
}

// An error in done means that the request or the decoding failed. A refusal by the peer arrives as
// a good Answer with a result other than Success, so callers have to check both. Pass a null done
// when the outcome does not matter, as for a Disconnect.
void LEHost::send(const std::string& peer, const lewire::Message& m, std::function<void(Result<lewire::Answer>)> done) {
    station()->request(peer, lewire::kGattService, lewire::encode(m),
                     [done = std::move(done)](Result<Bytes> answer) {
                         if (!done) return;
                         if (!answer.ok()) return done(answer.error());
                         done(lewire::decodeAnswer(*answer));
                     },
                     kATTTransactionTimeout);
}

// ---- air ----

void LEHost::publishAdvertisementLocked(Later& later) {
    // The station has one advertisement payload for the service, shared by its managers. A change
    // in one manager therefore publishes the whole set again; sending only the changed advertiser
    // would silence the others.
    std::vector<lewire::AirAdvertiser> mine;
    for (auto& p : livePeripherals()) {
        auto& le = *p->le_;
        if (le.advertising)
            mine.push_back({le.advertiserID, le.advertised.privileged, le.advertised.foregroundInterval,
                            le.advertised.manufacturerData});
    }
    // With nobody advertising, an empty payload goes out instead of an encoded empty list.
    // Receivers take emptiness as the withdrawal and forget this station's advertisers.
    Bytes payload = mine.empty() ? Bytes{} : lewire::encodeAdvertisement(mine);
    later.push_back([self = shared_from_this(), payload] { self->station()->advertise(lewire::kAdvertisementService, payload); });
}

void LEHost::stationFoundDevice(const DeviceRecord& device) {
    std::lock_guard l(m);
    names[device.uniqueID] = device.name;
}

void LEHost::stationReceivedAdvertisement(const DeviceRecord& device, const std::string& service, const Bytes& payload,
                                          const Bytes&) {
    if (service != lewire::kAdvertisementService) return;
    Later later;
    {
        std::lock_guard l(m);
        names[device.uniqueID] = device.name;
        if (payload.empty()) {
            air.erase(device.uniqueID);
        } else {
            auto decoded = lewire::decodeAdvertisement(payload);
            // A payload that does not decode changes nothing in air: what was last heard from this
            // peer stays valid. Returning here skips runAll, which is fine because nothing has
            // been deferred yet.
            if (!decoded.ok()) {
                KESTROS_LOG(log::kWarning, "Bluetooth LE: dropped an advertisement from {}: {}", device.uniqueID,
                            decoded.error().description());
                return;
            }
            air[device.uniqueID] = std::move(*decoded);
        }
        // Runs after air was updated, since evaluateLocked works by comparing the new contents of
        // air with what the scan remembers.
        for (auto& c : liveCentrals()) evaluateLocked(*c, device.uniqueID, false, later);
    }
    runAll(later);
}

void LEHost::stationLostDevice(const DeviceRecord& device) {
    Later later;
    {
        std::lock_guard l(m);
        // The advertisements have to go before evaluateLocked runs below. It then sees an empty
        // list for this peer and starts the waits that end in lost reports.
        air.erase(device.uniqueID);
        const std::string& gone = device.uniqueID;
        dropServerLinksLocked([&](const std::string& peer, uint64_t) { return peer == gone; }, later);
        for (auto& c : liveCentrals()) {
            // The peer is not told, as it can no longer be reached. Connected peripherals report a
            // disconnect and those still connecting a failure, both with this error.
            dropClientLinksLocked(*c, &gone, leError(LEError::PeerDisconnected, "the peer left the air"), false, later);
            evaluateLocked(*c, gone, false, later);
        }
    }
    runAll(later);
}

// What the central's scan hears of one peer now: discoveries, and the start or end of the
// silences that lead to lost reports.
void LEHost::evaluateLocked(CentralManager& c, const std::string& peer, bool restart, Later& later) {
    // Needs m held. The restart flag is set by a scan that is just starting: what was on air
    // before is then reported as discovered, but no lost report may grow out of the previous
    // scan's memory.
    auto& le = *c.le_;
    if (!le.scanning || le.namedServices) return;
    auto id = peerUUID(peer);
    if (!id) return;
    const auto& scan = le.scan;
    const int rssi = le_settings::rssiFor(peer);
    auto it = air.find(peer);
    // Static because the reference below has to outlive the conditional expression, for a peer
    // with nothing on air.
    static const std::vector<lewire::AirAdvertiser> kNone;
    const auto& advertisers = it == air.end() ? kNone : it->second;

    // Makes the peripheral on first need and returns the same object afterwards, so the
    // application's delegate and the connection state survive repeated discoveries. Only the name
    // is refreshed.
    auto peripheralFor = [&] {
        auto& p = le.peripherals[peer];
        if (!p) {
            auto priv = std::make_shared<RemotePeripheral::Private>();
            priv->host = weak_from_this();
            priv->central = c.weak_from_this();
            priv->peerID = peer;
            p = std::make_shared<RemotePeripheral>(*id, priv);
        }
        p->p_->name = names[peer];
        return p;
    };

    // Without rules and zones, whatever is heard is wanted. With some, one match of either kind is
    // enough.
    const bool filtered = !scan.matchingRules.empty() || !scan.zonePatterns.empty();
    std::set<uint8_t> typesNow;
    std::set<size_t> zonesNow;
    for (auto& a : advertisers) {
        bool wanted = !filtered;
        for (auto& rule : scan.matchingRules) {
            // An empty peer list admits every peer. The threshold is inclusive: with -60 set, a
            // peer heard at -60 still matches and one at -61 does not.
            bool peerOK = rule.peers.empty() || std::find(rule.peers.begin(), rule.peers.end(), *id) != rule.peers.end();
            if (peerOK && rssi >= rule.rssiThreshold && matchesRule(rule, a.manufacturerData)) {
                typesNow.insert(rule.type);
                wanted = true;
            }
        }
        for (size_t z = 0; z < scan.zonePatterns.size(); ++z) {
            // Zones are matched on the data alone; neither the signal strength nor a peer list
            // plays a part.
            if (matchesZone(scan.zonePatterns[z], a.manufacturerData)) {
                zonesNow.insert(z);
                wanted = true;
            }
        }
        if (!wanted) continue;
        auto key = std::make_tuple(peer, a.id, a.manufacturerData);
        // With allowDuplicates the insert is not even tried, so each received advertisement is
        // reported and nothing is remembered. Otherwise a failed insert means that this very data
        // was reported before.
        if (!scan.allowDuplicates && !le.reported.insert(key).second) continue;
        AdvertisementData data{a.manufacturerData, 37, false, false, a.privileged, a.foregroundInterval};
        auto p = peripheralFor();
        callOn<CentralManagerDelegate>(c.queue_, c.delegate(), [central = c.shared_from_this(), p, data, rssi](auto& d) {
            d.centralManagerDidDiscoverPeripheral(*central, p, data, rssi);
        });
    }
    // An advertiser that went may be reported again when it comes back.
    std::erase_if(le.reported, [&](auto& k) {
        if (std::get<0>(k) != peer) return false;
        // An entry is dropped as soon as its exact data is off the air, even if the advertiser
        // stays. Data going from A to B and back to A therefore gives three reports, because A was
        // forgotten when B replaced it.
        return std::none_of(advertisers.begin(), advertisers.end(), [&](auto& a) {
            return a.id == std::get<1>(k) && a.manufacturerData == std::get<2>(k);
        });
    });

    std::weak_ptr<CentralManager> weakCentral = c.weak_from_this();
    std::weak_ptr<LEHost> weakHost = weak_from_this();
    for (auto& rule : scan.matchingRules) {
        auto key = std::make_pair(peer, rule.type);
        // The state is updated inside the loop on purpose of the next pass: a second rule of the
        // same type finds it already changed, and neither counts the appearance twice nor starts a
        // second timer.
        bool was = le.present.count(key) > 0, now = typesNow.count(rule.type) > 0;
        if (now && !was) {
            le.present.insert(key);
            // Moves the count on and so disarms a waiting lost report. First heard gives 1, going
            // silent gives 2 and starts a timer with 2; if the peer is back in time the count is
            // 3, and that timer ends without a word.
            ++le.lostGeneration[key];
        } else if (!now && was && !restart) {
            le.present.erase(key);
            uint64_t g = ++le.lostGeneration[key];
            auto p = peripheralFor();
            // The wait runs on the manager's queue, so its end may call the delegate directly. The
            // captured pointers are weak, and a manager destroyed during the wait is not kept
            // alive by it.
            c.queue_->after(scan.lostAfter, [weakCentral, weakHost, key, g, p] {
                auto central = weakCentral.lock();
                auto host = weakHost.lock();
                if (!central || !host) return;
                {
                    std::lock_guard l(host->m);
                    auto& le = *central->le_;
                    // Checked under the lock, while the delegate is called after this scope has
                    // closed. A stopped scan ends the report here, and so does a restarted one,
                    // because starting a scan moves the counts on.
                    if (!le.scanning || le.lostGeneration[key] != g) return;
                }
                if (auto d = central->delegate().lock()) d->centralManagerDidLosePeripheral(*central, p, key.second);
            });
        }
    }
    for (size_t z = 0; z < scan.zonePatterns.size(); ++z) {
        // Carriers are counted over peers. If A and B both carry the zone and A leaves, the set
        // still holds B and nothing happens; only B's leaving empties it and starts the wait.
        auto& carriers = le.zonePeers[z];
        bool was = !carriers.empty();
        if (zonesNow.count(z)) carriers.insert(peer);
        else carriers.erase(peer);
        bool now = !carriers.empty();
        if (now && !was) ++le.zoneGeneration[z];
        if (!now && was && !restart) {
            uint64_t g = ++le.zoneGeneration[z];
            // The zone is handed to the delegate in the padded form that rules use. For a zone of
            // 3 bytes the mask is FF FF FF followed by zeros, marking which pattern bytes were
            // really given.
            Bytes pattern = padded(scan.zonePatterns[z]);
            Bytes mask(kMatchingPatternLength, 0);
            std::fill_n(mask.begin(), scan.zonePatterns[z].size(), 0xFF);
            c.queue_->after(scan.lostAfter, [weakCentral, weakHost, z, g, pattern, mask] {
                auto central = weakCentral.lock();
                auto host = weakHost.lock();
                if (!central || !host) return;
                {
                    std::lock_guard l(host->m);
                    auto& le = *central->le_;
                    if (!le.scanning || le.zoneGeneration[z] != g) return;
                }
                if (auto d = central->delegate().lock()) d->centralManagerDidLoseZone(*central, pattern, mask);
            });
        }
    }
}

// ---- GATT server side ----

void LEHost::serve(const DeviceRecord& from, const Bytes& body, Station::Answer respond) {
    // Decoding happens before the lock is taken. A message that cannot be decoded is answered with
    // the error, so the sender learns of it without waiting.
    auto message = lewire::decodeMessage(body);
    if (!message.ok()) {
        KESTROS_LOG(log::kWarning, "Bluetooth LE: dropped a GATT message from {}: {}", from.uniqueID,
                    message.error().description());
        return respond(message.error());
    }
    const auto& m = *message;
    Later later;
    {
        // Written with this-> because the local m is the message. The handlers below either call
        // respond themselves or move it into pendingWrites to be answered later, which is why they
        // take it by reference.
        std::lock_guard l(this->m);
        switch (m.op) {
        case lewire::Op::Connect: serveConnect(from, m, respond); break;
        case lewire::Op::Discover: {
            // Discovery needs a link opened by Connect first; the id and the number together must
            // match one.
            if (!serverLinks.count({from.uniqueID, m.link})) {
                respond(answerBytes(ATTResult::UnlikelyError));
                break;
            }
            lewire::Answer a;
            for (auto& p : livePeripherals()) {
                for (auto& s : p->le_->services) {
                    // The services of all live managers on the station go into one list, as a peer
                    // sees one device. The handles exist already, because addService enters a
                    // service and its handles under the same lock.
                    lewire::ServiceEntry e{s->uuid(), s->isPrimary(), serviceHandles[s.get()], {}};
                    for (auto& ch : s->characteristics)
                        e.characteristics.push_back({ch->uuid(), ch->properties(), characteristicHandles[ch.get()]});
                    a.services.push_back(std::move(e));
                }
            }
            // Holds the list to the wire format's limit by leaving off what comes last.
            if (a.services.size() > lewire::kMaxServices) a.services.resize(lewire::kMaxServices);
            respond(lewire::encode(a));
            break;
        }
        case lewire::Op::Subscribe: serveSubscribe(from, m, respond, later); break;
        case lewire::Op::Write: serveWrite(from, m, respond, later); break;
        case lewire::Op::Read: serveRead(from, m, respond, later); break;
        case lewire::Op::Notify: serveNotify(from, m, respond, later); break;
        case lewire::Op::Disconnect:
            serveDisconnect(from, m, later);
            respond(answerBytes(ATTResult::Success));
            break;
        }
    }
    runAll(later);
}

void LEHost::serveConnect(const DeviceRecord& from, const lewire::Message& m, Station::Answer& respond) {
    auto id = peerUUID(from.uniqueID);
    // Refused with an error, not with an ATT result, so the central's connect receives a failed
    // answer and passes its description on to the delegate.
    if (!id || detail::effectiveState() != ManagerState::PoweredOn)
        return respond(leError(LEError::ConnectionFailed, "the peripheral cannot take a connection"));
    const uint16_t mine = le_settings::localMTU();
    // Both sides settle on the smaller MTU. The answer below carries this side's own value, not
    // the minimum, and the central takes the minimum itself: with 185 here and 247 there, both
    // arrive at 185.
    serverLinks[{from.uniqueID, m.link}] = std::make_shared<RemoteCentral>(*id, std::min(mine, m.mtu), m.link);
    // Bonding is looked up once, at the connect. A bond made later does not turn an open link into
    // an encrypted one; the peer has to connect again.
    if (le_settings::bondedWith(from.uniqueID)) encryptedLinks.insert({from.uniqueID, m.link});
    else encryptedLinks.erase({from.uniqueID, m.link});
    respond(answerBytes(ATTResult::Success, mine));
}

void LEHost::serveSubscribe(const DeviceRecord& from, const lewire::Message& m, Station::Answer& respond, Later& later) {
    auto link = serverLinks.find({from.uniqueID, m.link});
    auto attr = attributes.find(m.handle);
    if (link == serverLinks.end()) return respond(answerBytes(ATTResult::UnlikelyError));
    if (attr == attributes.end()) return respond(answerBytes(ATTResult::InvalidHandle));
    auto owner = attr->second.owner.lock();
    auto ch = attr->second.characteristic;
    using namespace characteristic_property;
    if (!owner) return respond(answerBytes(ATTResult::InvalidHandle));
    if (!(ch->properties() & (kNotify | kIndicate | kNotifyEncryptionRequired)))
        return respond(answerBytes(ATTResult::RequestNotSupported));
    // Only switching on needs encryption. Switching off is accepted on a plain link too, so a peer
    // can end a subscription in either case.
    if (m.enable && (ch->properties() & kNotifyEncryptionRequired) && !encryptedLinks.count(link->first)) {
        KESTROS_LOG(log::kNotice, "Bluetooth LE: refused {}'s subscription to {}: notifications need an encrypted link",
                    from.uniqueID, ch->uuid().string());
        return respond(answerBytes(ATTResult::InsufficientEncryption));
    }
    auto central = link->second;
    bool changed = false;
    {
        // The characteristic's own lock is needed besides m, because subscribedCentrals reads the
        // list without the host's lock.
        std::lock_guard cl(ch->m_);
        auto it = std::find(ch->subscribed_.begin(), ch->subscribed_.end(), central);
        if (m.enable && it == ch->subscribed_.end()) {
            ch->subscribed_.push_back(central);
            changed = true;
        } else if (!m.enable && it != ch->subscribed_.end()) {
            ch->subscribed_.erase(it);
            changed = true;
        }
    }
    // Subscribing twice, or unsubscribing when not subscribed, is answered with Success but raises
    // no event, so the delegate sees strict changes from one state to the other.
    if (changed) {
        bool on = m.enable;
        later.push_back([owner, central, ch, on] {
            callOn<PeripheralManagerDelegate>(owner->queue_, owner->delegate(), [owner, central, ch, on](auto& d) {
                if (on) d.peripheralManagerCentralDidSubscribe(*owner, central, ch);
                else d.peripheralManagerCentralDidUnsubscribe(*owner, central, ch);
            });
        });
    }
    respond(answerBytes(ATTResult::Success));
}

std::optional<LEHost::Access> LEHost::admit(const DeviceRecord& from, const lewire::Message& m, Station::Answer& respond,
                                            const AccessRule& rule) {
    auto refuse = [&](ATTResult result) -> std::optional<Access> {
        respond(answerBytes(result));
        return std::nullopt;
    };
    // The order of checks fixes the answer: without a link the peer gets UnlikelyError whatever
    // handle it names, and only a linked peer learns whether the handle exists.
    auto link = serverLinks.find({from.uniqueID, m.link});
    auto attr = attributes.find(m.handle);
    if (link == serverLinks.end()) return refuse(ATTResult::UnlikelyError);
    if (attr == attributes.end()) return refuse(ATTResult::InvalidHandle);
    auto owner = attr->second.owner.lock();
    auto ch = attr->second.characteristic;
    if (!owner) return refuse(ATTResult::InvalidHandle);
    if (!(ch->properties() & rule.property)) return refuse(rule.notPermitted);
    // The attribute's permissions, not only what it says it offers, decide.
    if (!(ch->permissions() & (rule.allowed | rule.encryptionRequired))) {
        KESTROS_LOG(log::kNotice, "Bluetooth LE: refused {}'s {} of {}: not {}", from.uniqueID, rule.what,
                    ch->uuid().string(), rule.able);
        return refuse(rule.notPermitted);
    }
    // Encryption is demanded even if the plain permission is set as well, so a characteristic with
    // both bits still refuses a link that is not encrypted.
    if ((ch->permissions() & rule.encryptionRequired) && !encryptedLinks.count(link->first)) {
        KESTROS_LOG(log::kNotice, "Bluetooth LE: refused {}'s {} of {}: it needs an encrypted link", from.uniqueID,
                    rule.what, ch->uuid().string());
        return refuse(ATTResult::InsufficientEncryption);
    }
    // The owner is returned as a strong pointer, so the manager stays alive while the caller files
    // the request with it.
    return Access{link->second, std::move(owner), std::move(ch)};
}

void LEHost::serveWrite(const DeviceRecord& from, const lewire::Message& m, Station::Answer& respond, Later& later) {
    using namespace attribute_permission;
    auto access = admit(from, m, respond,
                        {characteristic_property::kWrite, kWriteable, kWriteEncryptionRequired,
                         ATTResult::WriteNotPermitted, "write", "writeable"});
    if (!access) return;
    auto& [central, owner, ch] = *access;
    // A characteristic with a value of its own answers reads without the delegate, so a written
    // value would have nowhere to go and the write is refused.
    if (ch->value()) return respond(answerBytes(ATTResult::WriteNotPermitted));  // a static value
    auto delegate = owner->delegate();
    // With no delegate nobody could answer, and the peer would wait for the full timeout; it is
    // refused at once instead.
    if (delegate.expired()) return respond(answerBytes(ATTResult::UnlikelyError));
    uint64_t id = nextWrite++;
    // From here on respond is empty and must not be called. The entry is made before the delegate
    // can see the request, because both happen under m and the delegate is told through later.
    owner->le_->pendingWrites[id] = std::move(respond);
    ATTRequest request{central, ch, m.value, 0, id};
    later.push_back([owner = owner, delegate, request] {
        callOn<PeripheralManagerDelegate>(owner->queue_, delegate, [owner, request](auto& d) {
            d.peripheralManagerDidReceiveWriteRequests(*owner, {request});
        });
    });
    answerInTime(owner, id, later);
}

// Nobody may leave the peer waiting for ever: an answer not given in time is given here.
void LEHost::answerInTime(const std::shared_ptr<PeripheralManager>& owner, uint64_t id, Later& later) {
    std::weak_ptr<PeripheralManager> weakOwner = owner;
    std::weak_ptr<LEHost> weakHost = weak_from_this();
    later.push_back([weakOwner, weakHost, id, q = owner->queue_] {
        // The timer is not cancelled when the request is answered. It finds no entry then and ends
        // quietly, since ids are drawn from a running counter.
        q->after(kATTTransactionTimeout, [weakOwner, weakHost, id] {
            auto owner = weakOwner.lock();
            auto host = weakHost.lock();
            if (!owner || !host) return;
            Station::Answer answer;
            {
                std::lock_guard l(host->m);
                auto it = owner->le_->pendingWrites.find(id);
                if (it == owner->le_->pendingWrites.end()) return;
                // Taken out under the lock and called after it. The erase from pendingReads on the
                // next lines does nothing if the request was a write.
                answer = std::move(it->second);
                owner->le_->pendingWrites.erase(it);
                owner->le_->pendingReads.erase(id);
            }
            KESTROS_LOG(log::kWarning, "Bluetooth LE: a request was not answered in time");
            answer(leError(LEError::ConnectionTimeout, "the peripheral did not answer the request"));
        });
    });
}

void LEHost::serveRead(const DeviceRecord& from, const lewire::Message& m, Station::Answer& respond, Later& later) {
    using namespace attribute_permission;
    auto access = admit(from, m, respond,
                        {characteristic_property::kRead, kReadable, kReadEncryptionRequired,
                         ATTResult::ReadNotPermitted, "read", "readable"});
    if (!access) return;
    auto& [central, owner, ch] = *access;
    // A fixed value is answered on the spot, without the delegate. Only characteristics without
    // one lead to a read request.
    if (auto value = ch->value()) {
        if (value->size() > kMaxAttributeValueLength) return respond(answerBytes(ATTResult::InvalidAttributeValueLength));
        return respond(lewire::encode(lewire::Answer{ATTResult::Success, 0, {}, std::move(*value)}));
    }
    auto delegate = owner->delegate();
    if (delegate.expired()) return respond(answerBytes(ATTResult::UnlikelyError));
    uint64_t id = nextWrite++;
    owner->le_->pendingWrites[id] = std::move(respond);
    // Marks the id as a read, so that respond knows to send the request's value along with a
    // Success. The answer itself waits in the same map as those of writes.
    owner->le_->pendingReads.insert(id);
    ATTRequest request{central, ch, {}, 0, id};
    later.push_back([owner = owner, delegate, request] {
        callOn<PeripheralManagerDelegate>(owner->queue_, delegate, [owner, request](auto& d) {
            d.peripheralManagerDidReceiveReadRequest(*owner, request);
        });
    });
    answerInTime(owner, id, later);
}

void LEHost::serveNotify(const DeviceRecord& from, const lewire::Message& m, Station::Answer& respond, Later& later) {
    for (auto& c : liveCentrals()) {
        auto it = c->le_->peripherals.find(from.uniqueID);
        if (it == c->le_->peripherals.end()) continue;
        auto p = it->second;
        auto& priv = *p->p_;
        // The state is tested as well as the number, because a closed connection keeps its last
        // link. A stale notification then finds no connection and is answered with UnlikelyError.
        if (priv.state != PeripheralState::Connected || priv.link != m.link) continue;
        auto ch = priv.byHandle.find(m.handle);
        if (ch == priv.byHandle.end()) return respond(answerBytes(ATTResult::InvalidHandle));
        auto characteristic = ch->second;
        {
            std::lock_guard cl(characteristic->m_);
            // Refused when this side has not switched notifications on. The flag is set only once
            // the peer's answer to the Subscribe has arrived, and it is cleared when the link
            // ends.
            if (!characteristic->notifying_) return respond(answerBytes(ATTResult::RequestNotSupported));
        }
        // Each delivery shows its own value, set only on the delegate's queue: set here too, a
        // notification taken in while the one before is being delivered would overwrite that one.
        later.push_back([p, characteristic, value = m.value, q = c->queue_] {
            // The delegate is read under dm when the deferred step runs, by a lambda that is
            // called at once. Only the weak pointer travels to the queue.
            callOn<RemotePeripheralDelegate>(q, [&] {
                std::lock_guard dl(p->p_->dm);
                return p->p_->delegate;
            }(), [p, characteristic, value](auto& d) {
                {
                    std::lock_guard cl(characteristic->m_);
                    characteristic->value_ = value;
                }
                d.peripheralDidUpdateValue(*p, characteristic, std::nullopt);
            });
        });
        return respond(answerBytes(ATTResult::Success));
    }
    respond(answerBytes(ATTResult::UnlikelyError));
}

void LEHost::serveDisconnect(const DeviceRecord& from, const lewire::Message& m, Later& later) {
    // The side names the link: the peer's numbers and this station's own may be equal.
    const std::string who = from.uniqueID;
    const uint64_t link = m.link;
    // Both roles may have a link of the same number to the same peer: the peer's link 3 to this
    // device and this device's link 3 to the peer. Without the side, ending one could end the
    // other.
    if (m.from == lewire::Side::Central) {
        // From a central: its link to this peripheral role ends.
        dropServerLinksLocked([&](const std::string& peer, uint64_t l) { return peer == who && l == link; }, later);
        return;
    }
    // From a peripheral: this central's link to it ends.
    for (auto& c : liveCentrals()) {
        auto it = c->le_->peripherals.find(who);
        if (it == c->le_->peripherals.end() || it->second->p_->link != link) continue;
        auto& priv = *it->second->p_;
        // Skips connections that this side has ended already, so that two ends closing at the same
        // moment give the delegate one event and not two.
        if (priv.state == PeripheralState::Disconnected) continue;
        priv.state = PeripheralState::Disconnected;
        // The peer's subscriptions go with the link. Left set, the flags would show
        // characteristics as notifying after a reconnect, before a new subscription was made.
        for (auto& [h, ch] : priv.byHandle) {
            std::lock_guard cl(ch->m_);
            ch->notifying_ = false;
        }
        auto p = it->second;
        later.push_back([c, p] {
            callOn<CentralManagerDelegate>(c->queue_, c->delegate(), [c, p](auto& d) {
                d.centralManagerDidDisconnectPeripheral(*c, p, leError(LEError::PeerDisconnected, "the peer ended the link"));
            });
        });
    }
}

// Removes the links that the predicate picks, along with their encryption marks and subscriptions.
// The peers are not told; a caller that wants that sends the Disconnect itself.
void LEHost::dropServerLinksLocked(const std::function<bool(const std::string&, uint64_t)>& which, Later& later) {
    for (auto it = serverLinks.begin(); it != serverLinks.end();) {
        if (!which(it->first.first, it->first.second)) {
            ++it;
            continue;
        }
        // Copied before the erase, since the subscriber lists are searched for this object
        // afterwards. The encryption mark also goes first, as it->first is invalid once the link
        // is erased.
        auto central = it->second;
        encryptedLinks.erase(it->first);
        it = serverLinks.erase(it);
        for (auto& [handle, attr] : attributes) {
            auto owner = attr.owner.lock();
            auto ch = attr.characteristic;
            bool was = false;
            {
                std::lock_guard cl(ch->m_);
                auto pos = std::find(ch->subscribed_.begin(), ch->subscribed_.end(), central);
                if (pos != ch->subscribed_.end()) {
                    ch->subscribed_.erase(pos);
                    was = true;
                }
            }
            // The subscription is removed even if the manager is gone; only the event needs an
            // owner.
            if (was && owner)
                later.push_back([owner, central, ch] {
                    callOn<PeripheralManagerDelegate>(owner->queue_, owner->delegate(), [owner, central, ch](auto& d) {
                        d.peripheralManagerCentralDidUnsubscribe(*owner, central, ch);
                    });
                });
        }
    }
}

// A null peer means all of the central's peripherals. Objects stay in the map, so the
// application's pointers remain usable for a later connect.
void LEHost::dropClientLinksLocked(CentralManager& c, const std::string* peer, Error why, bool tellPeer, Later& later) {
    for (auto& [id, p] : c.le_->peripherals) {
        if (peer && id != *peer) continue;
        auto& priv = *p->p_;
        if (priv.state == PeripheralState::Disconnected) continue;
        // Remembered before the state is overwritten, because it picks the event: an open
        // connection reports a disconnect, an unfinished attempt a failure to connect. The
        // attempt's late answer then finds the state changed and is not reported as well.
        bool wasConnected = priv.state == PeripheralState::Connected;
        priv.state = PeripheralState::Disconnected;
        for (auto& [h, ch] : priv.byHandle) {
            std::lock_guard cl(ch->m_);
            ch->notifying_ = false;
        }
        if (tellPeer) {
            lewire::Message bye{lewire::Op::Disconnect, lewire::Side::Central, priv.link};
            later.push_back([self = shared_from_this(), id = id, bye] { self->send(id, bye, nullptr); });
        }
        auto central = c.shared_from_this();
        later.push_back([central, p = p, why, wasConnected] {
            callOn<CentralManagerDelegate>(central->queue_, central->delegate(), [central, p, why, wasConnected](auto& d) {
                if (wasConnected) d.centralManagerDidDisconnectPeripheral(*central, p, why);
                else d.centralManagerDidFailToConnectPeripheral(*central, p, why);
            });
        });
    }
}

// ---- attaching and power ----

void LEHost::attachCentral(const std::shared_ptr<CentralManager>& central) {
    auto host = LEHost::forStation(central->options().station);
    std::lock_guard l(host->m);
    central->le_ = std::make_shared<CentralManager::LE>();
    central->le_->host = host;
    // Held weakly; the strong reference goes from the manager's LE state to the host.
    host->centrals.push_back(central);
}

void LEHost::attachPeripheral(const std::shared_ptr<PeripheralManager>& peripheral) {
    auto host = LEHost::forStation(peripheral->options_.station);
    std::lock_guard l(host->m);
    peripheral->le_ = std::make_shared<PeripheralManager::LE>();
    peripheral->le_->host = host;
    // Tells apart several managers that advertise from one station, since their advertisements
    // travel in one payload. Receivers use it in the key of what they already reported.
    peripheral->le_->advertiserID = host->nextAdvertiser++;
    host->peripherals.push_back(peripheral);
}

void LEHost::centralPowerChanged(CentralManager& central, bool on) {
    // Only switching off needs work. Switching on resumes nothing: the scan is cleared below and
    // has to be started again by its user.
    if (on || !central.le_) return;
    auto host = central.le_->host;
    Later later;
    {
        std::lock_guard l(host->m);
        central.le_->scanning = false;
        host->dropClientLinksLocked(central, nullptr, leError(LEError::PoweredOff, "Bluetooth was switched off"), true, later);
    }
    runAll(later);
}

void LEHost::peripheralPowerChanged(PeripheralManager& peripheral, bool on) {
    if (on || !peripheral.le_) return;
    auto host = peripheral.le_->host;
    Later later;
    {
        std::lock_guard l(host->m);
        auto& le = *peripheral.le_;
        bool wasAdvertising = le.advertising;
        // Cleared before publishing, because publishAdvertisementLocked collects the managers
        // whose flag is set. The advertisement is not restored when the power returns.
        le.advertising = false;
        if (wasAdvertising) host->publishAdvertisementLocked(later);
        host->unpublishLocked(peripheral, later);
    }
    runAll(later);
}

// Ends the peripheral role's links, takes down the manager's services and answers its pending
// write requests: the radio went off, or the manager went.
void LEHost::unpublishLocked(PeripheralManager& peripheral, Later& later) {
    auto& le = *peripheral.le_;
    auto host = shared_from_this();
    std::set<std::pair<std::string, uint64_t>> links;
    // Links belong to the station, not to one manager. They are ended only if the radio is off;
    // when a manager merely goes, other managers may still be serving the same peers. The keys are
    // copied because the drop below empties serverLinks.
    if (detail::effectiveState() != ManagerState::PoweredOn)
        for (auto& [key, c] : serverLinks) links.insert(key);
    for (auto& [peer, link] : links) {
        lewire::Message bye{lewire::Op::Disconnect, lewire::Side::Peripheral, link};
        later.push_back([host, peer = peer, bye] { host->send(peer, bye, nullptr); });
    }
    // Has to come before the attributes are removed: dropServerLinksLocked finds the
    // subscriptions, and the managers to tell of them, by walking the attributes.
    if (!links.empty()) dropServerLinksLocked([](const std::string&, uint64_t) { return true; }, later);
    for (auto& s : le.services) {
        serviceHandles.erase(s.get());
        for (auto& ch : s->characteristics) {
            auto h = characteristicHandles.find(ch.get());
            if (h == characteristicHandles.end()) continue;
            attributes.erase(h->second);
            characteristicHandles.erase(h);
            std::lock_guard cl(ch->m_);
            ch->subscribed_.clear();
        }
    }
    le.services.clear();
    // Peers still waiting get an answer now instead of at the timeout. The answers are moved into
    // later and run after the lock is released; the timers find the map empty and do nothing.
    for (auto& [id, answer] : le.pendingWrites)
        later.push_back([answer = std::move(answer)] { answer(answerBytes(ATTResult::UnlikelyError)); });
    le.pendingWrites.clear();
    le.pendingReads.clear();
}

void LEHost::centralGoing(CentralManager& central) {
    if (!central.le_) return;
    auto host = central.le_->host;
    // Links are gathered under the lock and ended after it. The delegate is not told, and no
    // strong pointer to the manager is taken, unlike in dropClientLinksLocked, which calls
    // shared_from_this on it.
    std::vector<std::pair<std::string, uint64_t>> links;
    {
        std::lock_guard l(host->m);
        for (auto& [peer, p] : central.le_->peripherals)
            if (p->p_->state != PeripheralState::Disconnected) {
                p->p_->state = PeripheralState::Disconnected;
                links.emplace_back(peer, p->p_->link);
            }
    }
    for (auto& [peer, link] : links) host->send(peer, {lewire::Op::Disconnect, lewire::Side::Central, link}, nullptr);
}

void LEHost::peripheralGoing(PeripheralManager& peripheral) {
    if (!peripheral.le_) return;
    auto host = peripheral.le_->host;
    Later later;
    {
        std::lock_guard l(host->m);
        host->unpublishLocked(peripheral, later);
        if (peripheral.le_->advertising) {
            // Cleared before publishing, so this manager's advertisement is left out even if it
            // still counts as live.
            peripheral.le_->advertising = false;
            host->publishAdvertisementLocked(later);
        }
    }
    runAll(later);
}

namespace detail {
void attachCentral(const std::shared_ptr<CentralManager>& central) { LEHost::attachCentral(central); }
void attachPeripheral(const std::shared_ptr<PeripheralManager>& peripheral) { LEHost::attachPeripheral(peripheral); }
void centralPowerChanged(CentralManager& central, bool on) { LEHost::centralPowerChanged(central, on); }
void peripheralPowerChanged(PeripheralManager& peripheral, bool on) { LEHost::peripheralPowerChanged(peripheral, on); }
void centralGoing(CentralManager& central) { LEHost::centralGoing(central); }
void peripheralGoing(PeripheralManager& peripheral) { LEHost::peripheralGoing(peripheral); }
}  // namespace detail

// ---- central manager ----

Status CentralManager::scanForPeripherals(const std::vector<UUID>& serviceUUIDs, ScanOptions options) {
    if (state() != ManagerState::PoweredOn) return leError(LEError::PoweredOff, "Bluetooth is not powered on");
    // The lengths are checked before the host's state is touched, so a refused call leaves a
    // running scan as it was.
    for (auto& r : options.matchingRules)
        if (r.pattern.size() > kMatchingPatternLength || r.mask.size() > kMatchingPatternLength)
            return leError(LEError::InvalidParameters, "a matching pattern or mask is over 22 bytes");
    for (auto& z : options.zonePatterns)
        if (z.size() > kMatchingPatternLength) return leError(LEError::InvalidParameters, "a zone pattern is over 22 bytes");
    auto host = le_->host;
    // A scan is a use of the air: a process that only scans must join the medium to hear anyone.
    host->station();
    Later later;
    {
        std::lock_guard l(host->m);
        le_->scanning = true;
        le_->namedServices = !serviceUUIDs.empty();
        le_->scan = std::move(options);
        // Forgetting what was reported lets peers that are already on air be reported again to the
        // new scan.
        le_->reported.clear();
        le_->present.clear();
        le_->zonePeers.clear();
        // The counts are moved on, not cleared. Clearing would start them at 1 again, and a timer
        // left over from the old scan could then meet its own number and report a loss for the new
        // one.
        for (auto& [k, g] : le_->lostGeneration) ++g;
        for (auto& [k, g] : le_->zoneGeneration) ++g;
        // Plays back what is already on air. Without this, a peer whose advertisement does not
        // change would stay unheard until it published again.
        for (auto& [peer, advertisers] : host->air) host->evaluateLocked(*this, peer, true, later);
    }
    runAll(later);
    return {};
}

void CentralManager::stopScan() {
    std::lock_guard l(le_->host->m);
    // Waiting lost reports see this flag and end. Discoveries already on the manager's queue are
    // still delivered, as those blocks do not check it.
    le_->scanning = false;
}

bool CentralManager::isScanning() const {
    std::lock_guard l(le_->host->m);
    return le_->scanning;
}

std::optional<ScanOptions> CentralManager::currentScan() const {
    std::lock_guard l(le_->host->m);
    if (!le_->scanning) return std::nullopt;
    return le_->scan;
}

std::vector<std::shared_ptr<RemotePeripheral>> CentralManager::retrievePeripherals(const std::vector<UUID>& identifiers) {
    auto host = le_->host;
    std::vector<std::shared_ptr<RemotePeripheral>> out;
    // The station is asked before m is taken, so the host's lock is not held during that call.
    auto inRange = host->station()->devicesInRange();
    std::lock_guard l(host->m);
    for (auto& id : identifiers) {
        const std::string key = id.string();
        // A peripheral met before is returned even when it is out of range. An unknown one has to
        // be in range or is left out, so the result can be shorter than the list asked for.
        auto it = le_->peripherals.find(key);
        if (it == le_->peripherals.end()) {
            // Compared as UUIDs, since the station's spelling of an id may differ from that of
            // string(). The entry is stored under the station's spelling, the one evaluateLocked
            // looks up; emplace keeps an existing object if that key is taken.
            auto d = std::find_if(inRange.begin(), inRange.end(), [&](auto& r) { return peerUUID(r.uniqueID) == id; });
            if (d == inRange.end()) continue;
            auto priv = std::make_shared<RemotePeripheral::Private>();
            priv->host = host;
            priv->central = weak_from_this();
            priv->peerID = d->uniqueID;
            priv->name = d->name;
            it = le_->peripherals.emplace(d->uniqueID, std::make_shared<RemotePeripheral>(id, priv)).first;
        }
        out.push_back(it->second);
    }
    return out;
}

void CentralManager::connect(const std::shared_ptr<RemotePeripheral>& peripheral) {
    auto self = shared_from_this();
    auto host = le_->host;
    // A peripheral of another manager is ignored without an event, because its state and link
    // belong to that manager.
    if (!peripheral || peripheral->p_->central.lock() != self) return;
    if (state() != ManagerState::PoweredOn) {
        callOn<CentralManagerDelegate>(queue_, delegate(), [self, peripheral](auto& d) {
            d.centralManagerDidFailToConnectPeripheral(*self, peripheral, leError(LEError::PoweredOff, "Bluetooth is not powered on"));
        });
        return;
    }
    lewire::Message hello{lewire::Op::Connect, lewire::Side::Central};
    std::string peer;
    {
        std::lock_guard l(host->m);
        auto& priv = *peripheral->p_;
        // A second call during an attempt or a connection raises no event of its own; the first
        // attempt's outcome speaks for both.
        if (priv.state == PeripheralState::Connected || priv.state == PeripheralState::Connecting) return;
        priv.state = PeripheralState::Connecting;
        // Each attempt gets a new number, which lets the answer handler below recognise an answer
        // that belongs to an attempt already given up.
        priv.link = host->nextLink++;
        hello.link = priv.link;
        peer = priv.peerID;
    }
    const uint16_t mine = le_settings::localMTU();
    hello.mtu = mine;
    std::weak_ptr<CentralManager> weak = self;
    host->send(peer, hello, [weak, peripheral, link = hello.link, mine, peer](Result<lewire::Answer> answer) {
        auto self = weak.lock();
        if (!self) return;
        auto host = self->le_->host;
        // An answer with an MTU under the minimum counts as a refusal, even if its result is
        // Success.
        bool ok = answer.ok() && answer->result == ATTResult::Success && answer->mtu >= kMinimumATTMTU;
        {
            std::lock_guard l(host->m);
            auto& priv = *peripheral->p_;
            // Say attempt 5 was cancelled and attempt 6 started before the answer to 5 came. The
            // links differ, so 5 is closed on the peer's side and the state of 6 is left alone.
            if (priv.link != link || priv.state != PeripheralState::Connecting) {
                // Cancelled meanwhile: the peer's side of the link goes too.
                if (ok) host->send(peer, {lewire::Op::Disconnect, lewire::Side::Central, link}, nullptr);
                return;
            }
            priv.state = ok ? PeripheralState::Connected : PeripheralState::Disconnected;
            if (ok) priv.mtu = std::min(mine, answer->mtu);
        }
        if (auto d = self->delegate().lock()) {
            if (ok) d->centralManagerDidConnectPeripheral(*self, peripheral);
            else
                d->centralManagerDidFailToConnectPeripheral(
                    *self, peripheral,
                    leError(LEError::ConnectionFailed,
                            answer.ok() ? "the peer refused the connection" : answer.error().description()));
        }
    });
}

void CentralManager::cancelPeripheralConnection(const std::shared_ptr<RemotePeripheral>& peripheral, bool force) {
    auto self = shared_from_this();
    auto host = le_->host;
    if (!peripheral || peripheral->p_->central.lock() != self) return;
    std::string peer;
    uint64_t link = 0;
    bool ours = false;
    std::vector<uint64_t> theirs;
    Later later;
    {
        std::lock_guard l(host->m);
        auto& priv = *peripheral->p_;
        peer = priv.peerID;
        // Forced, the cancel ends the underlying link whichever side opened it: the links the
        // peer opened to this device's peripheral role go too, and this side hears the
        // unsubscriptions.
        if (force) {
            // The numbers are collected before the drop removes them from serverLinks, since the
            // peer has to be told of each link after the lock is released.
            for (auto& [key, central] : host->serverLinks)
                if (key.first == peer) theirs.push_back(key.second);
            if (!theirs.empty())
                host->dropServerLinksLocked([&](const std::string& who, uint64_t) { return who == peer; }, later);
        }
        // True for an attempt still under way as well. Setting Disconnected makes the answer
        // handler in connect discard that attempt's answer.
        if (priv.state != PeripheralState::Disconnected) {
            ours = true;
            priv.state = PeripheralState::Disconnected;
            for (auto& [h, ch] : priv.byHandle) {
                std::lock_guard cl(ch->m_);
                ch->notifying_ = false;
            }
            link = priv.link;
        }
    }
    for (uint64_t l : theirs) host->send(peer, {lewire::Op::Disconnect, lewire::Side::Peripheral, l}, nullptr);
    runAll(later);
    // With nothing open or opening on this side there is no disconnect event, even if a forced
    // cancel ended links of the peer.
    if (!ours) return;
    host->send(peer, {lewire::Op::Disconnect, lewire::Side::Central, link}, nullptr);
    callOn<CentralManagerDelegate>(queue_, delegate(), [self, peripheral](auto& d) {
        // No error is given, which sets a disconnect that was asked for apart from one caused by
        // the peer or by the power.
        d.centralManagerDidDisconnectPeripheral(*self, peripheral, std::nullopt);
    });
}

// ---- remote peripheral ----

RemotePeripheral::RemotePeripheral(UUID identifier, std::shared_ptr<Private> p) : identifier_(std::move(identifier)), p_(std::move(p)) {}
RemotePeripheral::~RemotePeripheral() = default;

std::string RemotePeripheral::name() const {
    auto host = p_->host.lock();
    if (!host) return {};
    std::lock_guard l(host->m);
    return p_->name;
}

PeripheralState RemotePeripheral::state() const {
    auto host = p_->host.lock();
    if (!host) return PeripheralState::Disconnected;
    std::lock_guard l(host->m);
    return p_->state;
}

void RemotePeripheral::setDelegate(std::weak_ptr<RemotePeripheralDelegate> delegate) {
    std::lock_guard l(p_->dm);
    p_->delegate = std::move(delegate);
}

std::shared_ptr<RemotePeripheralDelegate> RemotePeripheral::delegate() const {
    std::lock_guard l(p_->dm);
    return p_->delegate.lock();
}

uint16_t RemotePeripheral::attMTU() const {
    auto host = p_->host.lock();
    if (!host) return kMinimumATTMTU;
    std::lock_guard l(host->m);
    // The stored value outlives the connection, so without a link the minimum is reported instead.
    return p_->state == PeripheralState::Connected ? p_->mtu : kMinimumATTMTU;
}

size_t RemotePeripheral::maximumWriteValueLength(bool withResponse) const {
    // A write without response has to fit into one packet, whose header takes 3 bytes: one for the
    // opcode and two for the handle. An MTU of 185 leaves 182. A write with response is limited by
    // the attribute's length only.
    return withResponse ? kMaxAttributeValueLength : static_cast<size_t>(attMTU() - 3);
}

std::vector<std::shared_ptr<RemoteService>> RemotePeripheral::services() const {
    auto host = p_->host.lock();
    if (!host) return {};
    std::lock_guard l(host->m);
    return p_->services;
}

std::vector<std::shared_ptr<RemoteCharacteristic>> RemoteService::characteristics() const {
    std::lock_guard l(m_);
    return characteristics_;
}

bool RemoteCharacteristic::isNotifying() const {
    std::lock_guard l(m_);
    return notifying_;
}

Bytes RemoteCharacteristic::value() const {
    std::lock_guard l(m_);
    return value_;
}

namespace {

// Runs f(delegate) on the central's queue.
void tellPeripheralDelegate(const std::shared_ptr<RemotePeripheral>& p, const std::shared_ptr<CentralManager>& central,
                            std::function<void(RemotePeripheralDelegate&)> f) {
    // Only queues the call, which makes it usable with the host's lock held. Unlike callOn it
    // reads the delegate when the block runs, so one set in the meantime gets the event.
    central->queue()->async([p, f = std::move(f)] {
        if (auto d = p->delegate()) f(*d);
    });
}

}  // namespace

void RemotePeripheral::discoverServices(const std::vector<UUID>& serviceUUIDs) {
    auto host = p_->host.lock();
    auto central = p_->central.lock();
    if (!host || !central) return;
    auto self = shared_from_this();
    uint64_t link = 0;
    {
        std::lock_guard l(host->m);
        if (p_->state != PeripheralState::Connected) {
            tellPeripheralDelegate(self, central, [self](auto& d) {
                d.peripheralDidDiscoverServices(*self, leError(LEError::NotConnected, "the peripheral is not connected"));
            });
            return;
        }
        link = p_->link;
    }
    host->send(p_->peerID, {lewire::Op::Discover, lewire::Side::Central, link}, [self, central, serviceUUIDs, link](Result<lewire::Answer> answer) {
        std::optional<Error> error;
        if (!answer.ok()) error = answer.error();
        else if (answer->result != ATTResult::Success) error = attError(answer->result);
        if (auto host = self->p_->host.lock(); host && !error) {
            std::lock_guard l(host->m);
            // The answer belongs to an earlier connection. Its handles may mean something else
            // now, so it is dropped, and this discovery raises no event.
            if (self->p_->link != link) return;
            // Characteristic objects stay the same across discoveries of the same handles.
            std::vector<std::shared_ptr<RemoteService>> found;
            for (auto& s : answer->services) {
                if (!serviceUUIDs.empty() && std::find(serviceUUIDs.begin(), serviceUUIDs.end(), s.uuid) == serviceUUIDs.end())
                    continue;
                auto existing = std::find_if(self->p_->services.begin(), self->p_->services.end(),
                                             [&](auto& r) { return r->handle() == s.handle && r->uuid() == s.uuid; });
                // A service with the same handle and UUID keeps its object, so pointers the
                // application holds still pass the ownership check in discoverCharacteristics.
                found.push_back(existing != self->p_->services.end() ? *existing
                                                                    : std::make_shared<RemoteService>(s.uuid, s.primary, s.handle));
                self->p_->offered[s.handle] = s.characteristics;
            }
            // The list is replaced, not added to. After a discovery limited to some UUIDs,
            // services found earlier and not among them are no longer this peripheral's, and
            // discovering their characteristics gives InvalidHandle.
            self->p_->services = std::move(found);
        }
        tellPeripheralDelegate(self, central, [self, error](auto& d) { d.peripheralDidDiscoverServices(*self, error); });
    });
}

void RemotePeripheral::discoverCharacteristics(const std::vector<UUID>& characteristicUUIDs,
                                               const std::shared_ptr<RemoteService>& service) {
    auto host = p_->host.lock();
    auto central = p_->central.lock();
    if (!host || !central) return;
    auto self = shared_from_this();
    std::optional<Error> error;
    {
        std::lock_guard l(host->m);
        // A null service or one from another peripheral is not found in the list and ends in the
        // InvalidHandle case.
        bool ours = service && std::find(p_->services.begin(), p_->services.end(), service) != p_->services.end();
        if (p_->state != PeripheralState::Connected) error = leError(LEError::NotConnected, "the peripheral is not connected");
        else if (!ours) error = leError(LEError::InvalidHandle, "the service is not this peripheral's");
        else {
            std::vector<std::shared_ptr<RemoteCharacteristic>> chars;
            // Works from what discoverServices stored, so the peer is not asked again;
            // characteristics it has added since show only after another service discovery.
            for (auto& e : p_->offered[service->handle()]) {
                if (!characteristicUUIDs.empty() &&
                    std::find(characteristicUUIDs.begin(), characteristicUUIDs.end(), e.uuid) == characteristicUUIDs.end())
                    continue;
                auto& known = p_->byHandle[e.handle];
                // The known object is kept while handle and UUID agree, and with it its value and
                // notifying flag. If the handle now names another UUID, a new object takes its
                // place.
                if (!known || known->uuid() != e.uuid) known = std::make_shared<RemoteCharacteristic>(e.uuid, e.properties, e.handle, service);
                chars.push_back(known);
            }
            std::lock_guard sl(service->m_);
            service->characteristics_ = std::move(chars);
        }
    }
    tellPeripheralDelegate(self, central, [self, service, error](auto& d) { d.peripheralDidDiscoverCharacteristics(*self, service, error); });
}

void RemotePeripheral::setNotifyValue(bool enabled, const std::shared_ptr<RemoteCharacteristic>& characteristic) {
    auto host = p_->host.lock();
    auto central = p_->central.lock();
    if (!host || !central) return;
    auto self = shared_from_this();
    uint64_t link = 0;
    std::optional<Error> error;
    {
        std::lock_guard l(host->m);
        using namespace characteristic_property;
        error = p_->refusalFor(characteristic);
        // The properties are looked at only when refusalFor found nothing wrong, which also rules
        // out a null pointer here.
        if (!error && !(characteristic->properties() & (kNotify | kIndicate | kNotifyEncryptionRequired)))
            error = attError(ATTResult::RequestNotSupported);
        link = p_->link;
    }
    if (error) {
        tellPeripheralDelegate(self, central, [self, characteristic, error](auto& d) {
            d.peripheralDidUpdateNotificationState(*self, characteristic, error);
        });
        return;
    }
    lewire::Message m{lewire::Op::Subscribe, lewire::Side::Central, link, 0, characteristic->handle(), enabled};
    host->send(p_->peerID, m, [self, weakCentral = std::weak_ptr(central), characteristic, enabled](Result<lewire::Answer> answer) {
        std::optional<Error> error;
        if (!answer.ok()) error = answer.error();
        else if (answer->result != ATTResult::Success) error = attError(answer->result);
        if (!error) {
            std::lock_guard cl(characteristic->m_);
            // Set only after the peer agreed, so a refused or failed request leaves the old state.
            // It is set before the delegate is told, so isNotifying already shows the new state in
            // that callback.
            characteristic->notifying_ = enabled;
        }
        // Answers come on the station's queue; the delegate is told on its manager's, as every
        // other event of this peripheral is.
        if (auto central = weakCentral.lock())
            tellPeripheralDelegate(self, central, [self, characteristic, error](auto& d) {
                d.peripheralDidUpdateNotificationState(*self, characteristic, error);
            });
    });
}

void RemotePeripheral::writeValue(const Bytes& value, const std::shared_ptr<RemoteCharacteristic>& characteristic) {
    auto host = p_->host.lock();
    auto central = p_->central.lock();
    if (!host || !central) return;
    auto self = shared_from_this();
    uint64_t link = 0;
    std::optional<Error> error;
    {
        std::lock_guard l(host->m);
        error = p_->refusalFor(characteristic);
        // Checked here so that a value over the limit is refused without being sent.
        if (!error && value.size() > kMaxAttributeValueLength)
            error = leError(LEError::InvalidParameters, "a value is at most 512 bytes");
        link = p_->link;
    }
    if (error) {
        tellPeripheralDelegate(self, central, [self, characteristic, error](auto& d) {
            d.peripheralDidWriteValue(*self, characteristic, error);
        });
        return;
    }
    lewire::Message m{lewire::Op::Write, lewire::Side::Central, link, 0, characteristic->handle(), false, value};
    host->send(p_->peerID, m, [self, weakCentral = std::weak_ptr(central), characteristic](Result<lewire::Answer> answer) {
        std::optional<Error> error;
        if (!answer.ok()) {
            auto& e = answer.error();
            // A timeout of the medium is turned into this layer's own error, so callers need not
            // know the medium's domain. Other failures pass through unchanged.
            error = e.domain() == kMediumErrorDomain && e.code() == static_cast<int64_t>(MediumError::TimedOut)
                        ? leError(LEError::ConnectionTimeout, "the peer did not answer the write")
                        : e;
        } else if (answer->result != ATTResult::Success) {
            error = attError(answer->result);
        }
        if (auto central = weakCentral.lock())
            tellPeripheralDelegate(self, central, [self, characteristic, error](auto& d) {
                d.peripheralDidWriteValue(*self, characteristic, error);
            });
    });
}

void RemotePeripheral::readValue(const std::shared_ptr<RemoteCharacteristic>& characteristic) {
    auto host = p_->host.lock();
    auto central = p_->central.lock();
    if (!host || !central) return;
    auto self = shared_from_this();
    uint64_t link = 0;
    std::optional<Error> error;
    {
        std::lock_guard l(host->m);
        error = p_->refusalFor(characteristic);
        // Taken under the same lock as the check, so number and connected state belong together.
        // If the link ends before the request arrives, the peer no longer knows the number and
        // refuses it.
        link = p_->link;
    }
    if (error) {
        tellPeripheralDelegate(self, central, [self, characteristic, error](auto& d) {
            d.peripheralDidUpdateValue(*self, characteristic, error);
        });
        return;
    }
    // The peer decides what may be read: its answer, not the properties seen here.
    lewire::Message m{lewire::Op::Read, lewire::Side::Central, link, 0, characteristic->handle()};
    host->send(p_->peerID, m, [self, weakCentral = std::weak_ptr(central), characteristic](Result<lewire::Answer> answer) {
        std::optional<Error> error;
        Bytes value;
        if (!answer.ok()) {
            auto& e = answer.error();
            error = e.domain() == kMediumErrorDomain && e.code() == static_cast<int64_t>(MediumError::TimedOut)
                        ? leError(LEError::ConnectionTimeout, "the peer did not answer the read")
                        : e;
        } else if (answer->result != ATTResult::Success) {
            error = attError(answer->result);
        } else {
            value = std::move(answer->value);
        }
        // The value is set on the delegate's queue, as for a notification.
        if (auto central = weakCentral.lock())
            tellPeripheralDelegate(self, central, [self, characteristic, error, value](auto& d) {
                // On an error the last good value stays in place, and the delegate learns of the
                // failure from the error alone.
                if (!error) {
                    std::lock_guard cl(characteristic->m_);
                    characteristic->value_ = value;
                }
                d.peripheralDidUpdateValue(*self, characteristic, error);
            });
    });
}

// ---- peripheral manager ----

std::optional<Bytes> MutableCharacteristic::value() const {
    std::lock_guard l(m_);
    return value_;
}

std::vector<std::shared_ptr<RemoteCentral>> MutableCharacteristic::subscribedCentrals() const {
    std::lock_guard l(m_);
    return subscribed_;
}

void PeripheralManager::addService(const std::shared_ptr<MutableService>& service) {
    auto self = shared_from_this();
    auto host = le_->host;
    std::optional<Error> error;
    {
        std::lock_guard l(host->m);
        // All checks come before the first handle is given out, so a refused service leaves
        // nothing behind in the host's maps. The outcome, good or bad, is told to the delegate
        // below.
        if (!service) error = leError(LEError::InvalidParameters, "no service");
        else if (state() != ManagerState::PoweredOn) error = leError(LEError::PoweredOff, "Bluetooth is not powered on");
        else if (host->serviceHandles.count(service.get())) error = leError(LEError::InvalidParameters, "the service is published already");
        else if (std::any_of(service->characteristics.begin(), service->characteristics.end(), [&](auto& c) {
                     return !c || host->characteristicHandles.count(c.get());
                 }))
            error = leError(LEError::InvalidParameters, "a characteristic belongs to another service");
        else if (service->characteristics.size() > lewire::kMaxCharacteristics)
            error = leError(LEError::InvalidParameters, "too many characteristics");
        else {
            host->serviceHandles[service.get()] = host->nextHandle++;
            for (auto& c : service->characteristics) {
                uint16_t h = host->nextHandle++;
                host->characteristicHandles[c.get()] = h;
                // Makes the characteristic reachable for peers: requests name only the handle, and
                // this entry leads back to the manager that has to answer.
                host->attributes[h] = {self, c};
            }
            le_->services.push_back(service);
        }
    }
    callOn<PeripheralManagerDelegate>(queue_, delegate(), [self, service, error](auto& d) {
        d.peripheralManagerDidAddService(*self, service, error);
    });
}

void PeripheralManager::removeService(const std::shared_ptr<MutableService>& service) {
    auto host = le_->host;
    std::lock_guard l(host->m);
    auto it = std::find(le_->services.begin(), le_->services.end(), service);
    // A service that is not published here, a null one included, is left alone, which also makes a
    // second removal harmless.
    if (it == le_->services.end()) return;
    host->serviceHandles.erase(service.get());
    for (auto& c : service->characteristics) {
        auto h = host->characteristicHandles.find(c.get());
        if (h == host->characteristicHandles.end()) continue;
        host->attributes.erase(h->second);
        host->characteristicHandles.erase(h);
    }
    le_->services.erase(it);
}

void PeripheralManager::removeAllServices() {
    std::vector<std::shared_ptr<MutableService>> all;
    {
        std::lock_guard l(le_->host->m);
        // A copy, because removeService takes the lock itself and erases from the list that would
        // otherwise be walked.
        all = le_->services;
    }
    for (auto& s : all) removeService(s);
}

void PeripheralManager::startAdvertising(const AdvertisingOptions& options) {
    auto self = shared_from_this();
    auto host = le_->host;
    std::optional<Error> error;
    Later later;
    {
        std::lock_guard l(host->m);
        if (state() != ManagerState::PoweredOn) error = leError(LEError::PoweredOff, "Bluetooth is not powered on");
        else if (options.manufacturerData.size() > kMaxManufacturerDataLength)
            error = leError(LEError::InvalidParameters, "manufacturer data of " + std::to_string(options.manufacturerData.size()) +
                                                            " bytes is over 28");
        else {
            // Calling this while already advertising replaces the options, and the station
            // publishes the new data under the same advertiser id.
            le_->advertising = true;
            le_->advertised = options;
            host->publishAdvertisementLocked(later);
        }
    }
    runAll(later);
    callOn<PeripheralManagerDelegate>(queue_, delegate(), [self, error](auto& d) { d.peripheralManagerDidStartAdvertising(*self, error); });
}

void PeripheralManager::stopAdvertising() {
    auto host = le_->host;
    Later later;
    {
        std::lock_guard l(host->m);
        // Without a running advertisement there is nothing to withdraw, and the others on the
        // station need no new publication.
        if (!le_->advertising) return;
        le_->advertising = false;
        host->publishAdvertisementLocked(later);
    }
    runAll(later);
}

bool PeripheralManager::isAdvertising() const {
    std::lock_guard l(le_->host->m);
    return le_->advertising;
}

bool PeripheralManager::updateValue(const Bytes& value, const std::shared_ptr<MutableCharacteristic>& characteristic,
                                    const std::vector<std::shared_ptr<RemoteCentral>>& centrals) {
    if (!characteristic || value.size() > kMaxAttributeValueLength || state() != ManagerState::PoweredOn) return false;
    auto host = le_->host;
    std::vector<std::shared_ptr<RemoteCentral>> targets;
    uint16_t handle = 0;
    {
        std::lock_guard l(host->m);
        auto h = host->characteristicHandles.find(characteristic.get());
        if (h == host->characteristicHandles.end()) return false;
        handle = h->second;
        auto subscribed = characteristic->subscribedCentrals();
        // An empty list stands for all subscribers. Named centrals that are not subscribed are
        // passed over, and with no target left the call still returns true unless the queue is
        // full.
        for (auto& c : centrals.empty() ? subscribed : centrals)
            if (std::find(subscribed.begin(), subscribed.end(), c) != subscribed.end()) targets.push_back(c);
        // The test is made before this call's targets are added, so one call is taken whole or not
        // at all. With a capacity of 10, 9 in flight and 3 targets it goes through and leaves 12;
        // the next is refused until the count is under 10.
        if (le_->inFlight >= le_->capacity) {
            le_->wantsReady = true;
            return false;
        }
        le_->inFlight += targets.size();
    }
    std::weak_ptr<PeripheralManager> weak = shared_from_this();
    for (auto& c : targets) {
        lewire::Message m{lewire::Op::Notify, lewire::Side::Peripheral, c->linkForSimulation(), 0, handle, false, value};
        // The content of the answer is not looked at: a refusal or a timeout frees the slot just
        // as a success does, otherwise lost peers would fill the queue for good.
        host->send(c->identifier().string(), m, [weak](Result<lewire::Answer>) {
            auto self = weak.lock();
            if (!self) return;
            bool ready = false;
            {
                std::lock_guard l(self->le_->host->m);
                auto& le = *self->le_;
                if (le.inFlight) --le.inFlight;
                // The flag is cleared in the same step, so one refusal leads to one ready event
                // however many answers follow.
                if (le.wantsReady && le.inFlight < le.capacity) {
                    le.wantsReady = false;
                    ready = true;
                }
            }
            if (ready)
                callOn<PeripheralManagerDelegate>(self->queue_, self->delegate(),
                                                  [self](auto& d) { d.peripheralManagerIsReadyToUpdateSubscribers(*self); });
        });
    }
    return true;
}

void PeripheralManager::respond(const ATTRequest& request, ATTResult result) {
    Station::Answer answer;
    bool read = false;
    {
        std::lock_guard l(le_->host->m);
        auto it = le_->pendingWrites.find(request.idForSimulation);
        // Unknown, already answered and timed out requests end here without effect, so a late or
        // repeated respond does no harm.
        if (it == le_->pendingWrites.end()) return;
        answer = std::move(it->second);
        le_->pendingWrites.erase(it);
        read = le_->pendingReads.erase(request.idForSimulation) > 0;
    }
    // Only a successful read carries a value. Writes and refusals send the bare result, and
    // whatever the request holds as value is ignored.
    if (!read || result != ATTResult::Success) return answer(answerBytes(result));
    // The delegate filled in the value, so its length is checked here as serveRead does for fixed
    // values; the peer gets an ATT error in place of an oversized answer.
    if (request.value.size() > kMaxAttributeValueLength) return answer(answerBytes(ATTResult::InvalidAttributeValueLength));
    answer(lewire::encode(lewire::Answer{ATTResult::Success, 0, {}, request.value}));
}

void PeripheralManager::setDesiredConnectionLatency(ConnectionLatency latency, const std::shared_ptr<RemoteCentral>& central) {
    if (!central) return;
    std::lock_guard l(le_->host->m);
    // Kept by the central's identifier, not by its link, so the wish is still there after the
    // central reconnects. A second call replaces the first.
    le_->latency[central->identifier()] = latency;
}

std::optional<ConnectionLatency> PeripheralManager::desiredConnectionLatency(const UUID& central) const {
    std::lock_guard l(le_->host->m);
    auto it = le_->latency.find(central);
    if (it == le_->latency.end()) return std::nullopt;
    return it->second;
}

void PeripheralManager::setTransmitQueueCapacityForTesting(size_t capacity) {
    std::lock_guard l(le_->host->m);
    // Takes effect at the next updateValue. Notifications already in flight are kept and counted,
    // even if there are more of them than the new capacity allows.
    le_->capacity = capacity;
}

}  // namespace kestros::bt
