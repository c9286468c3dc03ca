/*
 * Keeps simulated Wi-Fi state in shared plist files and turns posted events into client callbacks.
 * WiFiSimulator changes the state or appends a numbered event, then posts a notification. On the
 * main queue, deliverEvents picks the events this process has not yet seen and passes them to
 * managers, or to devices by interface name; the callbacks run through the manager's schedule.
 * Getters such as isPowered read the state file on each call, so state has to be written before
 * the event that announces it. Adding the first manager starts the listening.
 */
#include "kestros/net/WiFiDeviceClient.h"

#include <algorithm>
#include <map>

#include "WiFiSimulation.h"
#include "kestros/base/Singleton.h"
#include "kestros/log/Log.h"
#include "kestros/net/WiFiManagerClient.h"
#include "kestros/notify/Notify.h"
#include "kestros/plist/Serialization.h"
#include "kestros/root/Files.h"
#include "kestros/root/Root.h"
#include "SharedFiles.h"

namespace kestros::net {

namespace {

// The simulated devices live in the device root, so that every program of the device and the
// device simulator's tool see one state: the association and power of each device, the events
// posted to the devices (delivered to every process through a named notification), and one file
// per device with the coexistence parameters written to it.
constexpr const char* kCoexWritesFolder = "/tmp/wifi/coex";
constexpr const char* kStateFile = "/tmp/wifi/state.plist";
constexpr const char* kEventsFile = "/tmp/wifi/events.plist";
constexpr const char* kEventsPosted = "com.quillon.kestros.wifi.events";
// Enough for a burst of scripted events between two passes of a reader's main queue.
constexpr size_t kKeptEvents = 256;
// Upper bound on the entries in one device's coexistence file, counting the entry being added.
constexpr size_t kKeptWrites = 1024;

// The first mutex guards the lists, the token and lastEvent; fileMutex covers reading and
// rewriting the files. Where both are held, mutex is taken first, as in listenLocked. Taking them
// the other way round could deadlock.
struct Simulation {
    std::mutex mutex;
    // Weak pointers, so that being listed here does not keep a manager or device alive.
    std::vector<std::weak_ptr<WiFiSchedule>> managers;
    std::vector<std::weak_ptr<WiFiDeviceClient>> devices;
    int token = -1;          // the events notification, registered with the first manager
    int64_t lastEvent = 0;   // the newest event this process has delivered
    std::mutex fileMutex;

