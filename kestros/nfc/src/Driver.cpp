// The simulated controller: one per process, behind the driver library's C interface. Callbacks
// fire on a driver thread of its own, in the order events were injected; calls from the daemon
// are served under one lock, and never while a callback is being fired, so a callback may call
// back into the driver.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "DriverInternal.h"
#include "kestros/base/Singleton.h"
#include "kestros/log/Log.h"
#include "kestros/nfc/DriverSimulator.h"
#include "kestros/plist/Serialization.h"
#include "kestros/root/Root.h"

namespace kestros::nfc {

namespace {

// Plays an NFC controller and its secure element from a loaded scenario: rules answer command
// APDUs, and injected events become callbacks. A session opens the driver, sets callbacks, loads
// the stack, unloads and closes; opening clears the callbacks, and events are refused until a
// stack is loaded. Test calls and driver calls meet in one Impl, whose mutex guards the shared
// state and whose single condition variable serves the event queue, the readers and the waiting
// callers. Loading starts the thread that takes events off the queue and fires them with the mutex
// released. A card reader event also creates the Reader that receive and send then work on.
constexpr size_t kMaxTraceLines = 4096;
// True for as long as run() executes on this thread. stopStack and joinRetired read it to tell a
// call made from inside a callback, where a join would be the thread waiting for itself.
thread_local bool tOnDriverThread = false;

// Decides what the trace and the APDU log may show: commands with these instruction bytes lose
// their data, and their answers everything but the last two bytes.
bool secretInstruction(uint8_t ins) { return ins == 0xF4 || ins == 0xE2 || ins == 0x88; }

void logVia(NFDriverLogFunction fn, int level, const char* format, ...) __attribute__((format(printf, 3, 4)));
// A null function makes this a no-op, so callers need not check whether logging was configured.
// Callers release the controller's mutex first, because the function belongs to the daemon and may
// call the driver again.
void logVia(NFDriverLogFunction fn, int level, const char* format, ...) {
    if (!fn) return;
    va_list args;
    va_start(args, format);
    fn(level, format, args);
    va_end(args);
}

// One scripted card reader. Its address is the device pointer given to the callback, and commands
// holds what it has still to send; left is set once it takes no more answers.
struct Reader {
    std::deque<Bytes> commands;
    bool left = false;
};

struct Callback {
    NFDriverCallback fn = nullptr;
    void* context = nullptr;
};

}  // namespace

// A secret command of 21 bytes shows its first five bytes and "<16 bytes hidden>". One of four
// bytes has no length byte and no data, so it is shown whole like an ordinary command.
std::string describeCommandAPDU(std::span<const uint8_t> apdu) {
    if (apdu.size() >= 5 && secretInstruction(apdu[1])) {
        // Header and length only: these commands carry cryptograms, PIN blocks and signing input.
        return hexFromBytes(apdu.first(4)) + " " + hexFromBytes(apdu.subspan(4, 1)) + " <" +
               std::to_string(apdu.size() - 5) + " bytes hidden>";
    }
    return hexFromBytes(apdu);
}

// State behind both the test interface and the C interface. Everything here is read and written
// under m; cv has several kinds of waiters, so changes are announced with notify_all rather than
// to one waiter.
struct DriverSimulator::Impl {
    mutable std::mutex m;
    std::condition_variable cv;

    DriverScenario scenario;
    std::map<std::string, std::string> state;
    // Indexed like scenario.rules and resized with it in loadScenario; answer() uses it to step
    // through a rule's responses.
    std::vector<size_t> rounds;  // per rule: matches so far
    bool restricted = false;
    // Each count is the number of coming calls to fail and goes down by one per failure; zero
    // means calls succeed.
    uint32_t failOpen = 0, failLoad = 0, failConfiguration = 0;
    uint32_t failQuery = 0;  // information and RF settings reads
    // Calls that succeed before the matching failure count applies.
    uint32_t passOpen = 0, passConfiguration = 0, passQuery = 0;

    // The open handle.
    std::unique_ptr<NFDriver> handle;
    // Owns the text that handle->name and config.deviceName point to, so it must not change while
    // a handle is open.
    std::string handleName;
    NFDriverConfig config{};
    Callback callbacks[kNFCallbackSlotCount];
    bool loaded = false;
    bool alwaysOn = false;
    bool fieldPresent = false;
    std::vector<uint8_t> wakes;

