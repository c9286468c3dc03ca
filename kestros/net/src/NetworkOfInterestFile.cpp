// The device's networks of interest: a file under the device root, changed under a lock by any
// program, and followed by every process with a manager.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "kestros/base/Singleton.h"
#include "kestros/log/Log.h"
#include "kestros/net/NetworkOfInterest.h"
#include "kestros/notify/Notify.h"
#include "kestros/plist/Serialization.h"
#include "kestros/root/Files.h"
#include "kestros/root/Root.h"
#include "SharedFiles.h"

namespace kestros::net {

namespace {

// In the root's sticky, world-writable /tmp, beside the route table and the configuration store.
constexpr const char* kFile = "/tmp/net/networks-of-interest.plist";
constexpr const char* kLockFile = "/tmp/net/networks-of-interest.lock";

// Anything but WiFi comes out as Cellular, so callers must pass one of these two types.
const char* typeName(int32_t type) { return type == kNOIInterfaceWiFi ? "WiFi" : "Cellular"; }

// Gives a value just for whole numbers that fit int64_t. An unsigned 9223372036854775808, one
// above INT64_MAX, is refused instead of being converted.
std::optional<int64_t> integer(const plist::Value* v) {
    if (!v || !v->isNumber() || plist::isFloatKind(v->numberKind())) return std::nullopt;
    if (plist::isUnsignedKind(v->numberKind()) && v->asUInt64() > uint64_t(INT64_MAX)) return std::nullopt;
    return v->asInt64();
}

// Each field is judged alone: one that is missing, of the wrong kind or out of range keeps the
// record's default, and the rest is still read. A level of -1 or 4294967296 is ignored, for
// example, while 4294967295 is accepted.
NetworkOfInterestRecord parseRecord(const plist::Value& d) {
    NetworkOfInterestRecord r;
    if (auto level = integer(d.get(kNOIKeyConsiderAlternate)); level && *level >= 0 && *level <= UINT32_MAX)
        r.considerAlternate = uint32_t(*level);
    if (auto* v = d.get(kNOIKeyWillGetDiscretionaryTrafficInvites); v && v->isBool())
        r.willGetDiscretionaryTrafficInvites = v->boolValue();
    if (auto* v = d.get(kNOIKeyDiscretionaryTrafficInvited); v && v->isBool()) r.discretionaryTrafficInvited = v->boolValue();
    r.predictionsGeneratedAt = integer(d.get(kNOIKeyPredictionsGeneratedAt));
    if (auto* list = d.get("predictions"); list && list->isArray()) {
        for (auto& p : list->elements()) {
            // Elements that aren't dictionaries are skipped. A dictionary with bad fields still
            // becomes a prediction, with defaults in their place.
            if (!p.isDictionary()) continue;
            NetworkPrediction prediction;
            prediction.changePointAt = integer(p.get("changePointAt"));
            if (auto q = integer(p.get("toQuality")); q && *q >= INT32_MIN && *q <= INT32_MAX) prediction.toQuality = int32_t(*q);
            if (auto* c = p.get("confidence"); c && c->isNumber()) prediction.confidence = c->asDouble();
            if (auto s = integer(p.get("resolutionSeconds")); s && *s >= 0 && *s <= UINT32_MAX)
                prediction.resolutionSeconds = uint32_t(*s);
            r.predictions.push_back(prediction);
        }
    }
    return r;
}

// Counterpart of parseRecord(): keys and number kinds must stay in step between the two. Absent
// dates are left out rather than written as zero, because the reader takes a missing key as no
// date.
plist::Value recordValue(const NetworkOfInterestRecord& r) {
    std::vector<plist::Entry> e;
    e.emplace_back(kNOIKeyConsiderAlternate, plist::Value::integer(int64_t(r.considerAlternate)));
    e.emplace_back(kNOIKeyWillGetDiscretionaryTrafficInvites, plist::Value(r.willGetDiscretionaryTrafficInvites));
    e.emplace_back(kNOIKeyDiscretionaryTrafficInvited, plist::Value(r.discretionaryTrafficInvited));
    if (r.predictionsGeneratedAt) e.emplace_back(kNOIKeyPredictionsGeneratedAt, plist::Value::integer(*r.predictionsGeneratedAt));
    std::vector<plist::Value> list;
    for (auto& p : r.predictions) {
        std::vector<plist::Entry> pe;
        if (p.changePointAt) pe.emplace_back("changePointAt", plist::Value::integer(*p.changePointAt));
        pe.emplace_back("toQuality", plist::Value::integer(int64_t(p.toQuality)));
        pe.emplace_back("confidence", plist::Value::real(p.confidence));
        pe.emplace_back("resolutionSeconds", plist::Value::integer(int64_t(p.resolutionSeconds)));
        list.push_back(plist::Value::dictionary(std::move(pe)));
    }
    e.emplace_back("predictions", plist::Value::array(std::move(list)));
    return plist::Value::dictionary(std::move(e));
}

// Holds an exclusive lock across processes for as long as the object lives. The constructor
// reports no failure itself, so users must check held() before relying on it.
class FileLock {
public:
    FileLock() {
        auto path = root::path(kLockFile);
        if (!root::createDirectories(path.parent_path(), 01777).ok()) return;
        // O_CLOEXEC keeps the descriptor out of programs started with exec, where an inherited
        // copy would keep the lock held.
        fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        // Waits while another holder has the lock. On failure the descriptor is closed and reset,
        // which makes held() false.
        if (fd_ >= 0 && ::flock(fd_, LOCK_EX) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~FileLock() {
        // Closing the descriptor releases the flock.
        if (fd_ >= 0) ::close(fd_);
    }
    // A copy would close the same descriptor a second time.
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    bool held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// What this process made of the file: the network it offers for each type, as last applied.
struct Follower {
    std::mutex mutex;
    bool started = false;
    int token = notify::NOTIFY_TOKEN_INVALID;
    // The record stored beside each network is the baseline that the next reconcile() compares the
    // file with.
    std::map<int32_t, std::pair<NetworkOfInterestPtr, NetworkOfInterestRecord>> networks;
};

Follower& follower() {
    static auto* f = [] {
        auto* made = new Follower;
        registerSingletonReset([made] {
            std::lock_guard lock(made->mutex);
            made->started = false;
            made->token = notify::NOTIFY_TOKEN_INVALID;
            made->networks.clear();
        });
        return made;
    }();
    return *f;
}

// Calls setters for the differences alone, since each setter notifies observers even for an equal
// value. A level going from 1 to 2 with everything else unchanged gives one notification.
void apply(const NetworkOfInterestPtr& n, const NetworkOfInterestRecord& was, const NetworkOfInterestRecord& now) {
    if (now.considerAlternate != was.considerAlternate) n->setConsiderAlternate(now.considerAlternate);
    if (now.willGetDiscretionaryTrafficInvites != was.willGetDiscretionaryTrafficInvites)
        n->setWillGetDiscretionaryTrafficInvites(now.willGetDiscretionaryTrafficInvites);
    if (now.discretionaryTrafficInvited != was.discretionaryTrafficInvited)
        n->setDiscretionaryTrafficInvited(now.discretionaryTrafficInvited);
    // The date and the predictions go through one setter, so a change in either passes both.
    if (now.predictionsGeneratedAt != was.predictionsGeneratedAt || !(now.predictions == was.predictions))
        n->setPredictionModel(now.predictionsGeneratedAt, now.predictions);
}

// Runs on the main queue: networks the file added are offered, changed ones told, gone ones removed.
void reconcile() {
    DeviceNetworksOfInterest now = readNetworksOfInterest();
    Follower& f = follower();
    // Steps that touch shared networks are collected under the mutex and run after it. They reach
    // observers, and one that creates a manager would lock this same mutex in
    // followDeviceNetworksOfInterest().
    std::vector<std::function<void()>> steps;
    {
        std::lock_guard lock(f.mutex);
        for (auto it = f.networks.begin(); it != f.networks.end();) {
            if (now.count(it->first)) {
                ++it;
                continue;
            }
            steps.push_back([n = it->second.first] { NetworkOfInterestService::shared().removeNetwork(n); });
            // erase() returns the next entry, so the loop must not advance here as well.
            it = f.networks.erase(it);
        }
        for (auto& [type, record] : now) {
            auto it = f.networks.find(type);
            if (it == f.networks.end()) {
                auto n = NetworkOfInterest::create(type);
                // Safe to run under the mutex: the network is new and has no observers yet.
                // Filling it before addNetwork() means delegates first see it with the file's
                // values.
                apply(n, NetworkOfInterestRecord{}, record);
                f.networks[type] = {n, record};
                steps.push_back([n] { NetworkOfInterestService::shared().addNetwork(n); });
            } else {
                // Copies the old record into the step before the next line overwrites it; in the
                // other order the step would compare the new record with itself and report
                // nothing.
                steps.push_back([n = it->second.first, was = it->second.second, now = record] { apply(n, was, now); });
                it->second.second = record;
            }
        }
    }
    for (auto& step : steps) step();
}

}  // namespace

// Gives nothing when the bytes don't decode or the top level isn't a dictionary. A type that is
// missing or isn't a dictionary is merely absent from the result, so an empty dictionary is a
// valid file with no networks.
std::optional<DeviceNetworksOfInterest> parseNetworksOfInterest(const std::vector<uint8_t>& fileBytes) {
    auto value = plist::decode(std::span<const uint8_t>(fileBytes.data(), fileBytes.size()));
    if (!value.ok() || !value.value().isDictionary()) return std::nullopt;
    DeviceNetworksOfInterest networks;
    for (int32_t type : {kNOIInterfaceWiFi, kNOIInterfaceCellular}) {
        auto* d = value.value().get(typeName(type));
        if (d && d->isDictionary()) networks[type] = parseRecord(*d);
    }
    return networks;
}

DeviceNetworksOfInterest readNetworksOfInterest() {
    auto path = root::path(kFile);
    std::ifstream in(path, std::ios::binary);
    // A file that can't be opened reads as no networks, without a log line. An unusable one also
    // reads as none but is logged; either way reconcile() then removes the networks offered
    // before.
    if (!in) return {};
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto parsed = parseNetworksOfInterest(bytes);
    if (!parsed) {
        KESTROS_LOG(log::kErr, "the networks of interest in {} are not a dictionary: ignored", path.string());
        return {};
    }
    return *parsed;
}

// Reads, changes and writes under one lock, so two programs changing the file at once don't lose
// each other's edits. The callback must not call this function again: the inner lock would use its
// own descriptor and wait forever for the outer one.
bool changeNetworksOfInterest(const std::function<void(DeviceNetworksOfInterest&)>& change) {
    FileLock lock;
    if (!lock.held()) {
        KESTROS_LOG(log::kErr, "cannot lock the networks of interest");
        return false;
    }
    DeviceNetworksOfInterest networks = readNetworksOfInterest();
    change(networks);
    std::vector<plist::Entry> entries;
    for (auto& [type, record] : networks) {
        // Other types are left out, because typeName() would write them under the Cellular name.
        if (type != kNOIInterfaceWiFi && type != kNOIInterfaceCellular) continue;
        entries.emplace_back(typeName(type), recordValue(record));
    }
    auto written = detail::writeSharedFile(root::path(kFile), plist::Value::dictionary(std::move(entries)), plist::Format::Xml);
    if (!written.ok()) {
        KESTROS_LOG(log::kErr, "cannot write the networks of interest: {}", written.error().description());
        return false;
    }
    // Posted after the write has succeeded, so a process woken by it reads the new contents.
    notify::notify_post(kNetworksOfInterestNotifyKey);
    return true;
}

void followDeviceNetworksOfInterest() {
    Follower& f = follower();
    {
        std::lock_guard lock(f.mutex);
        if (f.started) return;
        // Set before registering, so that a second caller meanwhile returns instead of registering
        // twice. If registration fails it is cleared again, and the next manager created makes
        // another attempt.
        f.started = true;
    }
    int token = notify::NOTIFY_TOKEN_INVALID;
    // Registered before the first read is queued below: a change made between the two still brings
    // its own reconcile(), whereas the other order could miss it.
    uint32_t status = notify::notify_register_dispatch(kNetworksOfInterestNotifyKey, &token, dispatch::Queue::main(),
                                                       [](int) { reconcile(); });
    if (status != notify::NOTIFY_STATUS_OK) {
        KESTROS_LOG(log::kErr, "cannot follow the networks of interest: {}", status);
        std::lock_guard lock(f.mutex);
        f.started = false;
        return;
    }
    {
        std::lock_guard lock(f.mutex);
        f.token = token;
    }
    // Networks the file held before this process started.
    dispatch::Queue::main()->async([] { reconcile(); });
}

}  // namespace kestros::net
