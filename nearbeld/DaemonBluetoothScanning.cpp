// The scanning set of the shared owner: matching rules per device type and owner, merged into
// the one scan of the central whose window and interval NBLScanningRates decides, and the rules
// limited to a time span after unlock.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <compare>
#include <limits>
#include <map>
#include <set>

#include "kestros/dispatch/Queue.h"
#include "kestros/dispatch/Source.h"
#include "kestros/notify/NotificationCenter.h"
#include "kestros/time/Clock.h"
#include "nearbeld/DBDeviceType.h"
#include "nearbeld/DaemonBluetooth.h"
#include "nearbeld/NBLLog.h"
#include "nearbeld/NBLScanningRates.h"

namespace nearbeld {

namespace {

// Blob and mask are both stored at this length: longer input is refused by startDeviceScan,
// shorter input is padded with zeros.
constexpr size_t kRuleBytes = 22;
constexpr int64_t kDefaultRSSIThreshold = -90;
constexpr const char* kTimeAfterUnlock = "NBRTimeAfterUnlock";

// Type comes first and owner second, and the defaulted comparison follows that order. So keys of
// one type lie side by side in the sorted containers, which scanningSet() relies on. The owner
// serves as an identity only: here it is compared and passed on, not read through.
struct RuleKey {
    int32_t type;
    const void* owner;
    auto operator<=>(const RuleKey&) const = default;
};

struct Rule {
    int32_t type = 0;
    int64_t rssiThreshold = kDefaultRSSIThreshold;
    std::vector<uint8_t> blob;
    std::vector<uint8_t> mask;
    std::optional<Object> options;