    // Driver thread.
    std::thread thread;
    std::vector<std::thread> retired;  // threads that ended their own stack; joined later
    bool stopThread = false;
    std::deque<DriverEvent> events;
    // True from taking an event off the queue until its callback has returned. An empty queue
    // alone does not mean delivered, because the last event is removed before it is fired.
    bool firing = false;

    // Held by pointer so that a Reader keeps its address when the vector grows, since the daemon
    // holds that address. Readers that have left stay listed until reset().
    std::vector<std::unique_ptr<Reader>> readers;
    std::vector<Bytes> readerResponses;

    DriverCounts counts;
    std::vector<DriverConfigurationCall> configurations;
    std::deque<std::string> trace;
    std::optional<uint32_t> crash;
    std::filesystem::path defaultsRoot;

    // Called with the lock held. At 4096 lines the oldest is dropped for each new one.
    void note(std::string line) {
        if (trace.size() >= kMaxTraceLines) trace.pop_front();
        trace.push_back(std::move(line));
    }

    // Compares addresses without reading through d, so a handle that has been closed is turned
    // down rather than dereferenced.
    bool valid(const NFDriver* d) const { return d && handle && d == handle.get(); }

    // Finds a device pointer by comparison, so an unknown one yields null without being
    // dereferenced.
    Reader* reader(void* device) {
        for (auto& r : readers)
            if (r.get() == device) return r.get();
        return nullptr;
    }

    // Makes a scenario current and undoes whatever earlier test calls set: state values, rule
    // rounds, restricted mode and all failure and passing counts. An open handle stays open and
    // only has its booster flag brought into line; queue, trace and counts are kept.
    void loadScenario(const DriverScenario& s) {
        scenario = s;
        state = s.state;
        rounds.assign(s.rules.size(), 0);
        restricted = s.restrictedMode;
        failOpen = s.failOpen;
        failLoad = s.failLoad;
        failConfiguration = s.failConfiguration;
        failQuery = 0;
        passOpen = passConfiguration = passQuery = 0;
        if (handle) handle->flags[1] = s.booster ? 1 : 0;
    }

    void run() {
        tOnDriverThread = true;
        std::unique_lock l(m);
        while (true) {
            // Waiting gives up the lock. The stop flag is tested before the queue, so a stop wins
            // over events still waiting.
            cv.wait(l, [&] { return stopThread || !events.empty(); });
            if (stopThread) break;
            DriverEvent e = std::move(events.front());
            events.pop_front();
            // The callback is copied while the lock is held, so a later NFDriverSetCallback
            // affects only events not yet taken off the queue. The slot check keeps the index
            // inside the array.
            Callback cb = e.slot < kNFCallbackSlotCount ? callbacks[e.slot] : Callback{};
            Reader* device = nullptr;
            if (e.slot == kNFCallbackHostCardReader) {
                readers.push_back(std::make_unique<Reader>());
                device = readers.back().get();
                device->commands.assign(e.readerCommands.begin(), e.readerCommands.end());
            }
            firing = true;
            note("callback " + std::to_string(e.slot));
            // The callback must run unlocked: it may call the driver again, and those calls take
            // the same mutex.
            l.unlock();
            fire(cb, e, device);
            l.lock();
            firing = false;
            // Wakes waitUntilDelivered, which waits for firing to go false as well as for the
            // queue to empty.
            cv.notify_all();
        }
        tOnDriverThread = false;
    }