    // The caller holds mutex. With the token back at -1, the next manager added registers the
    // notification again and takes a new starting point from the events file.
    void reset() {
        managers.clear();
        devices.clear();
        if (token >= 0) notify::notify_cancel(token);
        token = -1;
        lastEvent = 0;
    }
};

Simulation& sim() {
    static Simulation* s = [] {
        auto* made = new Simulation;
        registerSingletonReset([made] {
            std::lock_guard lock(made->mutex);
            made->reset();
        });
        return made;
    }();
    return *s;
}

// A missing or unreadable file, or one with another root type, reads as an empty dictionary.
// Callers then fall back to their defaults and need no separate error path.
plist::Value readDictionary(const char* file) {
    auto v = plist::readFile(root::path(file));
    return v && v->isDictionary() ? *v : plist::Value::dictionary({});
}

bool writeDictionary(const char* file, const plist::Value& value) {
    auto path = root::path(file);
    // The mode asks for a folder writable by all users with the sticky bit set, so programs
    // running as different users can create files there while removal stays with a file's owner.
    if (!root::createDirectories(path.parent_path(), 01777)) return false;
    return detail::writeSharedFile(path, value, plist::Format::Binary).ok();
}

// The state entry of one device ({"Powered", "Network"}).
plist::Value deviceState(const std::string& interface) {
    std::lock_guard lock(sim().fileMutex);
    const plist::Value state = readDictionary(kStateFile);
    auto devices = state.getDictionary("Devices");
    if (!devices) return plist::Value::dictionary({});
    return devices->getDictionary(interface).value_or(plist::Value::dictionary({}));
}

// No value means that the key is removed. The lock spans the read and the write, so two threads
// changing different keys do not lose each other's change. Other devices and other keys are
// carried over.
void updateDeviceState(const std::string& interface, const std::string& key, std::optional<plist::Value> value) {
    std::lock_guard lock(sim().fileMutex);
    plist::Dictionary state(readDictionary(kStateFile));
    plist::Dictionary devices(state.get("Devices") ? *state.get("Devices") : plist::Value::dictionary({}));
    plist::Dictionary device(devices.get(interface) ? *devices.get(interface) : plist::Value::dictionary({}));
    if (value) device.set(key, *value);
    else device.remove(key);
    devices.set(interface, device);
    state.set("Devices", devices);
    if (!writeDictionary(kStateFile, state)) KESTROS_LOG(log::kWarning, "Wi-Fi simulator: cannot write the device state");
}

template <class T>
std::vector<std::shared_ptr<T>> live(std::vector<std::weak_ptr<T>>& list) {
    std::vector<std::shared_ptr<T>> out;
    std::vector<std::weak_ptr<T>> kept;
    for (auto& w : list) {
        if (auto s = w.lock()) {
            out.push_back(std::move(s));
            kept.push_back(w);
        }
    }
    list.swap(kept);
    return out;
}

// Accepts 1 to 15 characters with no slash and no "..", because the name becomes part of a file
// path in writesFile. "en0" passes, while "a/b" and the empty name fail.
bool validName(const std::string& interface) {
    return !interface.empty() && interface.size() < 16 && interface.find('/') == std::string::npos &&
           interface.find("..") == std::string::npos;
}

// Callers check the name with validName first; nothing is checked here.
std::filesystem::path writesFile(const std::string& interface) {
    return root::path(std::string(kCoexWritesFolder) + "/" + interface + ".plist");
}

// Runs block with the schedule's queue, or drops it when the manager is not scheduled.
void post(const std::shared_ptr<WiFiSchedule>& schedule, std::function<void()> block) {
    // The poster is copied under the lock and called after it is released, so a poster that runs
    // the block inline cannot deadlock on the schedule's mutex.
    std::function<void(std::function<void()>)> poster;
    {
        std::lock_guard lock(schedule->mutex);
        poster = schedule->post;
    }
    if (poster) poster(std::move(block));
}

}  // namespace

// Empty when the network's properties carry no integer under this key.
std::optional<int32_t> WiFiNetwork::channel() const {
    auto c = info_.properties.getInt("CHANNEL");
    if (!c) return std::nullopt;
    return int32_t(*c);
}

namespace {

// The order matters: deliverEvents subtracts LinkQuality to get the number it passes to a device.
// The kinds from LinkQuality to HostedAccessPoint must stay adjacent and in this order, giving 0
// to 4.
enum class EventKind { Restart, WakeOnWireless, Attach, LinkQuality, ExtendedLink, Power, DeviceAvailable, HostedAccessPoint, Detach };

// These names are stored in the events file and accepted by postEventNamed. A new kind needs a row
// here, or its events are written with an empty name and skipped by readers.
constexpr std::pair<EventKind, const char*> kEventNames[] = {
    {EventKind::Restart, "restart"},          {EventKind::WakeOnWireless, "wake"},
    {EventKind::Attach, "attach"},            {EventKind::LinkQuality, "lqm"},
    {EventKind::ExtendedLink, "link"},        {EventKind::Power, "power"},
    {EventKind::DeviceAvailable, "available"}, {EventKind::HostedAccessPoint, "hostap"},
    {EventKind::Detach, "detach"},
};

std::optional<EventKind> eventKind(std::string_view name) {
    for (const auto& [kind, n] : kEventNames)
        if (name == n) return kind;
    return std::nullopt;
}

const char* eventName(EventKind kind) {
    for (const auto& [k, n] : kEventNames)
        if (k == kind) return n;
    return "";
}

// The lock is released on return, so callers can post to the managers without holding it.
std::vector<std::shared_ptr<WiFiSchedule>> liveManagers() {
    auto& s = sim();
    std::lock_guard lock(s.mutex);
    return live(s.managers);
}

std::vector<std::shared_ptr<WiFiDeviceClient>> liveDevices() {
    auto& s = sim();
    std::lock_guard lock(s.mutex);
    return live(s.devices);
}

// Runs a manager callback, read when the block runs, on every scheduled manager of this process.
template <class Get, class Call>
void toManagers(Get get, Call call) {
    for (const auto& m : liveManagers()) {
        // The block holds a weak pointer, so a queued event does not prolong the manager's life.
        // If the manager is gone when the block runs, nothing is called.
        std::weak_ptr<WiFiSchedule> weak = m;
        post(m, [weak, get, call] {
            auto schedule = weak.lock();
            if (!schedule) return;
            decltype(get(*schedule)) callback;
            {
                std::lock_guard lock(schedule->mutex);
                // Copied under the schedule's lock but called outside it, so the callback may
                // change the manager's registrations.
                callback = get(*schedule);
            }
            if (callback) call(callback, schedule);
        });
    }
}

// The events of the file newer than the last one this process delivered.
std::vector<plist::Value> newEvents() {
    plist::Value events;
    {
        // The file lock is released before the other mutex is taken. Nesting them here would
        // reverse the order used in listenLocked.
        std::lock_guard lock(sim().fileMutex);
        events = readDictionary(kEventsFile);
    }
    std::vector<plist::Value> out;
    auto list = events.getArray("Events");
    if (!list) return out;
    auto& s = sim();
    std::lock_guard lock(s.mutex);
    for (const auto& e : list->elements()) {
        const int64_t seq = e.getInt("Seq").value_or(0);
        // With lastEvent at 7 and events 6 to 9 in the file, 8 and 9 are returned and lastEvent
        // becomes 9. Moving it under the mutex keeps a second pass from returning the same events.
        if (seq <= s.lastEvent) continue;
        s.lastEvent = seq;
        out.push_back(e);
    }
    return out;
}

// One pass may deliver several events, and the pass for a later notification may then find none.
// An unknown kind is skipped but still counts as seen, so it is not tried again.
void deliverEvents() {
    for (const auto& e : newEvents()) {
        auto kind = eventKind(e.getString("Kind").value_or(""));
        if (!kind) continue;
        const std::string interface = e.getString("Interface").value_or("");
        const plist::Value payload = e.get("Payload") ? *e.get("Payload") : plist::Value();
        switch (*kind) {
            case EventKind::Restart:
                toManagers([](WiFiSchedule& m) { return m.restart; }, [](const auto& callback, const auto&) { callback(); });
                break;
            case EventKind::WakeOnWireless: {
                // Only the low eight bits are kept, so a payload of 257 arrives as 1.
                const auto state = uint8_t(payload.asInt64());
                toManagers([](WiFiSchedule& m) { return m.wakeOnWireless; },
                           [state](const auto& callback, const auto&) { callback(state); });
                break;
            }
            case EventKind::Attach:
                toManagers([](WiFiSchedule& m) { return m.attach; }, [interface](const auto& callback, const auto& schedule) {
                    // A separate client is made for each scheduled manager that has an attach
                    // callback, inside the posted block. The device list holds it weakly, so it
                    // must be kept elsewhere to receive later events.
                    callback(wifisim::makeDevice(interface, schedule));
                });
                break;
            case EventKind::Detach:
                for (const auto& d : liveDevices())
                    if (d->interfaceName() == interface) WiFiDeviceClientFactory::deliver(*d, 5, payload);
                break;
            default:
                for (const auto& d : liveDevices())
                    if (d->interfaceName() == interface)
                        WiFiDeviceClientFactory::deliver(*d, int(*kind) - int(EventKind::LinkQuality), payload);
                break;
        }
    }
}

// Every process with a manager client listens, from the moment its first client exists; events
// posted before that are not replayed.
void listenLocked(Simulation& s) {
    // The caller holds s.mutex, which keeps two first managers from both registering. A token of 0
    // or more means that the process already listens.
    if (s.token >= 0) return;
    {
        std::lock_guard lock(s.fileMutex);
        const plist::Value events = readDictionary(kEventsFile);
        // "Next" is the number the next event will get. If it is 8, lastEvent starts at 7 and the
        // first event delivered is 8; with no file it starts at 0. Reading it before registering
        // means that an event posted in between is still newer than lastEvent, and the next pass
        // picks it up.
        s.lastEvent = events.getInt("Next").value_or(1) - 1;
    }
    int token = -1;
    notify::notify_register_dispatch(kEventsPosted, &token, dispatch::Queue::main(), [](int) { deliverEvents(); });
    s.token = token;
}

bool postEvent(EventKind kind, const std::string& interface, const plist::Value& payload) {
    // An empty interface is allowed, because restart and wake events concern managers and not one
    // device.
    if (!interface.empty() && !validName(interface)) return false;
    {
        std::lock_guard lock(sim().fileMutex);
        const plist::Value events = readDictionary(kEventsFile);
        const int64_t seq = events.getInt("Next").value_or(1);
        std::vector<plist::Value> kept;
        if (auto list = events.getArray("Events"))
            for (const auto& e : list->elements()) kept.push_back(e);
        // Makes room for the new event: with 256 stored, 256 - 256 + 1 = 1 is erased, and the
        // append brings the list back to 256.
        if (kept.size() >= kKeptEvents) kept.erase(kept.begin(), kept.begin() + std::ptrdiff_t(kept.size() - kKeptEvents + 1));
        kept.push_back(plist::Value::dictionary(
            {{"Seq", seq}, {"Kind", eventName(kind)}, {"Interface", interface}, {"Payload", payload}}));
        // The counter is saved with the list, so numbers keep rising when old events are dropped.
        // Readers rely on this to tell new events from seen ones.
        if (!writeDictionary(kEventsFile, plist::Value::dictionary({{"Next", seq + 1}, {"Events", plist::Value::array(kept)}}))) {
            KESTROS_LOG(log::kWarning, "Wi-Fi simulator: cannot write the event");
            return false;
        }
    }
    // Posted after the write, so that a process woken by it finds the event in the file. A failed
    // write returns earlier and wakes nobody.
    notify::notify_post(kEventsPosted);
    return true;
}

// Must match what copyCurrentNetwork reads back, where band 1 means 2 GHz, 2 means 5 GHz and any
// other number is unknown.
plist::Value networkValue(const WiFiNetworkInfo& info) {
    return plist::Value::dictionary({{"Properties", info.properties},
                                     {"Band", int32_t(info.band)},
                                     {"Captive", info.captive},
                                     {"PersonalHotspot", info.personalHotspot}});
}

}  // namespace

void wifisim::addManager(const std::shared_ptr<WiFiSchedule>& schedule) {
    auto& s = sim();
    std::lock_guard lock(s.mutex);
    // Called for its side effect of dropping expired entries, which keeps the list from growing as
    // managers come and go.
    live(s.managers);
    s.managers.push_back(schedule);
    listenLocked(s);
}

WiFiDeviceClientPtr wifisim::makeDevice(const std::string& interface, const std::shared_ptr<WiFiSchedule>& schedule) {
    // The device is made before the lock is taken, so its construction does not run under the
    // mutex.
    auto device = WiFiDeviceClientFactory::make(interface, schedule);
    auto& s = sim();
    std::lock_guard lock(s.mutex);
    live(s.devices);
    s.devices.push_back(device);
    return device;
}

WiFiDeviceClient::~WiFiDeviceClient() = default;

// A device with no stored power state counts as powered.
bool WiFiDeviceClient::isPowered() const { return deviceState(interface_).getBool("Powered").value_or(true); }

// Returns a snapshot: later changes to the state file do not alter a network already handed out.
// Null means that no network is stored for the interface.
WiFiNetworkPtr WiFiDeviceClient::copyCurrentNetwork() const {
    auto network = deviceState(interface_).getDictionary("Network");
    if (!network) return nullptr;
    WiFiNetworkInfo info;
    info.properties = network->getDictionary("Properties").value_or(plist::Value::dictionary({}));
    const int64_t band = network->getInt("Band").value_or(0);
    info.band = band == 1 ? WiFiBand::Band2GHz : band == 2 ? WiFiBand::Band5GHz : WiFiBand::Unknown;
    info.captive = network->getBool("Captive").value_or(false);
    info.personalHotspot = network->getBool("PersonalHotspot").value_or(false);
    return std::make_shared<const WiFiNetwork>(std::move(info));
}

// Each use defines a setter and a matching query. Setting an empty function unregisters the
// callback, and the query then returns false. The lock is needed because deliver's posted block
// reads the same members.
#define KESTROS_WIFI_CALLBACK(Name, member, Type)                       \
    void WiFiDeviceClient::set##Name##Callback(Type callback) {         \
        std::lock_guard lock(mutex_);                                   \
        member = std::move(callback);                                   \
    }                                                                   \
    bool WiFiDeviceClient::has##Name##Callback() const {                \
        std::lock_guard lock(mutex_);                                   \
        return bool(member);                                            \
    }