    // Tells whether the rule is limited in time. Callers test for presence, not for a non-zero
    // value, so a span of 0 still makes the rule a limited one, while a missing or non-numeric
    // entry makes it unlimited.
    std::optional<int64_t> timeAfterUnlock() const {
        if (!options) return std::nullopt;
        const Object* v = options->get(kTimeAfterUnlock);
        if (!v || !v->isNumber()) return std::nullopt;
        return v->int64Value();
    }
    // The peers listed under the type number; entries that are no identifier are left out.
    std::vector<kestros::UUID> peers() const {
        std::vector<kestros::UUID> out;
        if (!options || options->kind() != Object::Kind::Dictionary) return out;
        for (size_t i = 0; i < options->count(); ++i) {
            const Object& key = options->keyAt(i);
            // The type may be keyed as a number or as its decimal text, so for type 9 both 9 and
            // "9" match. The loop does not stop at the first match, so the peers of both entries
            // end up in one list.
            bool match = key.isNumber() ? key.int64Value() == type
                                        : key.kind() == Object::Kind::Text && key.textValue() == std::to_string(type);
            if (!match || options->valueAt(i).kind() != Object::Kind::Array) continue;
            for (const Object& peer : options->valueAt(i).items()) {
                // The size check guards the copy below, which writes into a fixed array of 16
                // bytes.
                if (peer.kind() == Object::Kind::Uuid && peer.bytesValue().size() == 16) {
                    kestros::UUID::Bytes b{};
                    std::copy(peer.bytesValue().begin(), peer.bytesValue().end(), b.begin());
                    out.emplace_back(b);
                } else if (auto parsed = peer.kind() == Object::Kind::Text ? kestros::UUID::parse(peer.textValue())
                                                                           : std::nullopt) {
                    out.push_back(*parsed);
                } else {
                    NBLLog(kNBLLogError, "Ignoring peer that is no identifier for type: {}", type);
                }
            }
        }
        return out;
    }
};

// The one table behind both adding and removing rate types, so what is added for a device type is
// also what is removed. A type with two entries has both registered together; an unlisted type
// yields an empty list and leaves the rates as they are.
std::vector<int64_t> rateTypesForDeviceType(int32_t type) {
    switch (type) {
    case DBDeviceTypeCompany: return {NBLScanningRateTypeRanging, NBLScanningRateTypeBeaconNoRanging};
    case DBDeviceTypeTelvistaSetup: return {NBLScanningRateTypeTelvistaSetup};
    case DBDeviceTypeWispen: return {NBLScanningRateTypeFlingo};
    case DBDeviceTypeDomilo: return {NBLScanningRateTypeDomilo, NBLScanningRateTypeDomiloAggressive};
    case DBDeviceTypeFuture: return {NBLScanningRateTypeFuture};
    case DBDeviceTypeCastrelRouting: return {NBLScanningRateTypeCastrel};
    case DBDeviceTypeCastrelSolo: return {NBLScanningRateTypeCastrelSolo};
    case DBDeviceTypeSwivra: return {NBLScanningRateTypeSwivra, NBLScanningRateTypeSwivraAggressive};
    case DBDeviceTypeSeamlo: return {NBLScanningRateTypeSeamlo, NBLScanningRateTypeSeamloAggressive};
    case DBDeviceTypeTetheringTarget: return {NBLScanningRateTypeTetheringTarget};
    case DBDeviceTypeTetheringSource: return {NBLScanningRateTypeTetheringSource};
    default: return {};
    }
}

// Types listed here drop out of the scan while the screen is off. Their keys stay in indexSet, so
// the rebuild on the screen-on notification brings them back without a new request. A type not
// listed, such as the company one, is scanned either way.
bool skippedWhileScreenOff(int32_t type) {
    switch (type) {
    case DBDeviceTypeTelvistaSetup:
    case DBDeviceTypeWispen:
    case DBDeviceTypeFuture:
    case DBDeviceTypeCastrelRouting:
    case DBDeviceTypeSeamlo:
    case DBDeviceTypeTetheringSource: return true;
    default: return false;
    }
}

// Log form in groups of four bytes: 01 02 03 04 05 becomes "<01020304 05>". An empty vector gives
// "<>".
std::string hex(const std::vector<uint8_t>& bytes) {
    std::string out = "<";
    for (size_t i = 0; i < bytes.size(); ++i) out += fmt::format("{}{:02x}", i && i % 4 == 0 ? " " : "", bytes[i]);
    return out + ">";
}

std::string typeName(int32_t type) { return NBLDescribe(deviceTypeAsString(type)); }

// Monotonic time, so setting the wall clock does not stretch or shorten a span after unlock.
int64_t now() { return kestros::time::clock().monotonicNanoseconds(); }

}  // namespace

class DaemonBluetooth::ScanningSet {
public:
    // What the owners asked for. A rule stays here when a lock or an expired span takes its key
    // out of indexSet, and that is how the next unlock finds it again.
    std::map<RuleKey, Rule> rules;
    // The rules handed to the central when it scans; the lock and the unlock timers take rules
    // out of it and put them back while the rules stay.
    std::set<RuleKey> indexSet;
    // Holds the running countdowns, at most one per rule. On a lock, these entries alone decide
    // which types stop.
    std::map<RuleKey, std::shared_ptr<kestros::dispatch::TimerSource>> unlockTimers;
    // None: the distant past.
    std::optional<int64_t> unlockTime;
    std::vector<kestros::notify::ObserverToken> observations;