    // Turns an event into the call its slot expects. The slot decides the real signature behind
    // the stored generic pointer, so a callback must have been registered with the type that
    // belongs to its slot.
    static void fire(const Callback& cb, const DriverEvent& e, Reader* device) {
        if (!cb.fn) return;
        // An unset value is passed to the callback as null, which is how a transaction without
        // applet or payload appears. A set value lives until the end of its case, after the
        // callback has returned.
        auto data = [](const std::optional<Bytes>& b) -> std::unique_ptr<NFData, void (*)(NFData*)> {
            return {b ? NFDataCreateWithBytes(b->data(), uint32_t(b->size())) : nullptr, NFDataRelease};
        };
        switch (e.slot) {
            case kNFCallbackFieldChange:
                reinterpret_cast<NFCallbackFieldChange>(cb.fn)(cb.context, e.fieldPresent);
                break;
            case kNFCallbackSelect: {
                auto aid = data(e.aid);
                reinterpret_cast<NFCallbackSelect>(cb.fn)(cb.context, aid.get());
                break;
            }
            case kNFCallbackTransaction: {
                auto aid = data(e.aid);
                auto payload = data(e.payload);
                reinterpret_cast<NFCallbackTransaction>(cb.fn)(cb.context, aid.get(), payload.get());
                break;
            }
            case kNFCallbackHostCardReader:
                reinterpret_cast<NFCallbackHostCardReader>(cb.fn)(cb.context, device);
                break;
            case kNFCallbackTechnology: {
                // Points into the event itself, which outlives the call; without bytes the
                // callback gets null and length 0.
                const Bytes* b = e.technologyBytes ? &*e.technologyBytes : nullptr;
                reinterpret_cast<NFCallbackTechnology>(cb.fn)(cb.context, e.technology[0], e.technology[1],
                                                              e.technology[2], e.technology[3],
                                                              b ? b->data() : nullptr,
                                                              b ? int32_t(b->size()) : 0);
                break;
            }
            default:
                // Slots without arguments of their own, such as a hardware reset or the end of an
                // operation, get the context alone.
                reinterpret_cast<NFCallbackPlain>(cb.fn)(cb.context);
                break;
        }
    }

    // Under the lock.
    void stopStack(std::unique_lock<std::mutex>& l) {
        if (!loaded) return;
        // Cleared before the lock is given up for the join, so that inject() refuses new events
        // meanwhile and a second stop returns at once.
        loaded = false;
        if (!events.empty()) note("dropped " + std::to_string(events.size()) + " undelivered events");
        events.clear();
        // A callback may be blocked in NFDriverRemoteDevReceive. Marking the readers as left lets
        // it return; otherwise the join below could wait forever.
        for (auto& r : readers) r->left = true;
        stopThread = true;
        cv.notify_all();
        std::thread t = std::move(thread);
        if (tOnDriverThread) {
            // A callback ended its own stack: the thread finishes after the callback returns.
            retired.push_back(std::move(t));
        } else {
            // The driver thread needs this mutex to finish its callback and see stopThread, so
            // joining it with the lock held would deadlock.
            l.unlock();
            if (t.joinable()) t.join();
            l.lock();
        }
        stopThread = false;
    }

    // Takes the list over under the lock and joins without it, because those threads use the same
    // mutex. The lock is given up for a moment, so state read before this call may have changed
    // after it.
    void joinRetired(std::unique_lock<std::mutex>& l) {
        if (tOnDriverThread) return;
        auto old = std::move(retired);
        retired.clear();
        l.unlock();
        for (auto& t : old)
            if (t.joinable()) t.join();
        l.lock();
    }

