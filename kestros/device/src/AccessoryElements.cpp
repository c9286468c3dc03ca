#include "kestros/device/AccessoryElements.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <map>

#include "kestros/base/Singleton.h"
#include "kestros/log/Log.h"
#include "kestros/plist/Serialization.h"
#include "kestros/root/Root.h"

namespace kestros::device::accessory {

struct ElementDevice::Script {
    uint8_t digipotSource = 0;
    uint8_t scheduleIndex = 0;
    bool getFails = false;
    bool setFails = false;
    std::map<uint8_t, std::vector<uint8_t>> answers;
    std::map<uint8_t, int32_t> statuses;
    int starts = 0;
    int stops = 0;
    // What the device reports while its input stream is started (none: it reports nothing).
    std::optional<std::vector<uint8_t>> summary;
    dispatch::Duration summaryInterval = std::chrono::seconds(1);
    // Counts the starts, so that the deliveries of an earlier start end with it.
    uint64_t streamGeneration = 0;
};

namespace {

struct Simulation {
    std::mutex m;
    std::vector<ElementDevicePtr> devices;
    std::vector<std::weak_ptr<ElementDeviceManager>> managers;
    uint64_t nextIdentifier = 1;
    bool fixtureRead = false;
    int started = 0;
};

Simulation& simulation() {
    static Simulation* s = [] {
        auto* made = new Simulation;
        registerSingletonReset([made] {
            std::vector<ElementDevicePtr> dropped;
            std::lock_guard l(made->m);
            dropped.swap(made->devices);
            made->managers.clear();
            made->nextIdentifier = 1;
            made->fixtureRead = false;
            made->started = 0;
        });
        return made;
    }();
    return *s;
}

}  // namespace

struct ElementAccess {
    static ElementDevicePtr make(simulator::Kind kind, uint64_t id) {
        if (kind == simulator::Kind::HeartRateSensor) return ElementDevicePtr(new HeartRateSensorDevice(id));
        return ElementDevicePtr(new ElementDevice(id));
    }
    static ElementDevice::Script& script(ElementDevice& d) { return *d.script_; }
    static std::mutex& mutex(ElementDevice& d) { return d.m_; }
    static bool deliver(ElementDevice& d, std::span<const uint8_t> bytes, bool now) {
        std::shared_ptr<ElementInputDelegate> delegate;
        {
            std::lock_guard l(d.m_);
            delegate = d.inputDelegate_.lock();
        }
        if (!delegate) return false;
        std::array<uint8_t, kHeartRateInputSummarySize> summary{};
        if (!bytes.empty()) std::memcpy(summary.data(), bytes.data(), std::min(bytes.size(), summary.size()));
        auto device = d.shared_from_this();
        if (now) {
            delegate->deviceDidReceiveInput(summary.data(), device);
            return true;
        }
        std::weak_ptr<ElementDevice> weak = device;
        d.delivery_->async([weak, summary] {
            auto self = weak.lock();
            if (!self) return;
            std::shared_ptr<ElementInputDelegate> target;
            {
                std::lock_guard l(self->m_);
                target = self->inputDelegate_.lock();
            }
            if (target) target->deviceDidReceiveInput(summary.data(), self);
        });
        return true;
    }
    static void announce(ElementDeviceManager& m, const ElementDevicePtr& d, bool added) { m.announce(d, added); }