KESTROS_WIFI_CALLBACK(LinkQuality, linkQuality_, DictionaryCallback)
KESTROS_WIFI_CALLBACK(ExtendedLink, extendedLink_, DictionaryCallback)
KESTROS_WIFI_CALLBACK(Power, power_, PowerCallback)
KESTROS_WIFI_CALLBACK(DeviceAvailable, deviceAvailable_, DictionaryCallback)
KESTROS_WIFI_CALLBACK(HostedAccessPoint, hostedAccessPoint_, DictionaryCallback)
#undef KESTROS_WIFI_CALLBACK

void WiFiDeviceClient::setRemovalCallback(std::function<void()> callback) {
    // This callback is used up by the first removal event; later ones find nothing unless it is
    // set again.
    std::lock_guard lock(mutex_);
    removal_ = std::move(callback);
}

// The client must be owned by a shared_ptr. Otherwise the weak pointer is empty and the block does
// nothing.
void WiFiDeviceClient::deliver(Event event, plist::Value payload) {
    std::weak_ptr<WiFiDeviceClient> weak = weak_from_this();
    post(schedule_, [weak, event, payload = std::move(payload)] {
        auto self = weak.lock();
        if (!self) return;
        // Read at run time, so that an unregistration before the block runs drops the event.
        DictionaryCallback dictionary;
        PowerCallback power;
        std::function<void()> removal;
        {
            // At most one of the three locals is filled. They are called after the lock is
            // released, so a callback may replace or clear itself without deadlocking.
            std::lock_guard lock(self->mutex_);
            switch (event) {
                case Event::LinkQuality: dictionary = self->linkQuality_; break;
                case Event::ExtendedLink: dictionary = self->extendedLink_; break;
                case Event::DeviceAvailable: dictionary = self->deviceAvailable_; break;
                case Event::HostedAccessPoint: dictionary = self->hostedAccessPoint_; break;
                case Event::Power: power = self->power_; break;
                // Once: the device is gone, so nothing more is said about it.
                case Event::Removal: removal.swap(self->removal_); break;
            }
        }
        if (dictionary) dictionary(payload);
        if (power) power(payload.truthValue());
        if (removal) removal();
    });
}