    // Picks the first rule, in scenario order, whose request matches and whose state conditions
    // all hold. Put a specific rule before a prefix rule that would also match, or it is never
    // reached.
    Bytes answer(const Bytes& command) {
        // Restricted mode answers before the rules are looked at, so no round is counted and no
        // state changes.
        if (restricted) return {0x66, 0xA5};
        for (size_t i = 0; i < scenario.rules.size(); ++i) {
            const SeRule& r = scenario.rules[i];
            // The length is compared first, so that a command shorter than the prefix is not read
            // past its end.
            bool match = r.prefix ? command.size() >= r.request.size() &&
                                        std::equal(r.request.begin(), r.request.end(), command.begin())
                                  : command == r.request;
            if (!match) continue;
            bool holds = true;
            for (auto& [k, v] : r.when) {
                auto it = state.find(k);
                // A key that was never set compares as an empty string, so a rule can ask for a
                // value not being there yet.
                if ((it == state.end() ? std::string() : it->second) != v) holds = false;
            }
            if (!holds) continue;
            // Counts the rule's matches and repeats its last response. With two responses the
            // first match has round 0 and gets the first, the second gets the second, and a third
            // has min(2, 1) = 1 and gets the second again.
            size_t round = rounds[i]++;
            // State changes even when the rule lists no responses, and the next command's
            // conditions see the new values.
            for (auto& [k, v] : r.set) state[k] = v;
            if (r.responses.empty()) return {0x90, 0x00};
            return r.responses[std::min(round, r.responses.size() - 1)];
        }
        note("no rule for " + describeCommandAPDU(command));
        return {0x6D, 0x00};  // instruction not supported
    }
};

DriverSimulator::DriverSimulator() : impl_(std::make_unique<Impl>()) {}

DriverSimulator& DriverSimulator::shared() {
    static DriverSimulator* simulator = [] {
        auto* s = new DriverSimulator();  // lives for the process: the driver thread may outlive main
        // Lets a test run return the one simulator to its starting state without destroying it, so
        // references to it stay good.
        registerSingletonReset([s] { s->reset(); });
        return s;
    }();
    return *simulator;
}

void DriverSimulator::load(const DriverScenario& scenario) {
    std::lock_guard l(impl_->m);
    impl_->loadScenario(scenario);
    impl_->note("scenario loaded: " + std::to_string(scenario.rules.size()) + " rules");
}

DriverScenario DriverSimulator::scenario() const {
    std::lock_guard l(impl_->m);
    return impl_->scenario;
}

// Only queues the event; the callback runs later on the driver thread. True therefore means
// accepted, and waitUntilDelivered() tells when it has been fired.
bool DriverSimulator::inject(DriverEvent event) {
    std::lock_guard l(impl_->m);
    // The delivering thread exists only while a stack is loaded, so an event is turned away here
    // rather than kept for a later load.
    if (!impl_->loaded) {
        impl_->note("event for slot " + std::to_string(event.slot) + " dropped: no stack loaded");
        return false;
    }
    if (event.slot >= kNFCallbackSlotCount) return false;
    if (event.slot == kNFCallbackFieldChange) impl_->fieldPresent = event.fieldPresent != 0;
    impl_->events.push_back(std::move(event));
    impl_->cv.notify_all();
    return true;
}

bool DriverSimulator::fieldChanged(bool present) {
    DriverEvent e;
    e.slot = kNFCallbackFieldChange;
    e.fieldPresent = present ? 1 : 0;
    return inject(std::move(e));
}

bool DriverSimulator::readerArrives(std::vector<Bytes> commands) {
    DriverEvent e;
    e.slot = kNFCallbackHostCardReader;
    e.readerCommands = std::move(commands);
    return inject(std::move(e));
}

// Applies to readers whose event has already been taken off the queue; an arrival still queued has
// no Reader yet. The notification releases a blocked receive and waitUntilReadersLeft.
void DriverSimulator::readerLeaves() {
    std::lock_guard l(impl_->m);
    for (auto& r : impl_->readers) r->left = true;
    impl_->cv.notify_all();
}

std::vector<Bytes> DriverSimulator::readerResponses() const {
    std::lock_guard l(impl_->m);
    return impl_->readerResponses;
}

// True at once when there are no readers, false when the time runs out with one still present.
bool DriverSimulator::waitUntilReadersLeft(std::chrono::milliseconds timeout) {
    std::unique_lock l(impl_->m);
    return impl_->cv.wait_for(l, timeout, [&] {
        for (auto& r : impl_->readers)
            if (!r->left) return false;
        return true;
    });
}

// Also returns when the stack is stopped, since dropped events will never be delivered. Not to be
// called from a callback: firing stays true until that callback returns.
void DriverSimulator::waitUntilDelivered() {
    std::unique_lock l(impl_->m);
    impl_->cv.wait(l, [&] { return !impl_->loaded || (impl_->events.empty() && !impl_->firing); });
}

bool DriverSimulator::onDriverThread() { return tOnDriverThread; }

void DriverSimulator::failNextOpens(uint32_t n) { failOpensAfter(0, n); }
// Lets passing opens succeed, then fails n. With passing 2 and n 1, the first two opens work, the
// third fails and the fourth works again. A new call replaces both numbers, and the configuration
// and query variants count the same way.
void DriverSimulator::failOpensAfter(uint32_t passing, uint32_t n) {
    std::lock_guard l(impl_->m);
    impl_->failOpen = n;
    impl_->passOpen = passing;
}
void DriverSimulator::failNextLoads(uint32_t n) {
    std::lock_guard l(impl_->m);
    impl_->failLoad = n;
}
void DriverSimulator::refuseNextConfigurations(uint32_t n) { refuseConfigurationsAfter(0, n); }
void DriverSimulator::refuseConfigurationsAfter(uint32_t passing, uint32_t n) {
    std::lock_guard l(impl_->m);
    impl_->failConfiguration = n;
    impl_->passConfiguration = passing;
}
void DriverSimulator::failNextQueries(uint32_t n) { failQueriesAfter(0, n); }
void DriverSimulator::failQueriesAfter(uint32_t passing, uint32_t n) {
    std::lock_guard l(impl_->m);
    impl_->failQuery = n;
    impl_->passQuery = passing;
}
void DriverSimulator::setRestrictedMode(bool on) {
    std::lock_guard l(impl_->m);
    impl_->restricted = on;
}
void DriverSimulator::setBooster(bool fitted) {
    std::lock_guard l(impl_->m);
    // Changes the loaded scenario as well as the open handle, so the next open sets the same flag.
    impl_->scenario.booster = fitted;
    if (impl_->handle) impl_->handle->flags[1] = fitted ? 1 : 0;
}

DriverCounts DriverSimulator::counts() const {
    std::lock_guard l(impl_->m);
    return impl_->counts;
}
std::vector<DriverConfigurationCall> DriverSimulator::configurations() const {
    std::lock_guard l(impl_->m);
    return impl_->configurations;
}
std::vector<std::string> DriverSimulator::trace() const {
    std::lock_guard l(impl_->m);
    return {impl_->trace.begin(), impl_->trace.end()};
}
std::optional<uint32_t> DriverSimulator::lastCrashCode() const {
    std::lock_guard l(impl_->m);
    return impl_->crash;
}
bool DriverSimulator::stackLoaded() const {
    std::lock_guard l(impl_->m);
    return impl_->loaded;
}
bool DriverSimulator::alwaysOn() const {
    std::lock_guard l(impl_->m);
    return impl_->alwaysOn;
}
std::vector<uint8_t> DriverSimulator::delayedWakes() const {
    std::lock_guard l(impl_->m);
    return impl_->wakes;
}
std::string DriverSimulator::stateValue(const std::string& key) const {
    std::lock_guard l(impl_->m);
    auto it = impl_->state.find(key);
    return it == impl_->state.end() ? std::string() : it->second;
}

void DriverSimulator::reset() {
    std::unique_lock l(impl_->m);
    // The stack first: a control request waiting for its event to be delivered then returns.
    impl_->stopStack(l);
    // The control thread may be running a command that needs this lock, and stopping it joins it,
    // so the lock has to be free here.
    l.unlock();
    detail::stopDriverControl();
    l.lock();
    impl_->joinRetired(l);
    impl_->handle.reset();
    impl_->readers.clear();
    Impl& i = *impl_;
    i.loadScenario(DriverScenario{});
    i.config = {};
    for (auto& c : i.callbacks) c = {};
    i.alwaysOn = i.fieldPresent = false;
    i.wakes.clear();
    i.readerResponses.clear();
    i.counts = {};
    i.configurations.clear();
    i.trace.clear();
    i.crash.reset();
    // With no root remembered, the next open reads the device's scenario file again.
    i.defaultsRoot.clear();
}

// The C interface.

namespace {

DriverSimulator::Impl& sim() { return DriverSimulator::shared().impl(); }

// Called with the lock held. A missing file is normal and silent; one that is too large or does
// not parse is logged, and the current scenario stays in force.
void loadDefaultScenario(DriverSimulator::Impl& s) {
    auto path = root::path(kDriverScenarioPath);
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) return;
    auto size = std::filesystem::file_size(path, ec);
    // Checked before the buffer is allocated, so the file's size cannot decide how much memory is
    // taken.
    if (ec || size > kMaxScenarioBytes) {
        KESTROS_LOG(log::kErr, "nfc: scenario {} is too large or unreadable", path.string());
        return;
    }
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return;
    Bytes bytes(size);
    size_t got = std::fread(bytes.data(), 1, size, f);
    std::fclose(f);
    // Fewer bytes may arrive than the size promised; only those read are parsed.
    bytes.resize(got);
    auto parsed = parseDriverScenario(bytes);
    if (!parsed.ok()) {
        KESTROS_LOG(log::kErr, "nfc: scenario {} not loaded: {}", path.string(), parsed.error().localizedDescription());
        return;
    }
    s.loadScenario(*parsed);
    s.note("scenario loaded from " + std::string(kDriverScenarioPath));
}

}  // namespace

