#include "kestros/device/HIDDeviceManager.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <map>

#include "kestros/base/Singleton.h"
#include "kestros/log/Log.h"
#include "kestros/plist/Serialization.h"
#include "kestros/root/Root.h"

namespace kestros::device::hid {

struct Device::Script {
    std::map<uint32_t, std::vector<uint8_t>> answers;
    std::map<uint32_t, IOReturn> getStatus, setStatus;
    IOReturn openStatus = kIOReturnSuccess;
    IOReturn closeStatus = kIOReturnSuccess;
    std::vector<simulator::Write> writes;
    std::vector<uint32_t> reads;
    // The device's input while a feature write put it in a streaming state (see the simulator).
    struct Stream {
        uint32_t featureID = 0;
        std::vector<uint8_t> value;
        uint32_t inputID = 0;
        std::vector<uint8_t> input;
        bool on = false;
    };
    std::optional<Stream> stream;
};

struct DeviceAccess {
    static DevicePtr make(RegistryEntryPtr service) { return DevicePtr(new Device(std::move(service))); }
    static Device::Script& script(Device& d) { return *d.script_; }
    static std::mutex& mutex(Device& d) { return d.m_; }
    static bool deliver(Device& d, uint32_t id, std::span<const uint8_t> bytes, bool now) {
        return d.deliver(id, bytes, now);
    }
    static bool scheduled(Device& d) {
        std::lock_guard l(d.m_);
        return !d.loop_.expired();
    }
    static bool hasCallback(Device& d) {
        std::lock_guard l(d.m_);
        return d.callback_ != nullptr;
    }
};

namespace {

struct Simulation {
    std::mutex m;
    std::vector<DevicePtr> devices;
    bool fixtureRead = false;
};

Simulation& simulation() {
    static Simulation* s = [] {
        auto* made = new Simulation;
        registerSingletonReset([made] {
            std::vector<DevicePtr> dropped;
            {
                std::lock_guard l(made->m);
                dropped.swap(made->devices);
                made->fixtureRead = false;
            }
        });
        return made;
    }();
    return *s;
}

// Numbers compare by value whatever their kind; other values by equality.
bool matches(const plist::Value& properties, const plist::Value& matching) {
    if (!matching.isDictionary()) return true;
    for (const auto& [key, wanted] : matching.entries()) {
        const plist::Value* have = properties.get(key);
        if (!have || !(*have == wanted)) return false;
    }
    return true;
}

DevicePtr declare(const plist::Value& properties) {
    plist::Value props = properties.isDictionary() ? properties : plist::Value::dictionary({});
    std::string name = props.getString(kProductKey).value_or("HIDDevice");
    auto& registry = Registry::shared();
    RegistryEntryPtr service;
    if (auto entry = registry.addEntry(registry.root(), name, kHIDDeviceClass, props)) service = *entry;
    return DeviceAccess::make(std::move(service));
}

// The fixture's declared devices; a broken fixture declares none and says so in the log.
void readFixture(Simulation& s) {
    std::error_code ec;
    auto path = root::path(kHIDDevicesFixturePath);
    if (!std::filesystem::exists(path, ec)) return;
    auto value = plist::readFile(path);
    if (!value || !value->isArray()) {
        log::message(log::kWarning, "HID devices fixture {} is unreadable; no devices", path.string());
        return;
    }
    size_t count = 0;
    for (const auto& entry : value->elements()) {
        if (count++ >= kMaxFixtureDevices) {
            log::message(log::kWarning, "HID devices fixture: devices past {} ignored", kMaxFixtureDevices);
            break;
        }
        if (!entry.isDictionary()) continue;
        auto properties = entry.getDictionary("properties").value_or(plist::Value::dictionary({}));
        auto device = declare(properties);
        if (auto reports = entry.getDictionary("featureReports")) {
            for (const auto& [key, answer] : reports->entries()) {
                uint32_t id = 0;
                auto [end, err] = std::from_chars(key.data(), key.data() + key.size(), id);
                if (err != std::errc() || end != key.data() + key.size() || !answer.isData() ||
                    answer.dataValue().size() > kMaxReportSize)
                    continue;
                DeviceAccess::script(*device).answers[id] = answer.dataValue();
            }
        }
        if (auto stream = entry.getDictionary("inputOnFeatureWrite")) {
            auto feature = stream->getUInt("featureReport");
            auto input = stream->getUInt("inputReport");
            const plist::Value* value = stream->get("value");
            const plist::Value* bytes = stream->get("input");
            if (feature && input && *feature <= 255 && *input <= 255 && value && value->isData() && bytes &&
                bytes->isData() && value->dataValue().size() <= kMaxReportSize &&
                !bytes->dataValue().empty() && bytes->dataValue().size() <= kMaxReportSize)
                DeviceAccess::script(*device).stream =
                    Device::Script::Stream{static_cast<uint32_t>(*feature), value->dataValue(),
                                           static_cast<uint32_t>(*input), bytes->dataValue(), false};
        }
        s.devices.push_back(std::move(device));
    }
}

}  // namespace

Device::Device(RegistryEntryPtr service) : service_(std::move(service)), script_(std::make_unique<Script>()) {}

Device::~Device() = default;

std::optional<plist::Value> Device::getProperty(std::string_view key) const {
    if (!service_) return std::nullopt;
    return Registry::shared().copyProperty(service_, key);
}

plist::Value Device::properties() const {
    if (!service_) return plist::Value::dictionary({});
    return Registry::shared().copyProperties(service_);
}

IOReturn Device::open(uint32_t) {
    std::lock_guard l(m_);
    if (script_->openStatus != kIOReturnSuccess) return script_->openStatus;
    open_ = true;
    return kIOReturnSuccess;
}

IOReturn Device::close(uint32_t) {
    std::lock_guard l(m_);
    if (script_->closeStatus != kIOReturnSuccess) return script_->closeStatus;
    if (!open_) return kIOReturnNotOpen;
    open_ = false;
    return kIOReturnSuccess;
}

bool Device::isOpen() const {
    std::lock_guard l(m_);
    return open_;
}

IOReturn Device::getReport(ReportType type, uint32_t reportID, uint8_t* report, size_t* length) {
    if (!length || (!report && *length > 0)) return kIOReturnBadArgument;
    std::lock_guard l(m_);
    if (!open_) return kIOReturnNotOpen;
    if (type != ReportType::Feature) return kIOReturnUnsupported;
    script_->reads.push_back(reportID);
    if (auto s = script_->getStatus.find(reportID); s != script_->getStatus.end() && s->second != 0) return s->second;
    auto a = script_->answers.find(reportID);
    if (a == script_->answers.end()) return kIOReturnNotFound;
    const size_t n = std::min(*length, a->second.size());
    if (n > 0) std::memcpy(report, a->second.data(), n);
    *length = n;
    return kIOReturnSuccess;
}

IOReturn Device::setReport(ReportType type, uint32_t reportID, const uint8_t* report, size_t length) {
    if (!report && length > 0) return kIOReturnBadArgument;
    std::optional<std::pair<uint32_t, std::vector<uint8_t>>> emit;
    {
        std::lock_guard l(m_);
        if (!open_) return kIOReturnNotOpen;
        script_->writes.push_back({type, reportID, std::vector<uint8_t>(report, report + length)});
        if (auto s = script_->setStatus.find(reportID); s != script_->setStatus.end() && s->second != 0)
            return s->second;
        auto& stream = script_->stream;
        if (stream && type == ReportType::Feature && reportID == stream->featureID) {
            stream->on = std::equal(report, report + length, stream->value.begin(), stream->value.end());
            if (stream->on && callback_ && !loop_.expired()) emit.emplace(stream->inputID, stream->input);
        }
    }
    if (emit) deliver(emit->first, emit->second, false);
    return kIOReturnSuccess;
}

void Device::scheduleWithRunLoop(const runloop::RunLoopPtr& loop, const std::string& mode) {
    std::lock_guard l(m_);
    loop_ = loop;
    mode_ = mode;
}

void Device::unscheduleFromRunLoop(const runloop::RunLoopPtr& loop, const std::string& mode) {
    std::lock_guard l(m_);
    if (loop_.lock() == loop && mode_ == mode) {
        loop_.reset();
        mode_.clear();
    }
}

void Device::registerInputReportCallback(uint8_t* report, size_t reportLength, InputReportCallback callback,
                                         void* context) {
    std::optional<std::pair<uint32_t, std::vector<uint8_t>>> emit;
    {
        std::lock_guard l(m_);
        buffer_ = callback ? report : nullptr;
        bufferLength_ = callback ? reportLength : 0;
        callback_ = callback;
        context_ = context;
        // A device already streaming sends its input to the new reader.
        if (callback && script_->stream && script_->stream->on && !loop_.expired())
            emit.emplace(script_->stream->inputID, script_->stream->input);
    }
    if (emit) deliver(emit->first, emit->second, false);
}

bool Device::deliver(uint32_t reportID, std::span<const uint8_t> bytes, bool now) {
    if (now) {
        uint8_t* buffer;
        size_t n;
        InputReportCallback callback;
        void* context;
        {
            std::lock_guard l(m_);
            if (!callback_ || !buffer_) return false;
            buffer = buffer_;
            n = std::min(bufferLength_, bytes.size());
            callback = callback_;
            context = context_;
        }
        if (n > 0) std::memcpy(buffer, bytes.data(), n);
        callback(context, kIOReturnSuccess, this, ReportType::Input, reportID, buffer, n);
        return true;
    }
    runloop::RunLoopPtr loop;
    std::string mode;
    {
        std::lock_guard l(m_);
        loop = loop_.lock();
        mode = mode_;
        if (!loop || !callback_) return false;
    }
    std::weak_ptr<Device> weak = weak_from_this();
    std::vector<uint8_t> copy(bytes.begin(), bytes.end());
    auto target = std::weak_ptr<runloop::RunLoop>(loop);
    loop->performBlock({mode}, [weak, target, mode, reportID, copy = std::move(copy)] {
        auto self = weak.lock();
        if (!self) return;
        // A report still queued when the device was unscheduled or its callback removed is dropped.
        {
            std::lock_guard l(self->m_);
            if (self->loop_.lock() != target.lock() || self->mode_ != mode) return;
        }
        self->deliver(reportID, copy, true);
    });
    loop->wakeUp();
    return true;
}

ManagerPtr Manager::create() { return ManagerPtr(new Manager()); }

Manager::~Manager() = default;

void Manager::setDeviceMatching(const plist::Value& matching) {
    std::lock_guard l(m_);
    matching_ = matching;
}

IOReturn Manager::open(uint32_t) {
    auto& s = simulation();
    {
        std::lock_guard l(s.m);
        if (!s.fixtureRead) {
            s.fixtureRead = true;
            readFixture(s);
        }
    }
    std::lock_guard l(m_);
    open_ = true;
    return kIOReturnSuccess;
}

IOReturn Manager::close(uint32_t) {
    std::lock_guard l(m_);
    if (!open_) return kIOReturnNotOpen;
    open_ = false;
    return kIOReturnSuccess;
}

std::vector<DevicePtr> Manager::copyDevices() const {
    plist::Value matching;
    {
        std::lock_guard l(m_);
        if (!open_) return {};
        matching = matching_;
    }
    std::vector<DevicePtr> all;
    {
        auto& s = simulation();
        std::lock_guard l(s.m);
        all = s.devices;
    }
    std::vector<DevicePtr> found;
    for (auto& d : all)
        if (matches(d->properties(), matching)) found.push_back(d);
    return found;
}

namespace simulator {

DevicePtr addDevice(const plist::Value& properties) {
    auto device = declare(properties);
    auto& s = simulation();
    std::lock_guard l(s.m);
    s.devices.push_back(device);
    return device;
}

void removeDevice(const DevicePtr& device) {
    if (!device) return;
    {
        auto& s = simulation();
        std::lock_guard l(s.m);
        std::erase(s.devices, device);
    }
    if (device->service()) Registry::shared().removeEntry(device->service());
}

std::vector<DevicePtr> devices() {
    auto& s = simulation();
    std::lock_guard l(s.m);
    return s.devices;
}

void setFeatureAnswer(const DevicePtr& device, uint32_t reportID, std::optional<std::vector<uint8_t>> answer) {
    std::lock_guard l(DeviceAccess::mutex(*device));
    auto& script = DeviceAccess::script(*device);
    if (answer)
        script.answers[reportID] = std::move(*answer);
    else
        script.answers.erase(reportID);
}

void setGetReportStatus(const DevicePtr& device, uint32_t reportID, IOReturn status) {
    std::lock_guard l(DeviceAccess::mutex(*device));
    DeviceAccess::script(*device).getStatus[reportID] = status;
}

void setSetReportStatus(const DevicePtr& device, uint32_t reportID, IOReturn status) {
    std::lock_guard l(DeviceAccess::mutex(*device));
    DeviceAccess::script(*device).setStatus[reportID] = status;
}

void setOpenStatus(const DevicePtr& device, IOReturn status) {
    std::lock_guard l(DeviceAccess::mutex(*device));
    DeviceAccess::script(*device).openStatus = status;
}

void setCloseStatus(const DevicePtr& device, IOReturn status) {
    std::lock_guard l(DeviceAccess::mutex(*device));
    DeviceAccess::script(*device).closeStatus = status;
}

std::vector<Write> writes(const DevicePtr& device) {
    std::lock_guard l(DeviceAccess::mutex(*device));
    return DeviceAccess::script(*device).writes;
}

std::vector<uint32_t> reads(const DevicePtr& device) {
    std::lock_guard l(DeviceAccess::mutex(*device));
    return DeviceAccess::script(*device).reads;
}

void setInputOnFeatureWrite(const DevicePtr& device, uint32_t featureID, std::vector<uint8_t> value, uint32_t inputID,
                            std::vector<uint8_t> input) {
    std::lock_guard l(DeviceAccess::mutex(*device));
    DeviceAccess::script(*device).stream =
        Device::Script::Stream{featureID, std::move(value), inputID, std::move(input), false};
}

bool isScheduled(const DevicePtr& device) { return DeviceAccess::scheduled(*device); }
bool hasInputCallback(const DevicePtr& device) { return DeviceAccess::hasCallback(*device); }

bool injectInputReport(const DevicePtr& device, uint32_t reportID, std::span<const uint8_t> bytes) {
    return device && DeviceAccess::deliver(*device, reportID, bytes, false);
}

bool deliverInputReportNow(const DevicePtr& device, uint32_t reportID, std::span<const uint8_t> bytes) {
    return device && DeviceAccess::deliver(*device, reportID, bytes, true);
}

void reset() {
    auto& s = simulation();
    std::vector<DevicePtr> dropped;
    std::lock_guard l(s.m);
    dropped.swap(s.devices);
    s.fixtureRead = false;
}

}  // namespace simulator

}  // namespace kestros::device::hid