// Appends to a history and does not overwrite by key: writing the same key twice leaves two
// entries, in order. A file that is missing or not an array starts a new history. An empty key or
// an invalid interface name gives false.
bool WiFiDeviceClient::setCoexistenceParameter(const std::string& key, const plist::Value& value) {
    if (key.empty() || !validName(interface_)) return false;
    auto& s = sim();
    std::lock_guard lock(s.fileMutex);
    auto path = writesFile(interface_);
    if (!root::createDirectories(path.parent_path(), 01777)) return false;
    auto existing = plist::readFile(path);
    plist::Array writes;
    if (existing && existing->isArray()) {
        auto all = existing->elements();
        // A long-running daemon writes on every policy change: keep the recent history only.
        const size_t skip = all.size() >= kKeptWrites ? all.size() - kKeptWrites + 1 : 0;
        // With 1024 stored entries, skip is 1, so 1023 are copied and the new one makes 1024
        // again.
        for (size_t i = skip; i < all.size(); ++i) writes.append(all[i]);
    }
    writes.append(plist::Value::dictionary({{"key", key}, {"value", value}}));
    return detail::writeSharedFile(path, writes, plist::Format::Binary).ok();
}

// ---- the simulator ----

bool WiFiSimulator::attachDevice(const std::string& interface) {
    // The attachment is recorded before the event is posted, and if that fails no event is sent.
    if (!WiFiManagerClient::setDeviceAttached(interface, true)) return false;
    return postEvent(EventKind::Attach, interface, plist::Value());
}