NFDriver* NFDriverOpen(const NFDriverConfig* config) {
    auto& s = sim();
    // Done before taking the controller's lock: it can stop and join an earlier control thread,
    // and that thread may itself be waiting for the lock.
    detail::ensureDriverControl();
    std::unique_lock l(s.m);
    // The device's own scenario, once per device root: later loads through the control socket
    // stay in force across driver sessions.
    if (auto r = root::deviceRoot(); s.defaultsRoot != r) {
        // Remembered before loading, so a missing or unusable file is not tried again on every
        // open.
        s.defaultsRoot = r;
        loadDefaultScenario(s);
    }
    // Comes before the handle is checked because it gives up the lock for a moment.
    s.joinRetired(l);
    std::string name = config && config->deviceName ? config->deviceName : "";
    if (!config) return nullptr;
    if (s.handle) {
        s.note("open refused: already open");
        l.unlock();
        logVia(config->log, 3, "controller %s is already open", name.c_str());
        return nullptr;
    }
    // The passing count is used up first, and only while failures are pending.
    if (s.failOpen && s.passOpen) {
        --s.passOpen;
    } else if (s.failOpen) {
        --s.failOpen;
        s.note("open failed (injected)");
        return nullptr;
    }
    s.counts.open++;
    s.handle = std::make_unique<NFDriver>();
    std::memset(s.handle.get(), 0, sizeof(NFDriver));
    s.handleName = name;
    s.handle->name = s.handleName.c_str();
    s.handle->flags[1] = s.scenario.booster ? 1 : 0;
    s.config = *config;
    // The caller's name string may be gone after this call, so the stored configuration points to
    // the driver's own copy.
    s.config.deviceName = s.handle->name;
    for (auto& c : s.callbacks) c = {};
    s.note(fmt::format("open name=\"{}\" flags=0x{:02X}", name, uint32_t(config->flags)));
    return s.handle.get();
}

