/*
 * Carries messages between a client and one nearby peer over a single Bluetooth LE characteristic,
 * in one of two roles. The scanner finds a paired device, connects, writes chunks and reads
 * notified values; the advertiser offers the service, sends chunks as notifications and takes
 * writes. Both close a message with an end marker and share dataToSend_ and waitingMessages_, but
 * each has its own sending loop: peripheralDidWriteValue goes on at each acknowledged write,
 * sendValueByUpdatingCharacteristic until the transmit queue is full. A start in one role is
 * refused while the other is active. connectionDied takes down whatever is running.
 */
#include "nearbeld/NBLTransfer.h"

#include <fmt/format.h>

#include <algorithm>

#include "kestros/bt/LowEnergySettings.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/prefs/Preferences.h"
#include "nearbeld/DBDeviceType.h"
#include "nearbeld/NBLLog.h"
#include "nearbeld/NBLLogging.h"
#include "nearbeld/NBLMessageKeys.h"
#include "nearbeld/NBLMetrics.h"
#include "nearbeld/NBLScanningRates.h"
#include "nearbeld/NBLUtilities/NBLPowerLog.h"
#include "nearbeld/QPCConnection.h"

namespace nearbeld {

namespace bt = kestros::bt;
namespace prefs = kestros::prefs;
using kestros::notify::NotificationCenter;
using Bytes = std::vector<uint8_t>;

namespace {

constexpr const char* kTransferState = "kTransferState";
constexpr const char* kTransferData = "kTransferData";
constexpr const char* kTransferErrorType = "kTransferErrorType";
constexpr const char* kScannerDidUpdateState = "kTransferScannerDidUpdateState";
constexpr const char* kAdvertiserDidUpdateState = "kTransferAdvertiserDidUpdateState";
constexpr const char* kDidReceiveData = "kTransferDidReceiveData";
constexpr const char* kComplete = "kTransferComplete";
constexpr const char* kDidFailWithError = "kTransferDidFailWithError";
constexpr const char* kDidFailToStartScanning = "kTransferDidFailToStartScanning";
constexpr const char* kDidFailToStartAdvertising = "kTransferDidFailToStartAdvertising";
constexpr const char* kPowerEvent = "NBRTransferScan";
constexpr const char* kDiscoveredTelvista = "nDBDiscoveredDeviceTelvista";
constexpr const char* kAdvertisingStartedNotice = "nDBTelvistaSetupAdvertisingStarted";
constexpr int32_t kType = DBDeviceTypeTelvistaSetup;
constexpr int64_t kRateType = NBLScanningRateTypeTelvistaSetup;
// Four zero bytes: in round brackets 4 is the count and 0 the value, while braces would give the
// two bytes 4 and 0.
const Bytes kAdvertisementPayload(4, 0);

// The terminating zero is not included, so a marker on the air is exactly as long as its text.
Bytes marker(const char* text) { return Bytes(text, text + std::char_traits<char>::length(text)); }

// Compares the whole value: one that merely begins with a marker's text is not that marker.
bool is(std::span<const uint8_t> value, const char* text) {
    const auto m = marker(text);
    return value.size() == m.size() && std::equal(value.begin(), value.end(), m.begin());
}

// The parse result is dereferenced unchecked, so only a text known to be a valid UUID may be
// passed.
kestros::UUID uuidOf(const char* text) { return *kestros::UUID::parse(text); }

}  // namespace

// Markers travel in the same characteristic as data, so a chunk that equals one would be taken for
// it. Such a chunk gets an escape byte in front. So does a chunk that begins with that byte,
// because the decoder strips a leading one. A 20-byte chunk starting with the escape byte goes out
// as 21 bytes and is decoded to the same 20.
Bytes NBLTransferEncodeChunk(std::span<const uint8_t> chunk) {
    const bool escape = (!chunk.empty() && chunk[0] == kTransferEscape) || is(chunk, kTransferMarkerEOM) ||
                        is(chunk, kTransferMarkerComplete) || is(chunk, kTransferMarkerFail) ||
                        is(chunk, kTransferMarkerInvalidConnection);
    Bytes out;
    out.reserve(chunk.size() + 1);
    if (escape) out.push_back(kTransferEscape);
    out.insert(out.end(), chunk.begin(), chunk.end());
    return out;
}

// The escape is tested first, so an escaped marker comes out as data. Just one byte is stripped,
// and a lone escape byte gives empty data. The invalid-connection marker is known only to the
// scanner, because the advertiser is the side that sends it; the advertiser reads the same text as
// data.
NBLTransferValue NBLTransferDecodeValue(std::span<const uint8_t> value, bool scannerRole) {
    using Kind = NBLTransferValue::Kind;
    if (!value.empty() && value[0] == kTransferEscape) return {Kind::Data, Bytes(value.begin() + 1, value.end())};
    if (is(value, kTransferMarkerEOM)) return {Kind::EndOfMessage, {}};
    if (is(value, kTransferMarkerComplete)) return {Kind::Complete, {}};
    if (is(value, kTransferMarkerFail)) return {Kind::Fail, {}};
    if (scannerRole && is(value, kTransferMarkerInvalidConnection)) return {Kind::InvalidConnection, {}};
    return {Kind::Data, Bytes(value.begin(), value.end())};
}

NBLTransfer::NBLTransfer(std::shared_ptr<QPCConnection> connection, std::optional<std::string> processName,
                         std::shared_ptr<DaemonBluetooth> owner)
    : connection_(std::move(connection)), processName_(std::move(processName)), owner_(std::move(owner)) {}

// The peripheral manager and the observers need a shared or weak pointer to the object, so they
// are set up here and not in the constructor. Discoveries and central states are observed for this
// owner object only, which may be one the caller passed instead of the shared one.
std::shared_ptr<NBLTransfer> NBLTransfer::initWithConnection(std::shared_ptr<QPCConnection> connection,
                                                             std::optional<std::string> processName,
                                                             std::shared_ptr<DaemonBluetooth> owner,
                                                             std::shared_ptr<bt::Station> station) {
    if (!owner) owner = DaemonBluetooth::shared();
    auto self = std::make_shared<NBLTransfer>(std::move(connection), std::move(processName), owner);
    bt::PeripheralManager::Options options;
    options.station = std::move(station);
    options.tellInitialState = true;
    self->peripheralManager_ = bt::PeripheralManager::create(self, kestros::dispatch::Queue::main(), options);
    self->observe(kDiscoveredTelvista, owner.get(), &NBLTransfer::transferPeripheralDiscovered);
    self->observe(kNBRSRSystemLocked, nullptr,
                  [](NBLTransfer& t, const kestros::notify::Notification&) { t.updateLockState(); });
    self->observe(kDBCentralStateChanged, owner.get(),
                  [](NBLTransfer& t, const kestros::notify::Notification&) { t.centralStateChanged(); });
    // Gives the client the central's present state right away; later changes come through the
    // observer above.
    self->centralStateChanged();
    return self;
}

NBLTransfer::~NBLTransfer() { connectionDied(); }

// Yields 0 when there is no connection, so the power log can be written without a check.
int32_t NBLTransfer::pid() const { return connection_ ? connection_->clientPID() : 0; }

void NBLTransfer::post(Object message) const {
    if (connection_) connection_->postMessage(message);
}

void NBLTransfer::postEvent(const char* eventType) const {
    post(Object::dictionary({{kEventType, Object::text(eventType)}}));
}

// Without a text the error key is left out altogether, so the client can tell a failure with no
// reason given from one with an empty reason.
void NBLTransfer::postError(const char* eventType, const std::optional<std::string>& text) const {
    Object message = Object::dictionary({{kEventType, Object::text(eventType)}});
    if (text) message.set(kTransferErrorType, Object::text(*text));
    post(std::move(message));
}

void NBLTransfer::observe(const std::string& name, const void* object,
                          void (NBLTransfer::*handler)(const kestros::notify::Notification&)) {
    observe(name, object, [handler](NBLTransfer& t, const kestros::notify::Notification& n) { (t.*handler)(n); });
}

// Keeps one observer per name: an earlier one for the same name is removed first, even if it was
// for another object. This lets advertise subscribe again on each round without advertisingStarted
// running twice for one notification.
void NBLTransfer::observe(const std::string& name, const void* object,
                          std::function<void(NBLTransfer&, const kestros::notify::Notification&)> handler) {
    stopObserving(name);
    observations_[name] =
        NotificationCenter::defaultCenter().addWeakObserver<NBLTransfer>(weak_from_this(), name, object, std::move(handler));
}

// A name that is not observed is ignored, so observe can call this before the first subscription
// too.
void NBLTransfer::stopObserving(const std::string& name) {
    if (auto had = observations_.find(name); had != observations_.end()) {
        NotificationCenter::defaultCenter().removeObserver(had->second);
        observations_.erase(had);
    }
}

void NBLTransfer::messageArrived(const Object& message) {
    auto type = message.textFor(kEventType);
    const std::string t = type.value_or("");
    if (t == "kTransferStartScan") {
        msgStartScan();
    } else if (t == "kTransferStopScan") {
        msgStopScan();
    } else if (t == "kTransferStartAdvertising") {
        msgStartAdvertising();
    } else if (t == "kTransferStopAdvertising") {
        msgStopAdvertising();
    } else if (t == "kTransferSendData") {
        // Data that is missing or not bytes is handled as an empty message. The scanner role
        // refuses it, while the advertiser role with nothing in progress sends an end marker
        // alone.
        const Object* data = message.get(kTransferData);
        msgSendData(data && data->kind() == Object::Kind::Bytes ? data->bytesValue() : Bytes{});
    } else if (t == "kTransferCloseTransfer") {
        msgCloseTransfer();
    } else if (t == "kTransferIgnoreDevice") {
        msgIgnoreDevice();
    } else {
        NBLLog(kNBLLogError, "Transfer for {} received unknown message: {}", NBLDescribe(processName_),
               message.description());
    }
}

// ---- State ----

void NBLTransfer::centralStateChanged() {
    const int32_t state = owner_->centralState();
    // The number goes to the client unchanged, so a value outside 0 to 3 is logged and held back.
    if (state < 0 || state > 3) {
        NBLLog(kNBLLogError, "centralState changed to something we're not familiar with: {}", state);
        return;
    }
    post(Object::dictionary({{kEventType, Object::text(kScannerDidUpdateState)},
                             {kTransferState, Object::int64(state)}}));
}

// Reduces the manager's states to the range 0 to 3 that the scanner side reports too. Unsupported,
// unauthorised and off all become 2, and on becomes 3.
void NBLTransfer::peripheralManagerDidUpdateState(bt::PeripheralManager& manager) {
    int64_t state = 0;
    switch (manager.state()) {
    case bt::ManagerState::Unknown: state = 0; break;
    case bt::ManagerState::Resetting: state = 1; break;
    case bt::ManagerState::Unsupported:
    case bt::ManagerState::Unauthorized:
    case bt::ManagerState::PoweredOff: state = 2; break;
    case bt::ManagerState::PoweredOn: state = 3; break;
    }
    post(Object::dictionary({{kEventType, Object::text(kAdvertiserDidUpdateState)},
                             {kTransferState, Object::int64(state)}}));
}

// Devices named by msgIgnoreDevice are forgotten when the lock notification finds a lock state
// other than 0, and may then be connected to again.
void NBLTransfer::updateLockState() {
    if (NBLScanningRates::shared()->systemLockState() != 0) ignoredDevices_.clear();
}

// Asked of the preferences on each call and not cached here, so transferPeripheralDiscovered
// judges each device by the setting of that moment. A value that is missing or not a number gives
// the default.
int64_t NBLTransfer::cutoff() const {
    prefs::synchronize(kNBLDebugDomain, prefs::kCurrentUser, prefs::kAnyHost);
    auto value = prefs::copyValue(kTransferCutoffKey, kNBLDebugDomain, prefs::kCurrentUser, prefs::kAnyHost);
    return value && value->isNumber() ? value->asInt64() : kTransferDefaultCutoff;
}

// ---- Scanner role ----

void NBLTransfer::msgStartScan() {
    // The roles share dataToSend_ and waitingMessages_, so they must not run together;
    // msgStartAdvertising has the matching check.
    if (advertising_) {
        postError(kDidFailToStartScanning, "NBRTransfer already in advertising mode");
        return;
    }
    scanning_ = true;
    // The rate type is registered only at lock state 0, but the scan itself is started in any lock
    // state.
    if (NBLScanningRates::shared()->systemLockState() == 0) NBLScanningRates::shared()->addType(kRateType, this);
    if (owner_->startDeviceScan(kType, kTransferDefaultCutoff, std::nullopt, std::nullopt, options_, this)) {
        logPowerEvent(kPowerEvent, "Start", processName_, pid());
        return;
    }
    scanning_ = false;
    NBLScanningRates::shared()->removeType(kRateType, this);
    postError(kDidFailToStartScanning, "Failed to start scanning");
    submitLeScanStartResultMetric(processName_, kType, "Scanning failed", 6);
}

// Ends discovery only: a link that is already up stays connected. msgSendData takes new data in
// this role only while scanning_ is set.
void NBLTransfer::msgStopScan() {
    if (!scanning_) return;
    scanning_ = false;
    NBLScanningRates::shared()->removeType(kRateType, this);
    // Unlike a stop of one type, this also holds while the central is off: the scan must not come
    // back with the radio.
    owner_->stopAllDeviceScans(this);
    logPowerEvent(kPowerEvent, "Stop", processName_, pid());
}

// Puts a device through a row of checks; the first one it fails drops it without a word to the
// client, and a later notification is judged afresh. With a cutoff of -50, a reading of -40 goes
// on, while -60 and 5 are dropped.
void NBLTransfer::transferPeripheralDiscovered(const kestros::notify::Notification& notification) {
    const auto* rssiValue = notification.userInfo.get(kDeviceRSSI);
    const auto* peripheralValue = notification.userInfo.get(kDevicePeripheral);
    if (!rssiValue || !rssiValue->isNumber() || !peripheralValue || !peripheralValue->isString()) return;
    const int64_t rssi = rssiValue->asInt64();
    auto identifier = kestros::UUID::parse(peripheralValue->stringValue());
    if (!identifier) return;
    // A positive reading is not a reading.
    if (rssi < cutoff() || rssi > 0) return;
    // connectingPeripheral_ stays set after the connection is made, until it ends, so this also
    // keeps a second device out during a whole transfer.
    if (connectingPeripheral_) {
        NBLLog(kNBLLogDetail,
               "Discovered {} ({}) but not attempting to connect as we're already connecting to something else",
               identifier->string(), rssi);
        return;
    }
    if (ignoredDevices_.count(*identifier)) return;
    // Set-up secrets go only to a box this device is paired with, over the encrypted link that
    // pairing gives; an unpaired one is never connected to.
    if (!bt::le_settings::bondedWith(identifier->string())) {
        NBLLog(kNBLLogNotable, "Discovered {} ({}) but not connecting: it is not paired with this device",
               identifier->string(), rssi);
        return;
    }
    auto found = owner_->retrievePeripheralsWithIdentifiers({*identifier});
    if (found.empty()) return;
    // Stored, and given its delegate, before the connect call: peripheralDidConnect compares
    // against this member and would turn away an answer that came before it was set.
    connectingPeripheral_ = found.front();
    connectingPeripheral_->setDelegate(weak_from_this());
    owner_->connectPeripheral(connectingPeripheral_);
}

void NBLTransfer::peripheralDidConnect(bt::RemotePeripheral& peripheral) {
    if (connectingPeripheral_.get() != &peripheral) {
        NBLLog(kNBLLogError, "Connected to {} that we were not connecting to", peripheral.identifier().string());
        return;
    }
    // No service is named here; peripheralDidDiscoverServices picks the wanted one out by its
    // UUID.
    peripheral.discoverServices({});
}

// Frees the slot, so the next discovery may connect again, to this device too. The client gets no
// message about it; only a metric is submitted.
void NBLTransfer::peripheralDidFailToConnect(bt::RemotePeripheral& peripheral, const kestros::Error& error) {
    if (connectingPeripheral_.get() != &peripheral) return;
    connectingPeripheral_.reset();
    submitLeConnectionResultMetric(processName_, peripheral.identifier().string(), error.description(), 12);
}

void NBLTransfer::peripheralDidDiscoverServices(bt::RemotePeripheral& peripheral,
                                                const std::optional<kestros::Error>& error) {
    if (error) {
        NBLLog(kNBLLogError, "Error discovering services: {}", error->description());
        postError(kDidFailWithError, "Couldn't discover services");
        closeLink();
        return;
    }
    // One link of the chain connect, services, characteristics, subscribe. writeCharacteristic_ is
    // set at its end, and until then msgSendData refuses to send.
    for (const auto& service : peripheral.services())
        if (service->uuid() == uuidOf(kTransferServiceUUID))
            peripheral.discoverCharacteristics({uuidOf(kTransferCharacteristicUUID)}, service);
}

void NBLTransfer::peripheralDidDiscoverCharacteristics(bt::RemotePeripheral& peripheral,
                                                       const std::shared_ptr<bt::RemoteService>& service,
                                                       const std::optional<kestros::Error>& error) {
    if (error) {
        NBLLog(kNBLLogError, "Error discovering characteristics: {}", error->description());
        postError(kDidFailWithError, "Couldn't discover required characteristics");
        closeLink();
        return;
    }
    // The same characteristic works both ways: values come in as notifications, hence the
    // subscription, and go out as writes, hence the kept pointer.
    for (const auto& characteristic : service->characteristics()) {
        if (characteristic->uuid() != uuidOf(kTransferCharacteristicUUID)) continue;
        peripheral.setNotifyValue(true, characteristic);
        writeCharacteristic_ = characteristic;
    }
    // Tells the client the link is ready for sending.
    postEvent(kDidReceiveData);
}

// Only asks for the disconnect; the state of the link is cleared in peripheralDidDisconnect. The
// unsubscribe has to come while the link is still up, and it is what the advertiser role takes as
// the end of a transfer.
void NBLTransfer::closeLink() {
    if (connectingPeripheral_ && writeCharacteristic_) {
        NBLLog(kNBLLogDetail, "Unsubscribe before disconnecting");
        connectingPeripheral_->setNotifyValue(false, writeCharacteristic_);
    }
    if (connectingPeripheral_) owner_->disconnectPeripheral(connectingPeripheral_, false);
}

// closeLink needs writeCharacteristic_ for its unsubscribe, so the pointer is dropped only
// afterwards. Callers pass false for close when there is no connected link to end.
void NBLTransfer::refuseSend(const char* text, bool close) {
    postError(kDidFailWithError, text);
    if (close) {
        closeLink();
        writeCharacteristic_.reset();
    }
}

void NBLTransfer::write(const Bytes& value) {
    if (connectingPeripheral_ && writeCharacteristic_) connectingPeripheral_->writeValue(value, writeCharacteristic_);
}

// Ends a transfer from the scanner's side. sendingTransferComplete_ makes the acknowledgement of
// this write unsubscribe and disconnect, and disconnectingFromAdvertiser_ has that disconnect
// reported as a completion and not as an error.
void NBLTransfer::writeComplete() {
    closeAfterSending_ = false;
    write(marker(kTransferMarkerComplete));
    sendingTransferComplete_ = true;
    disconnectingFromAdvertiser_ = true;
}

// Overwrites dataToSend_, so it must not be called while a message is in flight; msgSendData
// queues the new one then. sentPacketSize_ records how many bytes the write covers, for
// peripheralDidWriteValue to remove once it is acknowledged.
void NBLTransfer::startWriting(Bytes data) {
    dataToSend_ = std::move(data);
    endMarkerWritten_ = false;
    writeRetries_ = 0;
    sentPacketSize_ = uint32_t(std::min(kTransferChunkSize, dataToSend_.size()));
    writeCurrent();
}

// Builds the value from the flags and the front of dataToSend_, neither of which changes before an
// acknowledgement. The same call therefore serves a first write and a retry.
void NBLTransfer::writeCurrent() {
    if (sendingTransferComplete_)
        write(marker(kTransferMarkerComplete));
    else if (endMarkerWritten_)
        write(marker(kTransferMarkerEOM));
    else
        write(NBLTransferEncodeChunk(std::span(dataToSend_).first(std::min<size_t>(sentPacketSize_, dataToSend_.size()))));
}

// Each acknowledged write brings on the next. With a chunk size of 100, a message of 250 bytes
// takes writes of 100, 100 and 50 bytes, not counting escape bytes, and then the end marker. Only
// when that marker is acknowledged does a waiting message or the completion marker follow.
void NBLTransfer::peripheralDidWriteValue(bt::RemotePeripheral& peripheral,
                                          const std::shared_ptr<bt::RemoteCharacteristic>& characteristic,
                                          const std::optional<kestros::Error>& error) {
    if (connectingPeripheral_.get() != &peripheral) return;
    if (error) {
        NBLLog(kNBLLogError, "Error writing value: {}", error->description());
        // A peer that keeps refusing would otherwise be written to for ever.
        if (++writeRetries_ > kTransferMaxWriteRetries) {
            NBLLog(kNBLLogError, "Giving up writing to {} after {} retries", peripheral.identifier().string(),
                   kTransferMaxWriteRetries);
            writeRetries_ = 0;
            dataToSend_.clear();
            waitingMessages_.clear();
            closeAfterSending_ = false;
            endMarkerWritten_ = false;
            sendingTransferComplete_ = false;
            postError(kDidFailWithError, "Write failed");
            closeLink();
            return;
        }
        writeCurrent();
        return;
    }
    // The count covers refusals in a row and not a whole message. With a limit of 3, the fourth
    // error in a row gives up, while one success starts the count again.
    writeRetries_ = 0;
    // Tested before the data steps below, because this acknowledgement belongs to the completion
    // marker and not to a chunk.
    if (sendingTransferComplete_) {
        sendingTransferComplete_ = false;
        if (writeCharacteristic_) peripheral.setNotifyValue(false, writeCharacteristic_);
        owner_->disconnectPeripheral(connectingPeripheral_, false);
        return;
    }
    // The end marker was acknowledged, so the message has gone out whole. Waiting messages come
    // before the close, which keeps the completion marker behind all data handed over earlier.
    if (endMarkerWritten_) {
        endMarkerWritten_ = false;
        if (!waitingMessages_.empty()) {
            Bytes next = std::move(waitingMessages_.front());
            waitingMessages_.pop_front();
            startWriting(std::move(next));
        } else if (closeAfterSending_) {
            writeComplete();
        }
        return;
    }
    // Bytes leave dataToSend_ only once they are acknowledged, so a failed write can be repeated.
    // sentPacketSize_ counts message bytes, without an escape byte that went with them.
    const size_t sent = std::min<size_t>(sentPacketSize_, dataToSend_.size());
    dataToSend_.erase(dataToSend_.begin(), dataToSend_.begin() + ptrdiff_t(sent));
    if (dataToSend_.empty()) {
        // Tells the next acknowledgement, or a retry, that the value in flight is the end marker
        // and no longer a chunk.
        endMarkerWritten_ = true;
        write(marker(kTransferMarkerEOM));
        return;
    }
    sentPacketSize_ = uint32_t(std::min(kTransferChunkSize, dataToSend_.size()));
    writeCurrent();
}

// Gathers notified chunks in updateValueData_ until a marker comes. A data chunk returns early,
// while the markers go on to the clear at the end, so a message does not start with bytes of the
// one before.
void NBLTransfer::peripheralDidUpdateValue(bt::RemotePeripheral& peripheral,
                                           const std::shared_ptr<bt::RemoteCharacteristic>& characteristic,
                                           const std::optional<kestros::Error>& error) {
    if (connectingPeripheral_.get() != &peripheral) return;
    if (characteristic->uuid() != uuidOf(kTransferCharacteristicUUID)) return;
    if (error) {
        NBLLog(kNBLLogError, "Error when getting updateValue: {}", error->description());
        postError(kDidFailWithError, "Error when getting updateValue");
        closeLink();
        updateValueData_.reset();
        return;
    }
    if (!updateValueData_) updateValueData_.emplace();
    auto value = NBLTransferDecodeValue(characteristic->value(), true);
    using Kind = NBLTransferValue::Kind;
    switch (value.kind) {
    case Kind::Data:
        updateValueData_->insert(updateValueData_->end(), value.data.begin(), value.data.end());
        return;
    case Kind::EndOfMessage:
        // An empty message is not posted, because the same event without data is how
        // peripheralDidDiscoverCharacteristics tells the client that the link is ready.
        if (!updateValueData_->empty())
            post(Object::dictionary({{kEventType, Object::text(kDidReceiveData)},
                                     {kTransferData, Object::bytes(*updateValueData_)}}));
        break;
    case Kind::Complete:
        // The peer has finished, so the disconnect that follows is to count as a completion.
        disconnectingFromAdvertiser_ = true;
        closeLink();
        break;
    case Kind::Fail:
        postError(kDidFailWithError, "Transfer failed - probably cancelled on Telvista");
        closeLink();
        break;
    case Kind::InvalidConnection:
        NBLLog(kNBLLogNotable, "Invalid connection - this is normal if someone else is already setting up the Telvista");
        closeLink();
        break;
    }
    updateValueData_->clear();
}

// Clears the state of the link so that the next discovery can connect and start from nothing. The
// result depends on disconnectingFromAdvertiser_, which is set when the completion marker is
// written or received. Without it the end is reported as a failure, even if the disconnect came
// with no error.
void NBLTransfer::peripheralDidDisconnect(bt::RemotePeripheral& peripheral, const std::optional<kestros::Error>& error) {
    if (connectingPeripheral_.get() != &peripheral) return;
    connectingPeripheral_.reset();
    writeCharacteristic_.reset();
    dataToSend_.clear();
    waitingMessages_.clear();
    closeAfterSending_ = false;
    updateValueData_.reset();
    notificationData_.reset();
    endMarkerWritten_ = false;
    sendingTransferComplete_ = false;
    writeRetries_ = 0;
    if (disconnectingFromAdvertiser_) {
        disconnectingFromAdvertiser_ = false;
        postEvent(kComplete);
        return;
    }
    postError(kDidFailWithError, "Disconnected before transfer complete");
    submitLeDisconnectionResultMetric(processName_, peripheral.identifier().string(),
                                      error ? error->description() : std::string("(null)"), 13);
}

// Does not end the present link. It only keeps transferPeripheralDiscovered from connecting to
// this device again until updateLockState empties the set; with no device held, nothing is noted.
void NBLTransfer::msgIgnoreDevice() {
    if (connectingPeripheral_) ignoredDevices_.insert(connectingPeripheral_->identifier());
}

// ---- Sending and closing, either role ----

void NBLTransfer::msgSendData(const Bytes& data) {
    if (scanning_) {
        // The order of the checks decides which reason the client gets. Each refusal here also
        // closes the link, except the one for a link that is not up.
        if (data.empty()) return refuseSend("Data too short to send", true);
        if (data.size() > kTransferMaxMessage) return refuseSend("Data too long to send", true);
        if (!connectingPeripheral_ || connectingPeripheral_->state() != bt::PeripheralState::Connected)
            return refuseSend("Trying to write data while not connected", false);
        if (!writeCharacteristic_) return refuseSend("Invalid write characteristic", true);
        // A write is in flight: replacing its message would merge the two on the other side.
        if (scannerSending()) return queueMessage(data);
        startWriting(data);
    } else if (advertising_) {
        if (data.size() > kTransferMaxMessage) {
            postError(kDidFailWithError, "Data too long to send");
            // The peer is told too: on this marker the scanner role reports a failure to its own
            // client and closes the link.
            notify(marker(kTransferMarkerFail));
            return;
        }
        // Only a subscribed central's transmit queue calls the loop again; with none the message
        // replaces what could not go out.
        if (currentlySubscribedCentral_ && serviceActive_ && advertiserSending()) return queueMessage(data);
        dataToSend_ = data;
        // Waiting messages, a close not yet sent and an end marker still owed belong to what is
        // being replaced, and must not mix with the new message.
        waitingMessages_.clear();
        closingMarker_ = false;
        peripheralSendingEOM_ = false;
        sendValueByUpdatingCharacteristic();
    } else {
        NBLLog(kNBLLogError, "Error: {} trying to send data when not in scanning or advertising mode ({})",
               NBLDescribe(processName_), data.size());
    }
}

void NBLTransfer::queueMessage(const Bytes& data) {
    // An empty message only sends an end marker, which delivers nothing after another message's.
    if (data.empty()) return;
    // The limit keeps the queue from growing without end when the client hands over data faster
    // than the link carries it. A refusal changes nothing else: what is in flight and what already
    // waits is still sent.
    if (waitingMessages_.size() >= kTransferMaxWaitingMessages) {
        NBLLog(kNBLLogError, "{} has {} messages waiting; refusing one of {} bytes", NBLDescribe(processName_),
               waitingMessages_.size(), data.size());
        postError(kDidFailWithError, "Too many messages waiting to be sent");
        return;
    }
    waitingMessages_.push_back(data);
}

void NBLTransfer::msgCloseTransfer() {
    // Messages handed over before the close still go out whole; "COMPLETE" follows them.
    if (advertising_ || advertiserConnected_) {
        // advertiserConnected_ counts as well, because msgStopAdvertising clears advertising_
        // while a central is still being served. The loop sends the completion marker now or, if a
        // notification is held up, when it is resumed. After this, an unsubscribe is the expected
        // end.
        closingMarker_ = true;
        sendValueByUpdatingCharacteristic();
        unsubscribeComing_ = true;
        return;
    }
    if (connectingPeripheral_ && connectingPeripheral_->state() == bt::PeripheralState::Connected) {
        // Either condition means that a write is still unanswered. The close is only noted then,
        // and peripheralDidWriteValue writes the completion marker once no message is waiting.
        if (!dataToSend_.empty() || endMarkerWritten_) {
            closeAfterSending_ = true;
            return;
        }
        writeComplete();
        return;
    }
    NBLLog(kNBLLogError, "Trying to close a connection that doesn't exist");
}

// ---- Advertiser role ----

void NBLTransfer::msgStartAdvertising() {
    if (scanning_) {
        postError(kDidFailToStartAdvertising, "NBRTransfer already in scanning mode");
        submitLeAdvertiseStartResultMetric(processName_, kType, "Adv Failed", 8);
        return;
    }
    if (owner_->peripheralState() != DBPowerStateOn) {
        postError(kDidFailToStartAdvertising, "NBRTransfer Peripheral Manager is not powered ON");
        submitLeAdvertiseStartResultMetric(processName_, kType, "Adv Failed", 8);
        return;
    }
    // Built once and kept, since the manager's callbacks recognise the service and the
    // characteristic by comparing these pointers.
    if (!transferService_) {
        transferCharacteristic_ = std::make_shared<bt::MutableCharacteristic>(
            uuidOf(kTransferCharacteristicUUID), kTransferCharacteristicProperties, std::nullopt,
            kTransferCharacteristicPermissions);
        transferService_ = std::make_shared<bt::MutableService>(uuidOf(kTransferServiceUUID), true);
        transferService_->characteristics = {transferCharacteristic_};
    }
    // The service can outlast a stop that came while a central was being served or the radio was
    // off. It is still in place then and need not be added again.
    if (serviceActive_) {
        advertise();
        return;
    }
    // Advertising waits for peripheralManagerDidAddService, so that a peer that connects finds the
    // service. The flag is set already here, so that a stop in between can be noticed there.
    advertising_ = true;
    peripheralManager_->addService(transferService_);
}

void NBLTransfer::peripheralManagerDidAddService(bt::PeripheralManager&, const std::shared_ptr<bt::MutableService>& service,
                                                 const std::optional<kestros::Error>& error) {
    if (error) {
        NBLLog(kNBLLogError, "Error adding NBRTransfer service: {}", error->description());
        // While the client is scanning, the failure is only logged, since it belongs to the role
        // that is not in use.
        if (!scanning_) {
            postError(kDidFailToStartAdvertising, "Daemon couldn't add service");
            submitLeAdvertiseStartResultMetric(processName_, kType, "Adv Failed", 8);
            advertising_ = false;
        }
        return;
    }
    if (service != transferService_) return;
    // A stop that came while the service was being added wins: nobody is to reach the service.
    if (!advertising_) {
        peripheralManager_->removeService(transferService_);
        return;
    }
    serviceActive_ = true;
    advertise();
}

// Reached from a start request, from the added service and from an unsubscribe, so the radio is
// checked here again: it may have gone off in the meantime. The observer is in place before the
// advertiser is added, so a status notified during that call is heard.
void NBLTransfer::advertise() {
    if (owner_->peripheralState() != DBPowerStateOn) {
        advertising_ = false;
        postError(kDidFailToStartAdvertising, "NBRTransfer Peripheral Manager is not powered ON");
        submitLeAdvertiseStartResultMetric(processName_, kType, "Adv Failed", 8);
        return;
    }
    observe(kAdvertisingStartedNotice, owner_.get(), &NBLTransfer::advertisingStarted);
    advertising_ = true;
    owner_->addAdvertiserForType(kType, kAdvertisementPayload, false, uint64_t(reinterpret_cast<uintptr_t>(this)));
}

// Only failed and started have an effect, and a missing status is read as -1. The text of a
// failure is passed on if it is a string and left out otherwise.
void NBLTransfer::advertisingStarted(const kestros::notify::Notification& notification) {
    switch (notification.userInfo.getInt(kAdvertiseStatus).value_or(-1)) {
    case DBAdvertiseFailed: {
        advertising_ = false;
        const auto* error = notification.userInfo.get(kAdvertiseError);
        postError(kDidFailToStartAdvertising,
                  error && error->isString() ? std::optional(error->stringValue()) : std::nullopt);
        submitLeAdvertiseStartResultMetric(processName_, kType, "Adv Failed", 8);
        break;
    }
    case DBAdvertiseStarted: advertising_ = true; break;
    default: break;
    }
}

void NBLTransfer::msgStopAdvertising() {
    if (!advertising_) return;
    advertising_ = false;
    // Without this, a late started status would set advertising_ again after the stop.
    stopObserving(kAdvertisingStartedNotice);
    // The shared owner keeps advertisers while the radio is off: a stopped one must not come back
    // on air with the radio.
    owner_->removeAdvertiserForType(kType, uint64_t(reinterpret_cast<uintptr_t>(this)));
    if (owner_->peripheralState() != DBPowerStateOn) {
        NBLLog(kNBLLogError, "Peripheral manager is not powered on");
        return;
    }
    // Removing the service would cut off the central that is using it. serviceActive_ stays true,
    // so a later start advertises without adding the service again.
    if (advertiserConnected_) {
        NBLLog(kNBLLogDetail, "Transfer in progress");
        return;
    }
    if (serviceActive_ && transferService_) peripheralManager_->removeService(transferService_);
    serviceActive_ = false;
}

// One central is served at a time. While there is one, a further subscriber gets the
// invalid-connection marker, addressed to it alone, and the transfer under way is not touched.
void NBLTransfer::peripheralManagerCentralDidSubscribe(bt::PeripheralManager& manager,
                                                       const std::shared_ptr<bt::RemoteCentral>& central,
                                                       const std::shared_ptr<bt::MutableCharacteristic>& characteristic) {
    if (characteristic != transferCharacteristic_) return;
    if (currentlySubscribedCentral_) {
        NBLLog(kNBLLogNotable, "{} subscribed while {} is being served", central->identifier().string(),
               currentlySubscribedCentral_->identifier().string());
        manager.updateValue(marker(kTransferMarkerInvalidConnection), transferCharacteristic_, {central});
        return;
    }
    currentlySubscribedCentral_ = central;
    // What could not go out before anyone listened is not this central's.
    dataToSend_.clear();
    waitingMessages_.clear();
    closingMarker_ = false;
    peripheralSendingEOM_ = false;
    unsubscribeComing_ = false;
    manager.setDesiredConnectionLatency(bt::ConnectionLatency::Low, central);
    advertiserConnected_ = true;
    manager.stopAdvertising();
}

// Ends a transfer on the advertiser's side. unsubscribeComing_ says whether the end was due: the
// peer's completion marker or the client's own close sets it. Without it the peer left early, and
// the client gets an error.
void NBLTransfer::peripheralManagerCentralDidUnsubscribe(bt::PeripheralManager&,
                                                         const std::shared_ptr<bt::RemoteCentral>& central,
                                                         const std::shared_ptr<bt::MutableCharacteristic>&) {
    if (!currentlySubscribedCentral_ || currentlySubscribedCentral_->identifier() != central->identifier()) {
        NBLLog(kNBLLogError, "{} unsubscribed but is not the subscribed central", central->identifier().string());
        return;
    }
    currentlySubscribedCentral_.reset();
    notificationData_.reset();
    dataToSend_.clear();
    waitingMessages_.clear();
    closingMarker_ = false;
    peripheralSendingEOM_ = false;
    // Goes back on the air for the next peer, unless a stop came during the transfer.
    if (advertising_) advertise();
    if (unsubscribeComing_) {
        unsubscribeComing_ = false;
        postEvent(kComplete);
    } else {
        postError(kDidFailWithError, "Client unsubscribed before the transfer was complete");
    }
    advertiserConnected_ = false;
}

void NBLTransfer::peripheralManagerDidReceiveWriteRequests(bt::PeripheralManager& manager,
                                                           const std::vector<bt::ATTRequest>& requests) {
    // Each request is judged by itself. Only the subscribed central is heard, and only on the
    // transfer characteristic; the value of any other request is not used.
    for (const auto& request : requests) {
        const bool subscribed = currentlySubscribedCentral_ && request.central &&
                                request.central->identifier() == currentlySubscribedCentral_->identifier();
        if (!subscribed) {
            manager.respond(request, bt::ATTResult::RequestNotSupported);
        } else if (request.characteristic == transferCharacteristic_) {
            dataArrived(request.value);
            manager.respond(request, bt::ATTResult::Success);
        } else {
            // Every request is answered, or the peer's transaction stalls.
            manager.respond(request, bt::ATTResult::RequestNotSupported);
        }
    }
}

// The counterpart of peripheralDidUpdateValue for written values: chunks gather in
// notificationData_ and return early, while the markers end at the clear below.
void NBLTransfer::dataArrived(const Bytes& bytes) {
    if (!advertiserConnected_) NBLLog(kNBLLogError, "Data arrived while no transfer is under way");
    if (!notificationData_) notificationData_.emplace();
    auto value = NBLTransferDecodeValue(bytes, false);
    using Kind = NBLTransferValue::Kind;
    switch (value.kind) {
    case Kind::Data:
        notificationData_->insert(notificationData_->end(), value.data.begin(), value.data.end());
        return;
    case Kind::EndOfMessage:
        if (!notificationData_->empty())
            post(Object::dictionary({{kEventType, Object::text(kDidReceiveData)},
                                     {kTransferData, Object::bytes(*notificationData_)}}));
        break;
    // Completion is not posted yet. The flag makes the unsubscribe that is to follow count as a
    // completion.
    case Kind::Complete: unsubscribeComing_ = true; break;
    case Kind::Fail: postError(kDidFailWithError, std::nullopt); break;
    // The decoder does not give this kind when scannerRole is false, as above; the case only
    // completes the switch.
    case Kind::InvalidConnection: break;
    }
    notificationData_->clear();
}

// False means that the value was not taken and the caller must keep it. After a full transmit
// queue, peripheralManagerIsReadyToUpdateSubscribers runs the loop again; without a service or a
// subscriber there is no such call to wait for.
bool NBLTransfer::notify(const Bytes& value) {
    if (!serviceActive_ || !transferCharacteristic_) {
        NBLLog(kNBLLogError, "Service not active - no characteristic to update");
        return false;
    }
    if (!currentlySubscribedCentral_) {
        NBLLog(kNBLLogError, "No central subscribed");
        return false;
    }
    return peripheralManager_->updateValue(value, transferCharacteristic_, {currentlySubscribedCentral_});
}

// Sends until nothing is left or notify refuses. State moves on only after a notification was
// accepted, so a later call resumes at the refused value. With a chunk size of 100, a message of
// 150 bytes and a close asked for, the values are 100 bytes, 50 bytes, the end marker, the
// completion marker and a last end marker.
void NBLTransfer::sendValueByUpdatingCharacteristic() {
    for (;;) {
        if (peripheralSendingEOM_) {
            if (!notify(marker(kTransferMarkerEOM))) return;
            peripheralSendingEOM_ = false;
            // The next message is taken only after the end marker of the one before was accepted,
            // so the receiver does not join the two.
            if (!waitingMessages_.empty()) {
                dataToSend_ = std::move(waitingMessages_.front());
                waitingMessages_.pop_front();
                continue;
            }
            if (closingMarker_) continue;
            return;
        }
        // Waits for dataToSend_ to be empty, so the close does not overtake a message. The
        // completion marker is followed by an end marker of its own.
        if (closingMarker_ && dataToSend_.empty()) {
            if (!notify(marker(kTransferMarkerComplete))) return;
            closingMarker_ = false;
            peripheralSendingEOM_ = true;
            continue;
        }
        const size_t length = std::min(kTransferChunkSize, dataToSend_.size());
        if (length > 0) {
            if (!notify(NBLTransferEncodeChunk(std::span(dataToSend_).first(length)))) return;
            // Removed only after the chunk was accepted; a refused one is built again from the
            // same bytes.
            dataToSend_.erase(dataToSend_.begin(), dataToSend_.begin() + ptrdiff_t(length));
            if (!dataToSend_.empty()) continue;
        }
        // Reached after the last chunk, and also with no data at all: an empty message goes out as
        // an end marker alone.
        peripheralSendingEOM_ = true;
    }
}

// The check is needed because the loop, when called with nothing pending, would send an end marker
// that belongs to no message.
void NBLTransfer::peripheralManagerIsReadyToUpdateSubscribers(bt::PeripheralManager&) {
    if (peripheralSendingEOM_ || closingMarker_ || !dataToSend_.empty()) sendValueByUpdatingCharacteristic();
}

// ---- End of the client ----

void NBLTransfer::cancelConnectionFromPeripheral() {
    if (!notify(marker(kTransferMarkerInvalidConnection)))
        NBLLog(kNBLLogError, "Couldn't send @TRANSFER_INVALID_CONNECTION to central");
    // An end marker still owed is dropped, because its message will not be finished after the
    // central was sent away.
    peripheralSendingEOM_ = false;
}

void NBLTransfer::connectionDied() {
    // The destructor calls this too, so a second run must do nothing.
    if (died_) return;
    died_ = true;
    if (scanning_) {
        NBLScanningRates::shared()->removeType(kRateType, this);
        logPowerEvent(kPowerEvent, "Stop", processName_, pid());
        scanning_ = false;
    }
    // Also after a refused second start, which left the first scan in place.
    owner_->stopAllDeviceScans(this);
    // Has to come before the next step. While a central is being served, the stop leaves the
    // service active, and notify needs that to send the marker.
    if (advertising_) msgStopAdvertising();
    if (advertiserConnected_) cancelConnectionFromPeripheral();
    // A link nobody will use again would keep the box from serving anyone else.
    if (connectingPeripheral_) {
        // closeLink works on connectingPeripheral_, so it runs before the pointer is let go. The
        // delegate is taken off so that the coming disconnect is not reported to this object.
        closeLink();
        connectingPeripheral_->setDelegate({});
        connectingPeripheral_.reset();
    }
    // stopObserving erases from the map and would upset this loop, so the observers are removed
    // directly and the map is emptied afterwards.
    for (auto& [name, token] : observations_) NotificationCenter::defaultCenter().removeObserver(token);
    observations_.clear();
}

}  // namespace nearbeld