    // One scripted summary of a started stream, then the next after the interval, until the
    // stream of that start stops.
    static void emit(const std::weak_ptr<ElementDevice>& weak, uint64_t generation) {
        auto self = weak.lock();
        if (!self) return;
        std::vector<uint8_t> summary;
        dispatch::Duration interval;
        {
            std::lock_guard l(self->m_);
            const auto& script = *self->script_;
            if (!self->streaming_ || script.streamGeneration != generation || !script.summary) return;
            summary = *script.summary;
            interval = script.summaryInterval;
        }
        deliver(*self, summary, true);
        self->delivery_->after(interval, [weak, generation] { emit(weak, generation); });
    }
};

namespace {

void readFixture(Simulation& s) {
    std::error_code ec;
    auto path = root::path(kAccessoryElementsFixturePath);
    if (!std::filesystem::exists(path, ec)) return;
    auto value = plist::readFile(path);
    if (!value || !value->isArray()) {
        log::message(log::kWarning, "Accessory elements fixture {} is unreadable; no devices", path.string());
        return;
    }
    size_t count = 0;
    for (const auto& entry : value->elements()) {
        if (count++ >= kMaxFixtureDevices) break;
        if (!entry.isDictionary()) continue;
        auto kind = entry.getString("class").value_or("") == "HeartRateSensor" ? simulator::Kind::HeartRateSensor
                                                                                : simulator::Kind::Other;
        auto device = ElementAccess::make(kind, s.nextIdentifier++);
        auto& script = ElementAccess::script(*device);
        if (auto v = entry.getUInt("digipotSource")) script.digipotSource = static_cast<uint8_t>(*v);
        if (auto v = entry.getUInt("scheduleIndex")) script.scheduleIndex = static_cast<uint8_t>(*v);
        if (auto reports = entry.getDictionary("featureReports")) {
            for (const auto& [key, answer] : reports->entries()) {
                unsigned id = 0;
                auto [end, err] = std::from_chars(key.data(), key.data() + key.size(), id);
                if (err != std::errc() || end != key.data() + key.size() || id > 255 || !answer.isData() ||
                    answer.dataValue().size() > kMaxFeatureReportSize)
                    continue;
                script.answers[static_cast<uint8_t>(id)] = answer.dataValue();
            }
        }
        if (const plist::Value* summary = entry.get("inputSummary"); summary && summary->isData()) {
            auto bytes = summary->dataValue();
            bytes.resize(kHeartRateInputSummarySize, 0);
            script.summary = std::move(bytes);
        }
        if (auto seconds = entry.getDouble("summaryInterval"); seconds && *seconds >= kMinSummaryInterval &&
                                                                *seconds <= kMaxSummaryInterval)
            script.summaryInterval =
                std::chrono::duration_cast<dispatch::Duration>(std::chrono::duration<double>(*seconds));
        s.devices.push_back(std::move(device));
    }
}

}  // namespace

ElementDevice::ElementDevice(uint64_t identifier)
    : identifier_(identifier),
      script_(std::make_unique<Script>()),
      delivery_(dispatch::Queue::createSerial("com.kestros.accessory.input")) {}

ElementDevice::~ElementDevice() = default;

std::string ElementDevice::description() const { return "<ElementDevice " + std::to_string(identifier_) + ">"; }

std::string HeartRateSensorDevice::description() const {
    return "<HeartRateSensorDevice " + std::to_string(identifier()) + ">";
}

void ElementDevice::setInputDelegate(std::weak_ptr<ElementInputDelegate> delegate) {
    std::lock_guard l(m_);
    inputDelegate_ = std::move(delegate);
}

void ElementDevice::startInputDataStream() {
    uint64_t generation = 0;
    {
        std::lock_guard l(m_);
        ++script_->starts;
        if (streaming_) return;
        streaming_ = true;
        generation = ++script_->streamGeneration;
        if (!script_->summary) return;
    }
    std::weak_ptr<ElementDevice> weak = weak_from_this();
    delivery_->async([weak, generation] { ElementAccess::emit(weak, generation); });
}

void ElementDevice::stopInputDataStream() {
    std::lock_guard l(m_);
    streaming_ = false;
    ++script_->stops;
}

bool ElementDevice::isStreaming() const {
    std::lock_guard l(m_);
    return streaming_;
}

bool ElementDevice::getDigipotSource(uint8_t* source) {
    std::lock_guard l(m_);
    if (script_->getFails || !source) return false;
    *source = script_->digipotSource;
    return true;
}

bool ElementDevice::setDigipotSource(uint8_t source) {
    std::lock_guard l(m_);
    if (script_->setFails) return false;
    script_->digipotSource = source;
    return true;
}

bool ElementDevice::getScheduleIndex(uint8_t* index) {
    std::lock_guard l(m_);
    if (script_->getFails || !index) return false;
    *index = script_->scheduleIndex;
    return true;
}

bool ElementDevice::setScheduleIndex(uint8_t index) {
    std::lock_guard l(m_);
    if (script_->setFails) return false;
    script_->scheduleIndex = index;
    return true;
}

int32_t ElementDevice::getFeatureReport(uint8_t reportID, std::vector<uint8_t>& buffer) {
    std::lock_guard l(m_);
    if (auto s = script_->statuses.find(reportID); s != script_->statuses.end() && s->second != 0) return s->second;
    auto a = script_->answers.find(reportID);
    if (a == script_->answers.end()) return kElementErrorNotFound;
    const size_t n = std::min(buffer.size(), a->second.size());
    if (n > 0) std::memcpy(buffer.data(), a->second.data(), n);
    return kElementSuccess;
}

ElementDeviceManager::ElementDeviceManager() : queue_(dispatch::Queue::createSerial("com.kestros.accessory.manager")) {}

ElementDeviceManagerPtr ElementDeviceManager::create() { return ElementDeviceManagerPtr(new ElementDeviceManager()); }

ElementDeviceManager::~ElementDeviceManager() = default;

void ElementDeviceManager::setDelegate(std::weak_ptr<ElementDeviceManagerDelegate> delegate) {
    std::lock_guard l(m_);
    delegate_ = std::move(delegate);
}

void ElementDeviceManager::start() {
    {
        std::lock_guard l(m_);
        if (started_) return;
        started_ = true;
    }
    std::vector<ElementDevicePtr> present;
    {
        auto& s = simulation();
        std::lock_guard l(s.m);
        if (!s.fixtureRead) {
            s.fixtureRead = true;
            readFixture(s);
        }
        ++s.started;
        s.managers.push_back(weak_from_this());
        present = s.devices;
    }
    for (auto& d : present) announce(d, true);
}

void ElementDeviceManager::stop() {
    std::lock_guard l(m_);
    started_ = false;
}

bool ElementDeviceManager::isStarted() const {
    std::lock_guard l(m_);
    return started_;
}

void ElementDeviceManager::announce(const ElementDevicePtr& device, bool added) {
    std::weak_ptr<ElementDeviceManager> weak = weak_from_this();
    queue_->async([weak, device, added] {
        auto self = weak.lock();
        if (!self) return;
        std::shared_ptr<ElementDeviceManagerDelegate> delegate;
        {
            std::lock_guard l(self->m_);
            if (!self->started_) return;
            delegate = self->delegate_.lock();
        }
        if (!delegate) return;
        if (added)
            delegate->deviceManagerAddedDevice(*self, device);
        else
            delegate->deviceManagerRemovedDevice(*self, device);
    });
}

namespace simulator {

namespace {
std::vector<ElementDeviceManagerPtr> runningManagers(Simulation& s) {
    std::vector<ElementDeviceManagerPtr> out;
    for (auto& w : s.managers)
        if (auto m = w.lock(); m && m->isStarted()) out.push_back(m);
    return out;
}
}  // namespace

ElementDevicePtr addDevice(Kind kind) {
    auto& s = simulation();
    ElementDevicePtr device;
    std::vector<ElementDeviceManagerPtr> managers;
    {
        std::lock_guard l(s.m);
        device = ElementAccess::make(kind, s.nextIdentifier++);
        s.devices.push_back(device);
        managers = runningManagers(s);
    }
    for (auto& m : managers) ElementAccess::announce(*m, device, true);
    return device;
}

void removeDevice(const ElementDevicePtr& device) {
    auto& s = simulation();
    std::vector<ElementDeviceManagerPtr> managers;
    {
        std::lock_guard l(s.m);
        std::erase(s.devices, device);
        managers = runningManagers(s);
    }
    for (auto& m : managers) ElementAccess::announce(*m, device, false);
}

std::vector<ElementDevicePtr> devices() {
    auto& s = simulation();
    std::lock_guard l(s.m);
    return s.devices;
}

bool deliverInputSummary(const ElementDevicePtr& device, std::span<const uint8_t> summary) {
    return device && ElementAccess::deliver(*device, summary, false);
}

bool deliverInputSummaryNow(const ElementDevicePtr& device, std::span<const uint8_t> summary) {
    return device && ElementAccess::deliver(*device, summary, true);
}

void setInputSummary(const ElementDevicePtr& device, std::optional<std::vector<uint8_t>> summary,
                     dispatch::Duration interval) {
    std::lock_guard l(ElementAccess::mutex(*device));
    auto& script = ElementAccess::script(*device);
    if (summary) summary->resize(kHeartRateInputSummarySize, 0);
    script.summary = std::move(summary);
    script.summaryInterval = interval;
}

void setDigipotSource(const ElementDevicePtr& device, uint8_t source) {
    std::lock_guard l(ElementAccess::mutex(*device));
    ElementAccess::script(*device).digipotSource = source;
}

void setScheduleIndex(const ElementDevicePtr& device, uint8_t index) {
    std::lock_guard l(ElementAccess::mutex(*device));
    ElementAccess::script(*device).scheduleIndex = index;
}

void setSettingsFail(const ElementDevicePtr& device, bool getFails, bool setFails) {
    std::lock_guard l(ElementAccess::mutex(*device));
    ElementAccess::script(*device).getFails = getFails;
    ElementAccess::script(*device).setFails = setFails;
}

void setFeatureAnswer(const ElementDevicePtr& device, uint8_t reportID, std::optional<std::vector<uint8_t>> answer) {
    std::lock_guard l(ElementAccess::mutex(*device));
    auto& script = ElementAccess::script(*device);
    if (answer)
        script.answers[reportID] = std::move(*answer);
    else
        script.answers.erase(reportID);
}

void setFeatureStatus(const ElementDevicePtr& device, uint8_t reportID, int32_t status) {
    std::lock_guard l(ElementAccess::mutex(*device));
    ElementAccess::script(*device).statuses[reportID] = status;
}

std::optional<uint8_t> digipotSource(const ElementDevicePtr& device) {
    if (!device) return std::nullopt;
    std::lock_guard l(ElementAccess::mutex(*device));
    return ElementAccess::script(*device).digipotSource;
}

std::optional<uint8_t> scheduleIndex(const ElementDevicePtr& device) {
    if (!device) return std::nullopt;
    std::lock_guard l(ElementAccess::mutex(*device));
    return ElementAccess::script(*device).scheduleIndex;
}

int streamStarts(const ElementDevicePtr& device) {
    std::lock_guard l(ElementAccess::mutex(*device));
    return ElementAccess::script(*device).starts;
}

int streamStops(const ElementDevicePtr& device) {
    std::lock_guard l(ElementAccess::mutex(*device));
    return ElementAccess::script(*device).stops;
}

int managersStarted() {
    auto& s = simulation();
    std::lock_guard l(s.m);
    return s.started;
}

int managersRunning() {
    auto& s = simulation();
    std::lock_guard l(s.m);
    return static_cast<int>(runningManagers(s).size());
}

void reset() {
    auto& s = simulation();
    std::vector<ElementDevicePtr> dropped;
    std::lock_guard l(s.m);
    dropped.swap(s.devices);
    s.managers.clear();
    s.nextIdentifier = 1;
    s.fixtureRead = false;
    s.started = 0;
}

}  // namespace simulator

}  // namespace kestros::device::accessory