bool NFDriverSetCallback(NFDriver* driver, uint32_t slot, NFDriverCallback callback, void* context) {
    auto& s = sim();
    std::lock_guard l(s.m);
    if (!s.valid(driver) || slot >= kNFCallbackSlotCount) return false;
    s.callbacks[slot] = {callback, context};
    s.note("set callback " + std::to_string(slot));
    return true;
}

bool NFDriverLoadStack(NFDriver* driver) {
    auto& s = sim();
    std::unique_lock l(s.m);
    if (!s.valid(driver)) return false;
    // Loading twice succeeds without starting a second thread, and is not counted or noted.
    if (s.loaded) return true;
    if (s.failLoad) {
        --s.failLoad;
        s.note("load failed (injected)");
        return false;
    }
    s.joinRetired(l);
    s.counts.load++;
    s.loaded = true;
    s.note("load");
    // The new thread first waits for the mutex held here, so it sees loaded set and the load noted
    // before any event.
    s.thread = std::thread([&s] { s.run(); });
    return true;
}

// Leaves the handle and its callbacks in place, so the stack can be loaded again without a new
// open. The call is counted even if no stack was loaded.
bool NFDriverUnloadStack(NFDriver* driver) {
    auto& s = sim();
    std::unique_lock l(s.m);
    if (!s.valid(driver)) return false;
    s.counts.unload++;
    s.note("unload");
    s.stopStack(l);
    return true;
}

void NFDriverClose(NFDriver* driver) {
    auto& s = sim();
    std::unique_lock l(s.m);
    if (!s.valid(driver)) return;
    // The stack stops while the handle is still valid, so a callback in progress can finish its
    // driver calls.
    s.stopStack(l);
    s.counts.close++;
    s.note("close");
    s.handle.reset();
    for (auto& r : s.readers) r->left = true;
    s.cv.notify_all();
    s.config = {};
}