    // The observers and the timer handlers capture a bare pointer to the DaemonBluetooth, so they
    // are ended together with the set rather than left to call through that pointer later.
    ~ScanningSet() {
        for (auto& token : observations) kestros::notify::NotificationCenter::defaultCenter().removeObserver(token);
        for (auto& [key, timer] : unlockTimers) timer->cancel();
    }
};

// Builds the set on first use, also when the first caller is a const reader such as scanningSet().
// A screen change rebuilds the scan from the rules already held, while a lock change goes through
// updateLockState(), which first alters which rules take part.
DaemonBluetooth::ScanningSet& DaemonBluetooth::scanning() const {
    if (scanning_) return *scanning_;
    // Assigned before the observers are added, so a call that comes back into scanning() meanwhile
    // finds this set instead of building a second one.
    scanning_ = std::make_shared<ScanningSet>();
    NBLScanningRates::shared();
    auto& center = kestros::notify::NotificationCenter::defaultCenter();
    auto self = const_cast<DaemonBluetooth*>(this);
    auto rebuild = [self](const kestros::notify::Notification&) { self->updateScanner(); };
    auto lock = [self](const kestros::notify::Notification&) { self->updateLockState(); };
    scanning_->observations = {
        center.addObserver(kNBRSRScreenOn, nullptr, rebuild),
        center.addObserver(kNBRSRScreenOff, nullptr, rebuild),
        center.addObserver(kNBRSRSystemLocked, nullptr, lock),
        center.addObserver(kNBRSRSystemUnlocked, nullptr, lock),
    };
    return *scanning_;
}

// Records a rule for this type and owner, replacing their earlier one, and rebuilds the scan. True
// means the rule was stored, not that the radio is scanning: updateScanner() may still leave the
// rule out, stop because of the interval, or have its scan refused. Rate types are not touched
// here; addScanningRateTypeForDeviceType() does that.
bool DaemonBluetooth::startDeviceScan(int32_t type, std::optional<int64_t> rssiThreshold,
                                      std::optional<std::vector<uint8_t>> blobValue,
                                      std::optional<std::vector<uint8_t>> maskValue, std::optional<Object> options,
                                      const void* owner) {
    auto& set = scanning();
    NBLLog(kNBLLogNotable, "startDeviceScan: {} ({})", typeName(type), type);
    if (type == DBDeviceTypeUnknown) return false;
    if (centralState_ != DBPowerStateOn) {
        NBLLog(kNBLLogError, "Failed to start a scan - central is not powered on: {}", centralState_);
        return false;
    }
    // These limits must be checked before the copies below, which write into buffers of exactly
    // kRuleBytes and do no checking themselves.
    if ((blobValue && blobValue->size() > kRuleBytes) || (maskValue && maskValue->size() > kRuleBytes)) {
        NBLLog(kNBLLogError, "Blob or mask value is > max value");
        return false;
    }
    Rule rule;
    rule.type = type;
    rule.rssiThreshold = rssiThreshold.value_or(kDefaultRSSIThreshold);
    rule.blob.assign(kRuleBytes, 0);
    rule.mask.assign(kRuleBytes, 0);
    if (blobValue) std::copy(blobValue->begin(), blobValue->end(), rule.blob.begin());
    // Without a mask, exactly the bytes given in the blob are masked in. A blob of 3 bytes gets a
    // mask of three FF bytes followed by 19 zeros, so the zero padding of the pattern is not
    // marked as significant. With neither value, pattern and mask are both all zeros.
    if (maskValue)
        std::copy(maskValue->begin(), maskValue->end(), rule.mask.begin());
    else if (blobValue)
        std::fill_n(rule.mask.begin(), blobValue->size(), uint8_t(0xFF));
    rule.options = std::move(options);
    RuleKey key{type, owner};
    // An earlier rule's span ends with that rule: left running, its timer would take the new
    // rule out of the scanning set for good.
    if (auto old = set.unlockTimers.find(key); old != set.unlockTimers.end()) {
        old->second->cancel();
        set.unlockTimers.erase(old);
    }
    if (auto seconds = rule.timeAfterUnlock()) {
        NBLLog(kNBLLogNotable, "startDeviceScan: Scan for type: {} for {:.4f} seconds", type, double(*seconds));
        auto timer = kestros::dispatch::TimerSource::create(kestros::dispatch::Queue::main());
        timer->setHandler([this, type, owner] { timeAfterUnlockFired(type, owner); });
        timer->setTimer(std::chrono::seconds(*seconds));
        timer->resume();
        set.unlockTimers[key] = timer;
    }
    // The key goes back in even if an earlier span had taken it out. Key and rule must both be in
    // place before updateScanner(), which skips a key that has no rule.
    set.indexSet.insert(key);
    set.rules[key] = std::move(rule);
    updateScanner();
    return true;
}

// Takes out the rule of this owner only; another owner's rule for the same type keeps that type in
// the scan. When the last key goes, updateScanner() stops the central.
void DaemonBluetooth::stopDeviceScan(int32_t type, const void* owner) {
    auto& set = scanning();
    NBLLog(kNBLLogNotable, "stopDeviceScan: {} ({})", typeName(type), type);
    if (type == DBDeviceTypeUnknown) return;
    if (centralState_ != DBPowerStateOn) {
        NBLLog(kNBLLogError, "Failed to stop a scan - central is not powered on: {}", centralState_);
        return;
    }
    RuleKey key{type, owner};
    set.rules.erase(key);
    set.indexSet.erase(key);
    updateScanner();
}

// Unlike stopDeviceScan() this does not ask for the power state: the owner's rules go even while
// the central is off, and updateScanner() then merely logs and returns.
void DaemonBluetooth::stopAllDeviceScans(const void* owner) {
    auto& set = scanning();
    bool changed = false;
    for (auto it = set.rules.begin(); it != set.rules.end();) {
        if (it->first.owner != owner) {
            ++it;
            continue;
        }
        // The key is read from the map node, so the set and the timer are dealt with before the
        // node itself is erased.
        set.indexSet.erase(it->first);
        if (auto t = set.unlockTimers.find(it->first); t != set.unlockTimers.end()) {
            t->second->cancel();
            set.unlockTimers.erase(t);
        }
        it = set.rules.erase(it);
        changed = true;
    }
    // Done before the rebuild, so that updateScanner() reads window and interval with this owner's
    // rate types already gone. An owner without rules loses its rate types too, but causes no
    // rebuild from here.
    NBLScanningRates::shared()->removeAllTypes(owner);
    if (changed) updateScanner();
}

// Changes the rates only and does not rebuild the scan itself. A type without rate types is logged
// and otherwise has no effect.
void DaemonBluetooth::addScanningRateTypeForDeviceType(int32_t type, const void* owner) {
    auto rates = rateTypesForDeviceType(type);
    if (rates.empty()) NBLLog(kNBLLogDetail, "Adding active scan for undefined Device type: {}", type);
    auto shared = NBLScanningRates::shared();
    for (auto r : rates) shared->addType(r, owner);
}

void DaemonBluetooth::removeScanningRateTypeForDeviceType(int32_t type, const void* owner) {
    auto rates = rateTypesForDeviceType(type);
    if (rates.empty()) NBLLog(kNBLLogDetail, "Removing active scan for undefined Device type: {}", type);
    auto shared = NBLScanningRates::shared();
    for (auto r : rates) shared->removeType(r, owner);
}

// Lists each type once, highest first. Comparing with the last entry is enough because equal types
// are neighbours: keys (2, A), (2, B), (9, A) give 9, 2.
std::vector<int32_t> DaemonBluetooth::scanningSet() const {
    std::vector<int32_t> types;
    for (auto it = scanning().indexSet.rbegin(); it != scanning().indexSet.rend(); ++it)
        if (types.empty() || types.back() != it->type) types.push_back(it->type);
    return types;
}

// Answers from the stored rules, so it stays true for a rule whose key a lock or an expired span
// has taken out of the scan.
bool DaemonBluetooth::hasDeviceScanRule(int32_t type, const void* owner) const {
    return scanning().rules.count(RuleKey{type, owner}) > 0;
}

size_t DaemonBluetooth::unlockTimerCount() const { return scanning().unlockTimers.size(); }

void DaemonBluetooth::logScanningSet() const {
    if (!NBLLogEnabled(kNBLLogDetail)) return;
    std::string line = "scanningSet: ";
    for (auto t : scanningSet()) line += fmt::format(" {}", t);
    NBLLog(kNBLLogDetail, "{}", line);
}

// Builds the whole scan anew from indexSet and rules on each call instead of patching the running
// one, so callers change those first and call this last. Rules are filtered by type range, screen
// and time after unlock; the rest go to the central in a single request with the current window
// and interval.
void DaemonBluetooth::updateScanner() {
    auto& set = scanning();
    if (centralState_ != DBPowerStateOn) {
        NBLLog(kNBLLogError, "updateScanner - central is not powered on: {}", centralState_);
        return;
    }
    auto rates = NBLScanningRates::shared();
    if (set.indexSet.empty()) {
        NBLLog(kNBLLogDetail, "Nothing left to scan for - stopping scan");
        if (centralManager_) centralManager_->stopScan();
        // Of the rate types, just the two that belong to the company device are dropped here, and
        // for all owners at once. Others stay registered until their owners remove them.
        rates->removeTypeForAllOwners(NBLScanningRateTypeRanging);
        rates->removeTypeForAllOwners(NBLScanningRateTypeBeaconNoRanging);
        return;
    }
    const bool screenOff = rates->screenOff() != 0;
    std::vector<kestros::bt::MatchingRule> platformRules;
    for (auto it = set.indexSet.rbegin(); it != set.indexSet.rend(); ++it) {
        const int32_t type = it->type;
        auto found = set.rules.find(*it);
        // The range check comes before the type is narrowed to a byte below, and the lookup check
        // comes before the iterator is dereferenced.
        if (type < DBDeviceTypeCompany || type > DBDeviceTypeTetheringSource || found == set.rules.end()) {
            NBLLog(kNBLLogDetail, "Don't scan for type {}", type);
            continue;
        }
        if (screenOff && skippedWhileScreenOff(type)) {
            NBLLog(kNBLLogDetail, "Don't scan for type {} when screen is off", type);
            continue;
        }
        const Rule& rule = found->second;
        if (auto seconds = rule.timeAfterUnlock()) {
            // The span counts from the last unlock, and with no unlock noted the rule counts as
            // over. For a span of 30 seconds, 10 seconds after unlock compares 10,000,000,000 with
            // 30,000,000,000 nanoseconds and keeps the rule; at 31 seconds it is left out. The key
            // stays in indexSet, since removing it is left to the timer.
            bool over = !set.unlockTime || now() - *set.unlockTime > int64_t(*seconds) * 1'000'000'000;
            if (over) {
                NBLLog(kNBLLogDetail, "No longer scanning for {}", type);
                continue;
            }
        }
        kestros::bt::MatchingRule m;
        m.type = uint8_t(type);
        // A threshold beyond the range of int is held at the nearest limit instead of wrapping:
        // 5,000,000,000 becomes 2,147,483,647 where int has 32 bits.
        m.rssiThreshold = int(std::clamp<int64_t>(rule.rssiThreshold, std::numeric_limits<int>::min(),
                                                  std::numeric_limits<int>::max()));
        m.pattern = rule.blob;
        m.mask = rule.mask;
        m.peers = rule.peers();
        // Owners asking for the very same rule share one entry.
        if (std::find(platformRules.begin(), platformRules.end(), m) == platformRules.end())
            platformRules.push_back(std::move(m));
    }
    logScanningSet();
    const int64_t interval = rates->interval();
    // An interval at or above the maximum means no scan at all, even with rules present. The
    // central is stopped explicitly because a scan from an earlier call may still be running.
    if (platformRules.empty() || interval >= kNBLMaxScanInterval) {
        NBLLog(kNBLLogDetail, "Scanning rate too high or No Rules ({}) to scan for - explicitly stopping scan",
               platformRules.size());
        if (centralManager_) centralManager_->stopScan();
        return;
    }
    // The rules are logged before they are moved into the options below, after which platformRules
    // no longer holds them.
    for (const auto& m : platformRules)
        NBLLog(kNBLLogNotable, "type: {} - rssi: {} - payload: {} - mask: {} - peers: {}", int(m.type), m.rssiThreshold,
               hex(m.pattern), hex(m.mask), m.peers.size());
    kestros::bt::ScanOptions options;
    options.allowDuplicates = rates->allowDuplicates();
    options.privileged = true;
    options.matchingRules = std::move(platformRules);
    options.window = uint16_t(rates->window());
    options.interval = uint16_t(interval);
    options.active = rates->active();
    if (!centralManager_) return;
    auto status = centralManager_->scanForPeripherals({}, options);
    // A refusal changes neither rules nor indexSet, so the next rebuild simply tries again with
    // the same rules.
    if (!status) {
        NBLLog(kNBLLogError, "Scan refused by the central: {}", status.error().description());
        return;
    }
    NBLLog(kNBLLogNotable, "Started {} scanning: ({}/{})", options.active ? "Active" : "Passive", options.window,
           options.interval);
}

// Handles both directions of the lock. State 0 is unlocked: every time-limited rule gets its rate
// types, its place in the scan and a fresh timer. Any other state takes out the rules whose timers
// are still running.
void DaemonBluetooth::updateLockState() {
    auto& set = scanning();
    auto main = kestros::dispatch::Queue::main();
    if (NBLScanningRates::shared()->systemLockState() == 0) {
        // Must be set before updateScanner() runs below, which leaves out time-limited rules as
        // long as no unlock time is known.
        set.unlockTime = now();
        bool any = false;
        // Walks the stored rules, not indexSet, because the last lock or an expired span has
        // removed the limited keys from there.
        for (const auto& [key, rule] : set.rules) {
            auto seconds = rule.timeAfterUnlock();
            if (!seconds) continue;
            any = true;
            NBLLog(kNBLLogNotable, "updateLockState: Unlocked - Scan for type: {} for {:.4f} seconds after unlock",
                   key.type, double(*seconds));
            addScanningRateTypeForDeviceType(key.type, key.owner);
            set.indexSet.insert(key);
            auto timer = kestros::dispatch::TimerSource::create(main);
            // The key is copied into the handler, which runs long after the loop variable is gone.
            timer->setHandler([this, key = key] { timeAfterUnlockFired(key.type, key.owner); });
            timer->setTimer(std::chrono::seconds(*seconds));
            timer->resume();
            // A repeated unlock notice restarts the span: the old timer is cancelled, so it cannot
            // end the new span early.
            if (auto old = set.unlockTimers.find(key); old != set.unlockTimers.end()) old->second->cancel();
            set.unlockTimers[key] = timer;
        }
        if (any) updateScanner();
        return;
    }
    for (auto& [key, timer] : set.unlockTimers) {
        NBLLog(kNBLLogNotable, "updateLockState: Locked - Stop scanning for type: {}", key.type);
        removeScanningRateTypeForDeviceType(key.type, key.owner);
        set.indexSet.erase(key);
        timer->cancel();
    }
    // Cleared only after the loop, because erasing entries inside it would disturb the iteration
    // over the same map.
    set.unlockTimers.clear();
    set.unlockTime.reset();
}

// Ends the span of one rule: timer, rate types and key go, and the scan is rebuilt without it. The
// rule itself stays in the stored rules, so the next unlock starts a new span through
// updateLockState().
void DaemonBluetooth::timeAfterUnlockFired(int32_t type, const void* owner) {
    auto& set = scanning();
    RuleKey key{type, owner};
    NBLLog(kNBLLogNotable, "timeAfterUnlockFired: Stop scanning for type: {} after scanning timer fired", type);
    if (auto t = set.unlockTimers.find(key); t != set.unlockTimers.end()) {
        t->second->cancel();
        // The timer is in its own handler: let it go once the handler is over.
        kestros::dispatch::Queue::main()->async([gone = std::move(t->second)] {});
        set.unlockTimers.erase(t);
    }
    removeScanningRateTypeForDeviceType(type, owner);
    set.indexSet.erase(key);
    updateScanner();
}

}  // namespace nearbeld
