// Scanning for the Seamlo advertisements of nearby devices through the shared owner's rules, the
// aggressive first seconds of a scan, the peer filter and peer tracking.
#include <chrono>

#include <fmt/format.h>

#include "kestros/dispatch/Queue.h"
#include "kestros/metrics/Metrics.h"
#include "nearbeld/DBDeviceType.h"
#include "nearbeld/DaemonBluetooth.h"
#include "nearbeld/NBLLog.h"
#include "nearbeld/NBLMessageKeys.h"
#include "nearbeld/NBLMetrics.h"
#include "nearbeld/NBLScanningRates.h"
#include "nearbeld/NBLSeamlo.h"
#include "nearbeld/NBLUtilities/NBLPowerLog.h"
#include "nearbeld/QPCConnection.h"

namespace nearbeld {

using kestros::notify::NotificationCenter;

namespace {

constexpr const char* kSeamloType = "kSeamloType";
constexpr const char* kSeamloData = "kSeamloData";
constexpr const char* kSeamloArgumentPeerUUID = "kSeamloArgumentPeerUUID";
constexpr const char* kPuckUUID = "kPuckUUID";
constexpr const char* kScanningStarted = "kSeamloScanningStartedForType";
constexpr const char* kScanningFailed = "kSeamloScanningFailedToStartForType";
constexpr const char* kScanningStopped = "kSeamloScanningStoppedForType";
constexpr const char* kDiscoveredActivity = "kSeamloDiscoveredActivity";
constexpr const char* kDidLosePeer = "kSeamloDidLosePeer";
constexpr const char* kTrackingStarted = "kSeamloTrackingStartedForPeer";
constexpr const char* kTrackingStopped = "kSeamloTrackingStoppedForPeer";
constexpr const char* kPowerEvent = "NBRSeamloScan";

constexpr uint32_t kTraceStartScan = 0x2B0A000C;
constexpr uint32_t kTraceStopScan = 0x2B0A0010;
constexpr uint32_t kTraceActivityDiscovered = 0x2B0A0014;
constexpr uint32_t kTraceTargetDiscovered = 0x2B0A0018;
constexpr uint32_t kTraceSourceDiscovered = 0x2B0A001C;
constexpr uint32_t kTraceStartTracking = 0x2B0A005C;
constexpr uint32_t kTraceStopTracking = 0x2B0A0060;
constexpr uint32_t kTraceActivityLost = 0x2B0A0064;

constexpr double kAggressiveSeconds = 4.0;

void trace(uint32_t code) { kestros::metrics::tracePoint(code, 0, 0, 0, 0); }

Object withType(const char* eventType, const Object& request) {
    Object out = Object::dictionary({{kEventType, Object::text(eventType)}});
    if (const Object* t = request.get(kSeamloType)) out.set(kSeamloType, *t);
    return out;
}

int64_t typeNumber(const Object& request) {
    const Object* t = request.get(kSeamloType);
    return t && t->isNumber() ? t->int64Value() : -1;
}

int32_t deviceTypeOf(int64_t seamloType) {
    return seamloType < 0 || seamloType > 2 ? -1 : NBLSeamlo::deviceType(int32_t(seamloType));
}

std::optional<kestros::UUID> uuidOf(const Object& o) {
    if (o.kind() == Object::Kind::Uuid && o.bytesValue().size() == 16) {
        kestros::UUID::Bytes b{};
        std::copy(o.bytesValue().begin(), o.bytesValue().end(), b.begin());
        return kestros::UUID(b);
    }
    if (o.kind() == Object::Kind::Text) return kestros::UUID::parse(o.textValue());
    return std::nullopt;
}

std::string describe(const std::vector<kestros::UUID>& peers) {
    std::string out = "(";
    for (const auto& p : peers) out += (out.size() > 1 ? ", " : "") + p.string();
    return out + ")";
}

std::string describe(const std::optional<std::set<int64_t>>& set) {
    if (!set) return "(null)";
    std::string out = "{(";
    for (auto v : *set) out += (out.size() > 2 ? ", " : "") + std::to_string(v);
    return out + ")}";
}

struct ScanRow {
    int32_t deviceType;
    const char* discovered;
    const char* lost;
    void (NBLSeamlo::*onDiscovered)(const kestros::notify::Notification&);
    void (NBLSeamlo::*onLost)(const kestros::notify::Notification&);
    int64_t startRate;
    int64_t normalRate;
};

const ScanRow kScanRows[] = {
    {DBDeviceTypeSeamlo, "nDBDiscoveredActivity", "nDBLostDeviceSeamlo", &NBLSeamlo::seamloPeripheralDiscovered,
     &NBLSeamlo::seamloPeripheralLost, NBLScanningRateTypeSeamloAggressive, NBLScanningRateTypeSeamlo},
    {DBDeviceTypeTetheringTarget, "nDBDiscoveredDeviceTetheringTargetPresence", "nDBLostDeviceTetheringTargetPresence",
     &NBLSeamlo::seamloTetheringTargetDiscovered, &NBLSeamlo::seamloTetheringTargetLost,
     NBLScanningRateTypeTetheringTarget, NBLScanningRateTypeTetheringTarget},
    {DBDeviceTypeTetheringSource, "nDBDiscoveredDeviceTetheringSourcePresence", "nDBLostDeviceTetheringSourcePresence",
     &NBLSeamlo::seamloTetheringSourceDiscovered, &NBLSeamlo::seamloTetheringSourceLost,
     NBLScanningRateTypeSeamloAggressive, NBLScanningRateTypeTetheringSource},
};

const ScanRow* rowFor(int32_t deviceType) {
    for (const auto& r : kScanRows)
        if (r.deviceType == deviceType) return &r;
    return nullptr;
}

}  // namespace

void NBLSeamlo::invalidateScanningTimer() {
    if (!scanningTimer_) return;
    scanningTimer_->cancel();
    scanningTimer_.reset();
}

Object NBLSeamlo::scanOptions() const {
    std::vector<std::pair<Object, Object>> entries;
    for (const auto& [type, peers] : scanningPeers_) {
        std::vector<Object> list;
        for (const auto& p : peers) list.push_back(Object::uuid(p.bytes().data()));
        entries.emplace_back(Object::int64(type), Object::array(std::move(list)));
    }
    return Object::dictionaryOf(std::move(entries));
}

std::optional<std::vector<uint8_t>> NBLSeamlo::pattern() const {
    return scanningData_.empty() ? std::nullopt : std::optional<std::vector<uint8_t>>(scanningData_);
}

void NBLSeamlo::subscribeScanning(int32_t deviceType) {
    unsubscribeScanning(deviceType);
    const ScanRow* row = rowFor(deviceType);
    if (!row) return;
    auto& center = NotificationCenter::defaultCenter();
    auto onDiscovered = row->onDiscovered;
    auto onLost = row->onLost;
    scanningObservations_[deviceType] = {
        center.addWeakObserver<NBLSeamlo>(weak_from_this(), row->discovered, nullptr,
                                          [onDiscovered](NBLSeamlo& s, const kestros::notify::Notification& n) {
                                              (s.*onDiscovered)(n);
                                          }),
        center.addWeakObserver<NBLSeamlo>(weak_from_this(), row->lost, nullptr,
                                          [onLost](NBLSeamlo& s, const kestros::notify::Notification& n) { (s.*onLost)(n); })};
}

void NBLSeamlo::unsubscribeScanning(int32_t deviceType) {
    if (auto had = scanningObservations_.find(deviceType); had != scanningObservations_.end()) {
        auto& center = NotificationCenter::defaultCenter();
        center.removeObserver(had->second.first);
        center.removeObserver(had->second.second);
        scanningObservations_.erase(had);
    }
}

void NBLSeamlo::msgStartScan(const Object& request) {
    invalidateScanningTimer();
    isScanning_ = true;
    trace(kTraceStartScan);
    const int64_t type = typeNumber(request);
    scanningType_ = int32_t(std::clamp<int64_t>(type, INT32_MIN, INT32_MAX));
    const int32_t d = deviceTypeOf(type);
    const Object* data = request.get(kSeamloData);
    scanningData_ = data && data->kind() == Object::Kind::Bytes ? data->bytesValue() : std::vector<uint8_t>{};
    if (const Object* peers = request.get(kSeamloArgumentPeerUUID); peers && peers->kind() == Object::Kind::Array) {
        std::vector<kestros::UUID> list;
        for (const auto& p : peers->items())
            if (auto u = uuidOf(p)) list.push_back(*u);
        if (!list.empty() && d >= 0) scanningPeers_[d] = std::move(list);
    }
    NBLLog(kNBLLogDetail, "Start scanning for {} for type: {} for peers: {}", NBLDescribe(processName_), type,
           scanningPeers_.count(d) ? describe(scanningPeers_[d]) : "(null)");
    const ScanRow* row = rowFor(d);
    if (!row) {
        Object out = withType(kScanningFailed, request);
        out.set(kError, Object::text("Invalid Seamlo Type"));
        postVerbose(out);
        return;
    }
    subscribeScanning(d);
    const bool rateHeld = NBLScanningRates::shared()->holds(row->startRate, this);
    NBLScanningRates::shared()->addType(row->startRate, this);
    const bool ok = DaemonBluetooth::shared()->startDeviceScan(
        d, std::nullopt, pattern(), std::nullopt, scanOptions(), this);
    const int32_t pid = connection_ ? connection_->clientPID() : 0;
    logPowerEvent(kPowerEvent, "Start", processName_, pid);
    if (!ok) {
        NBLLog(kNBLLogError, "NBLSeamlo can't start scanning for type: {}", d);
        // A refused rule leaves the rules in force installed: their entries and rate still count.
        isScanning_ = currentScanSet_ && !currentScanSet_->empty();
        if (!rateHeld) NBLScanningRates::shared()->removeType(row->startRate, this);
        Object out = withType(kScanningFailed, request);
        out.set(kError, Object::text("Can't start scanning"));
        postVerbose(out);
        submitLeScanStartResultMetric(processName_, d, std::string("Scanning failed"), 6);
        return;
    }
    if (currentScanSet_ && request.get(kSeamloType)) currentScanSet_->insert(type);
    NBLLog(kNBLLogDetail, "Start Scan with current Scan Set: {}", describe(currentScanSet_));
    post(withType(kScanningStarted, request));
    if (row->startRate == NBLScanningRateTypeSeamloAggressive) {
        scanningTimer_ = kestros::dispatch::TimerSource::create(kestros::dispatch::Queue::main());
        std::weak_ptr<NBLSeamlo> weak = weak_from_this();
        scanningTimer_->setHandler([weak] {
            if (auto self = weak.lock()) self->agressiveScanningTimerFired();
        });
        scanningTimer_->setTimer(
            std::chrono::duration_cast<kestros::dispatch::Duration>(std::chrono::duration<double>(kAggressiveSeconds)));
        scanningTimer_->resume();
    }
}

void NBLSeamlo::agressiveScanningTimerFired() {
    invalidateScanningTimer();
    NBLScanningRates::shared()->removeType(NBLScanningRateTypeSeamloAggressive, this);
    if (!isScanning_) return;
    const int32_t d = deviceTypeOf(scanningType_);
    const int64_t rate = d == DBDeviceTypeTetheringSource ? NBLScanningRateTypeTetheringSource : NBLScanningRateTypeSeamlo;
    NBLScanningRates::shared()->addType(rate, this);
    const bool ok = DaemonBluetooth::shared()->startDeviceScan(d, std::nullopt, pattern(), std::nullopt, scanOptions(), this);
    logPowerEvent(kPowerEvent, "Start", processName_, connection_ ? connection_->clientPID() : 0);
    if (!ok) {
        NBLLog(kNBLLogError, "NBLSeamlo can't start scanning for type: {}", d);
        // Only the restarted type failed: the rules of the other types stay in force.
        isScanning_ = currentScanSet_ && std::any_of(currentScanSet_->begin(), currentScanSet_->end(),
                                                     [&](int64_t t) { return t != scanningType_; });
        NBLScanningRates::shared()->removeType(rate, this);
        postVerbose(Object::dictionary({{kEventType, Object::text(kScanningFailed)},
                                        {kSeamloType, Object::int64(scanningType_)},
                                        {kError, Object::text("Can't restart scanning")}}));
        submitLeScanStartResultMetric(processName_, d, std::string("Scanning failed"), 6);
    }
}

void NBLSeamlo::msgStopScan(const Object& request) {
    NBLLog(kNBLLogDetail, "{} is asking to stop scan for Seamlo: {}", NBLDescribe(processName_), request.description());
    trace(kTraceStopScan);
    if (isScanning_ && currentScanSet_ && !currentScanSet_->empty()) {
        const int64_t type = typeNumber(request);
        const int32_t d = deviceTypeOf(type);
        const ScanRow* row = rowFor(d);
        if (!row) {
            post(withType(kScanningStopped, request));
            return;
        }
        unsubscribeScanning(d);
        auto rates = NBLScanningRates::shared();
        rates->removeType(row->normalRate, this);
        if (d == DBDeviceTypeSeamlo || d == DBDeviceTypeTetheringSource) {
            invalidateScanningTimer();
            rates->removeType(NBLScanningRateTypeSeamloAggressive, this);
        }
        currentScanSet_->erase(type);
        scanningPeers_.erase(d);
        NBLLog(kNBLLogDetail, "Stop Scan with Current Scan Set: {}", describe(currentScanSet_));
        if (currentScanSet_->empty()) {
            scanningPeers_.clear();
            isScanning_ = false;
        }
        NBLLog(kNBLLogDetail, "After Stop Scan ScanningPeers count: {}", scanningPeers_.size());
        DaemonBluetooth::shared()->stopDeviceScan(d, this);
        logPowerEvent(kPowerEvent, "Stop", processName_, connection_ ? connection_->clientPID() : 0);
    } else {
        isScanning_ = false;
    }
    post(withType(kScanningStopped, request));
}

void NBLSeamlo::discovered(int32_t d, uint32_t traceCode, const char* name, const kestros::notify::Notification& n) {
    if (!isScanning_) return;
    trace(traceCode);
    const auto* packet = n.userInfo.get(kDeviceAdvertisingPacket);
    const std::vector<uint8_t> entry = packet ? packet->dataValue() : std::vector<uint8_t>{};
    const std::string peer = n.userInfo.getString(kDevicePeripheral).value_or("");
    if (entry.size() < 4) {
        NBLLog(kNBLLogError, "{}: Minimum advertisement data length expected: 4, received: {} for process: {}", name,
               entry.size(), NBLDescribe(processName_));
        return;
    }
    if (auto it = scanningPeers_.find(d); it != scanningPeers_.end() && !it->second.empty()) {
        auto id = kestros::UUID::parse(peer);
        if (!id || std::find(it->second.begin(), it->second.end(), *id) == it->second.end()) return;
    }
    if (!connection_) {
        NBLLog(kNBLLogError, "Problem with {}'s {} NBRSeamlo qpc connection, {}", NBLDescribe(processName_),
               name, "(null)");
        return;
    }
    post(Object::dictionary({{kEventType, Object::text(kDiscoveredActivity)},
                             {kSeamloType, Object::int64(seamloType(d))},
                             {kSeamloData, Object::bytes(std::vector<uint8_t>(entry.begin() + 4, entry.end()))},
                             {kPuckUUID, Object::text(peer)}}));
}

void NBLSeamlo::lost(int32_t d, const kestros::notify::Notification& n) {
    if (!isScanning_) return;
    if (d == DBDeviceTypeSeamlo) trace(kTraceActivityLost);
    const std::string peer = n.userInfo.getString(kDevicePeripheral).value_or("");
    if (auto it = scanningPeers_.find(d); it != scanningPeers_.end() && !it->second.empty()) {
        auto id = kestros::UUID::parse(peer);
        if (!id || std::find(it->second.begin(), it->second.end(), *id) == it->second.end()) return;
    }
    if (!connection_) {
        NBLLog(kNBLLogError, "Problem with {}'s Seamlo NBRSeamlo qpc connection, {}", NBLDescribe(processName_), "(null)");
        return;
    }
    post(Object::dictionary({{kEventType, Object::text(kDidLosePeer)},
                             {kSeamloType, Object::int64(seamloType(d))},
                             {kPuckUUID, Object::text(peer)}}));
}

void NBLSeamlo::seamloPeripheralDiscovered(const kestros::notify::Notification& n) {
    discovered(DBDeviceTypeSeamlo, kTraceActivityDiscovered, "Seamlo", n);
}
void NBLSeamlo::seamloTetheringTargetDiscovered(const kestros::notify::Notification& n) {
    discovered(DBDeviceTypeTetheringTarget, kTraceTargetDiscovered, "Tethering Target", n);
}
void NBLSeamlo::seamloTetheringSourceDiscovered(const kestros::notify::Notification& n) {
    discovered(DBDeviceTypeTetheringSource, kTraceSourceDiscovered, "Tethering Source", n);
}
void NBLSeamlo::seamloPeripheralLost(const kestros::notify::Notification& n) { lost(DBDeviceTypeSeamlo, n); }
void NBLSeamlo::seamloTetheringTargetLost(const kestros::notify::Notification& n) { lost(DBDeviceTypeTetheringTarget, n); }
void NBLSeamlo::seamloTetheringSourceLost(const kestros::notify::Notification& n) { lost(DBDeviceTypeTetheringSource, n); }

void NBLSeamlo::msgStartTrackingPeer(const Object& request) {
    trace(kTraceStartTracking);
    const Object* peerObject = request.get(kSeamloArgumentPeerUUID);
    const std::string peer = peerObject && peerObject->kind() == Object::Kind::Text ? peerObject->textValue() : "";
    auto answer = [&](std::optional<std::string> error) {
        Object out = Object::dictionary({{kEventType, Object::text(kTrackingStarted)}});
        if (peerObject) out.set(kPuckUUID, *peerObject);
        if (const Object* t = request.get(kSeamloType)) out.set(kSeamloType, *t);
        if (error) out.set(kError, Object::text(*error));
        post(out);
    };
    if (!isScanning_) {
        const char* text = "Asking to track peer when it's not scanning";
        answer(std::string(text));
        NBLLog(kNBLLogError, "{}", text);
        return;
    }
    const int64_t type = typeNumber(request);
    const int32_t d = deviceTypeOf(type);
    auto id = kestros::UUID::parse(peer);
    auto it = scanningPeers_.find(d);
    if (!id || it == scanningPeers_.end() || std::find(it->second.begin(), it->second.end(), *id) == it->second.end()) {
        std::string text =
            fmt::format("Asking to track Peer: {} for type: {} which is not being requested to scan", peer, type);
        answer(text);
        NBLLog(kNBLLogError, "{}, Current Scanning Peers: {}", text,
               it == scanningPeers_.end() ? std::string("(null)") : describe(it->second));
        return;
    }
    const int32_t code = DaemonBluetooth::shared()->startTrackingPeer(*id, d);
    if (code == 4) {
        answer(std::nullopt);
    } else if (code == 2) {
        std::string text = fmt::format("Failed to start tracking peer: {} for type: {}, Central is not powered on", peer, type);
        answer(text);
        NBLLog(kNBLLogError, "{}", text);
    } else if (code == 6) {
        std::string text = fmt::format("Failed to start tracking peer: {} for type: {}, Maxed out sensor tracking slots", peer, type);
        answer(text);
        NBLLog(kNBLLogDetail, "{}", text);
    } else {
        std::string text = fmt::format("Failed to start tracking peer: {} for type: {} with code: {}", peer, type, code);
        answer(text);
        NBLLog(kNBLLogError, "{}", text);
    }
}

void NBLSeamlo::msgStopTrackingPeer(const Object& request) {
    const Object* peerObject = request.get(kSeamloArgumentPeerUUID);
    const int32_t d = deviceTypeOf(typeNumber(request));
    trace(kTraceStopTracking);
    if (auto id = peerObject && peerObject->kind() == Object::Kind::Text ? kestros::UUID::parse(peerObject->textValue())
                                                                         : std::nullopt)
        DaemonBluetooth::shared()->stopTrackingPeer(*id, d);
    Object out = Object::dictionary({{kEventType, Object::text(kTrackingStopped)}});
    if (peerObject) out.set(kPuckUUID, *peerObject);
    if (const Object* t = request.get(kSeamloType)) out.set(kSeamloType, *t);
    post(out);
}

}  // namespace nearbeld