bool NFDriverSetConfiguration(NFDriver* driver, bool fieldDetect, int32_t reserved, const NFRoutingTable* table) {
    auto& s = sim();
    std::lock_guard l(s.m);
    if (!s.valid(driver) || !table) return false;
    DriverConfigurationCall call{fieldDetect, reserved, *table, driver->flags[2], true};
    if (s.failConfiguration && s.passConfiguration) {
        --s.passConfiguration;
    } else if (s.failConfiguration) {
        --s.failConfiguration;
        call.accepted = false;
    }
    // Refused calls are recorded too, with accepted false, so that a test sees each valid attempt
    // in order.
    s.configurations.push_back(call);
    s.note(fmt::format("configuration fieldDetect={} se={} uicc={} host={} china={}{}", int(fieldDetect),
                       table->embedded, table->uicc, table->host, int(call.chinaFlag),
                       call.accepted ? "" : " refused"));
    return call.accepted;
}

namespace {
// Store lock held. True when this read is one the test asked to fail.
bool queryRefused(DriverSimulator::Impl& s, const char* what) {
    if (!s.failQuery) return false;
    // Callers test this last in their conditions, so a call with a bad handle or a null argument
    // uses up neither count.
    if (s.passQuery) {
        --s.passQuery;
        return false;
    }
    --s.failQuery;
    s.note(std::string(what) + " refused");
    return true;
}
}  // namespace

bool NFDriverGetControllerInfo(NFDriver* driver, NFDriverControllerInfo* info) {
    auto& s = sim();
    std::lock_guard l(s.m);
    if (!s.valid(driver) || !info || queryRefused(s, "controller info")) return false;
    *info = s.scenario.controller;
    s.note("controller info");
    return true;
}

bool NFDriverGetSecureElementInfo(NFDriver* driver, NFDriverSecureElementInfo* info) {
    auto& s = sim();
    std::lock_guard l(s.m);
    if (!s.valid(driver) || !info || queryRefused(s, "secure element info")) return false;
    *info = s.scenario.secureElement;
    // The runtime switch can only raise the flag; when it is off, the scenario's own value is
    // reported.
    info->restrictedMode = s.restricted ? 1 : info->restrictedMode;
    s.note("secure element info");
    return true;
}

bool NFDriverGetBoosterInfo(NFDriver* driver, NFDriverBoosterInfo* info) {
    auto& s = sim();
    std::lock_guard l(s.m);
    if (!s.valid(driver) || !info || !s.scenario.booster || queryRefused(s, "booster info")) return false;
    const auto& sc = s.scenario;
    info->siliconVersion = sc.boosterSiliconVersion;
    // Both data objects are created for the caller, who has to release them.
    info->staticConfig = NFDataCreateWithBytes(sc.boosterStaticConfig.data(), uint32_t(sc.boosterStaticConfig.size()));
    info->dynamicConfig = NFDataCreateWithBytes(sc.boosterDynamicConfig.data(), uint32_t(sc.boosterDynamicConfig.size()));
    s.note("booster info");
    return true;
}

bool NFDriverRFSettingsCopy(NFDriver* driver, uint8_t** buffer, uint16_t* length) {
    auto& s = sim();
    std::lock_guard l(s.m);
    if (!s.valid(driver) || !buffer || !length || queryRefused(s, "rf settings")) return false;
    const Bytes& rf = s.scenario.rfSettings;
    // The length is reported in 16 bits, so longer settings are cut to 65535 bytes. The buffer
    // comes from malloc and passes to the caller; at least one byte is allocated, so null can only
    // mean failure.
    size_t n = std::min<size_t>(rf.size(), 0xFFFF);
    *buffer = static_cast<uint8_t*>(std::malloc(n ? n : 1));
    if (!*buffer) return false;
    if (n) std::memcpy(*buffer, rf.data(), n);
    *length = uint16_t(n);
    s.note("rf settings");
    return true;
}

bool NFDriverReadBoosterRegister(NFDriver* driver, uint8_t reg, uint8_t* value) {
    auto& s = sim();
    std::lock_guard l(s.m);
    if (!s.valid(driver) || !value || !s.scenario.booster) return false;
    auto it = s.scenario.boosterRegisters.find(reg);
    if (it == s.scenario.boosterRegisters.end()) return false;
    *value = it->second;
    s.note(fmt::format("booster register 0x{:02X}", reg));
    return true;
}