bool WiFiSimulator::detachDevice(const std::string& interface) {
    if (!WiFiManagerClient::setDeviceAttached(interface, false)) return false;
    return postEvent(EventKind::Detach, interface, plist::Value());
}

// Changes the stored value only and posts no event. The lock covers both read and write, which
// keeps the "Devices" entry intact against updates from other threads.
void WiFiSimulator::setManagerPowered(bool powered) {
    std::lock_guard lock(sim().fileMutex);
    plist::Dictionary state(readDictionary(kStateFile));
    state.set("ManagerPowered", powered);
    if (!writeDictionary(kStateFile, state)) KESTROS_LOG(log::kWarning, "Wi-Fi simulator: cannot write the manager state");
}

bool WiFiSimulator::isManagerPowered() {
    std::lock_guard lock(sim().fileMutex);
    // Counts as powered until a value has been stored.
    return readDictionary(kStateFile).getBool("ManagerPowered").value_or(true);
}

// Stores the value without an event, and ignores an invalid name. postPower is the call that also
// notifies.
void WiFiSimulator::setDevicePowered(const std::string& interface, bool powered) {
    if (validName(interface)) updateDeviceState(interface, "Powered", plist::Value(powered));
}

void WiFiSimulator::setNetwork(const std::string& interface, std::optional<WiFiNetworkInfo> network) {
    if (!validName(interface)) return;
    // Passing no network removes the entry, after which copyCurrentNetwork returns null.
    updateDeviceState(interface, "Network", network ? std::optional<plist::Value>(networkValue(*network)) : std::nullopt);
}