bool NFDriverSendBoosterCommand(NFDriver* driver, const NFData* command) {
    auto& s = sim();
    std::lock_guard l(s.m);
    if (!s.valid(driver) || !command || !s.scenario.booster) return false;
    // The command is only noted; the registers that can be read back do not change.
    s.note("booster command " + hexFromBytes({command->bytes, command->length}));
    return true;
}

NFData* NFDriverSecureElementTransceive(NFDriver* driver, const NFData* command) {
    auto& s = sim();
    std::unique_lock l(s.m);
    if (!s.valid(driver) || !s.loaded) {
        s.note("transceive refused: driver closed");
        l.unlock();
        KESTROS_LOG(log::kWarning, "nfc: secure element transceive while the driver is closed");
        return nullptr;
    }
    if (!command || !command->bytes || command->length == 0) return nullptr;
    Bytes apdu(command->bytes, command->bytes + command->length);
    Bytes response = s.answer(apdu);
    std::string sent = describeCommandAPDU(apdu);
    // A secret command's answer (signature, authorisation, random) is shown as its status only.
    std::string got = apdu.size() >= 2 && secretInstruction(apdu[1]) && response.size() > 2
                          ? "<" + std::to_string(response.size() - 2) + " bytes hidden> " +
                                hexFromBytes(std::span(response).last(2))
                          : hexFromBytes(response);
    s.note("transceive " + sent + " -> " + got);
    // Function and flag are read under the lock and used after it is released, as the log function
    // belongs to the daemon.
    NFDriverLogFunction log = (s.config.flags & kNFDriverFlagLogAPDU) ? s.config.log : nullptr;
    l.unlock();
    logVia(log, 7, "APDU > %s", sent.c_str());
    logVia(log, 7, "APDU < %s", got.c_str());
    return NFDataCreateWithBytes(response.data(), uint32_t(response.size()));
}

bool NFDriverSetSecureElementAlwaysOn(NFDriver* driver, bool on) {
    auto& s = sim();
    std::lock_guard l(s.m);
    if (!s.valid(driver)) return false;
    s.alwaysOn = on;
    s.note(std::string("secure element always on ") + (on ? "1" : "0"));
    return true;
}

int NFDriverRemoteDevSend(NFDriver* driver, void* remoteDevice, const uint8_t* bytes, uint32_t length) {
    auto& s = sim();
    std::lock_guard l(s.m);
    Reader* r = s.valid(driver) ? s.reader(remoteDevice) : nullptr;
    // Refuses an unknown reader, one that has left, and a null buffer with a length; an empty
    // answer is accepted.
    if (!r || r->left || (!bytes && length)) return 0;
    s.readerResponses.emplace_back(bytes, bytes + length);
    s.note("reader <- " + hexFromBytes({bytes, length}));
    // A scripted reader goes once its last command is answered.
    if (r->commands.empty()) r->left = true;
    s.cv.notify_all();
    return 1;
}

NFData* NFDriverRemoteDevReceive(NFDriver* driver, void* remoteDevice) {
    auto& s = sim();
    std::unique_lock l(s.m);
    Reader* r = s.valid(driver) ? s.reader(remoteDevice) : nullptr;
    if (!r) return nullptr;
    // Blocks until there is a command or the reader has left; readerLeaves, an unload and a close
    // all end the wait. Commands still queued are handed out even after the reader has left, and
    // null comes once none remain.
    s.cv.wait(l, [&] { return r->left || !r->commands.empty(); });
    if (r->commands.empty()) {
        s.note("reader left");
        return nullptr;
    }
    Bytes c = std::move(r->commands.front());
    r->commands.pop_front();
    s.note("reader -> " + hexFromBytes(c));
    return NFDataCreateWithBytes(c.data(), uint32_t(c.size()));
}

int NFDriverTriggerDelayedWake(NFDriver* driver, uint8_t value) {
    auto& s = sim();
    std::lock_guard l(s.m);
    if (!s.valid(driver)) return 0;
    s.wakes.push_back(value);
    s.note(fmt::format("delayed wake {}", value));
    return 1;
}

void NFDriverSimulateCrash(uint32_t code) {
    auto& s = sim();
    std::lock_guard l(s.m);
    // Only records the code for lastCrashCode(); the process goes on, and no open handle is
    // needed.
    s.crash = code;
    s.note(fmt::format("crash 0x{:X}", code));
}

}  // namespace kestros::nfc