void WiFiSimulator::postServerRestart() { postEvent(EventKind::Restart, {}, plist::Value()); }
void WiFiSimulator::postWakeOnWirelessState(uint8_t state) { postEvent(EventKind::WakeOnWireless, {}, plist::Value(int64_t(state))); }
void WiFiSimulator::postLinkQuality(const std::string& i, const plist::Value& p) { postEvent(EventKind::LinkQuality, i, p); }
void WiFiSimulator::postExtendedLink(const std::string& i, const plist::Value& p) { postEvent(EventKind::ExtendedLink, i, p); }
void WiFiSimulator::postDeviceAvailable(const std::string& i, const plist::Value& p) { postEvent(EventKind::DeviceAvailable, i, p); }
void WiFiSimulator::postHostedAccessPoint(const std::string& i, const plist::Value& p) { postEvent(EventKind::HostedAccessPoint, i, p); }

void WiFiSimulator::postPower(const std::string& interface, bool powered) {
    // The state goes first, so that a power callback that asks isPowered reads the new value.
    setDevicePowered(interface, powered);
    postEvent(EventKind::Power, interface, plist::Value(powered));
}

bool WiFiSimulator::postEventNamed(const std::string& kind, const std::string& interface, const plist::Value& payload) {
    auto k = eventKind(kind);
    if (!k) return false;
    // Attach, detach and power go through their own functions because they change stored state as
    // well as posting an event.
    if (*k == EventKind::Attach) return attachDevice(interface);
    if (*k == EventKind::Detach) return detachDevice(interface);
    if (*k == EventKind::Power) {
        postPower(interface, payload.truthValue());
        // postPower returns nothing, so the result here reports only whether the name was valid.
        return validName(interface);
    }
    // Restart and wake may come without an interface. The other kinds need a valid one to find
    // their device.
    if (*k != EventKind::Restart && *k != EventKind::WakeOnWireless && !validName(interface)) return false;
    return postEvent(*k, interface, payload);
}

// Entries come oldest first, with repeated keys kept. An entry lacking its key or value is left
// out.
std::vector<std::pair<std::string, plist::Value>> WiFiSimulator::coexistenceWrites(const std::string& interface) {
    std::vector<std::pair<std::string, plist::Value>> out;
    if (!validName(interface)) return out;
    auto& s = sim();
    std::lock_guard lock(s.fileMutex);
    auto writes = plist::readFile(writesFile(interface));
    if (!writes || !writes->isArray()) return out;
    for (const auto& w : writes->elements()) {
        auto key = w.getString("key");
        const auto* value = w.get("value");
        if (key && value) out.emplace_back(*key, *value);
    }
    return out;
}

void WiFiSimulator::clearCoexistenceWrites(const std::string& interface) {
    if (!validName(interface)) return;
    auto& s = sim();
    std::lock_guard lock(s.fileMutex);
    std::error_code ec;
    // The error_code form does not throw, and a history that does not exist is not an error.
    std::filesystem::remove(writesFile(interface), ec);
}

}  // namespace kestros::net
