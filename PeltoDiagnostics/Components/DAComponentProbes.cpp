#include "PeltoDiagnostics/Components/DAComponentProbes.h"

#include <mutex>
#include <set>

#include "PeltoDiagnostics/Components/DAIORegistry.h"
#include "PeltoDiagnostics/Components/DARegistryValues.h"
#include "PeltoDiagnostics/Drivers/ZRBFjordel.h"
#include "PeltoDiagnostics/Drivers/ZRBPomvel.h"
#include "PeltoDiagnostics/Support/DALog.h"
#include "PeltoDiagnostics/Support/DAUtilities.h"
#include "kestros/device/DeviceInfo.h"
#include "kestros/device/DiagnosticProbes.h"
#include "kestros/device/HIDEventSystem.h"
#include "kestros/device/HIDKeyboardEvents.h"
#include "kestros/device/Multitouch.h"
#include "kestros/device/Registry.h"

namespace diagnostics {

using kestros::device::Registry;
using kestros::device::RegistryEntryPtr;
using kestros::plist::Dictionary;
using kestros::plist::Value;

namespace {

Value answerOrNull(const char* key) { return kestros::device::copyAnswer(key).value_or(Value::null()); }

bool hasNode(const char* name) { return DAIORegistryHasEntryNamed(name); }

// Every entry of the tree, depth first.
void collectAll(const RegistryEntryPtr& entry, std::vector<RegistryEntryPtr>& out) {
    if (!entry || out.size() >= kestros::device::kRegistryMaxEntries) return;
    out.push_back(entry);
    for (const auto& child : entry->children()) collectAll(child, out);
}

bool serviceNamed(std::string_view name) {
    std::vector<RegistryEntryPtr> all;
    collectAll(Registry::shared().root(), all);
    for (const auto& e : all)
        if (e->name() == name) return true;
    return false;
}

constexpr int32_t kTemperatureUsagePage = 0xFF00;
constexpr int32_t kTemperatureUsage = 5;
constexpr int64_t kHIDEventTypeTemperature = 15;
constexpr const char* kTemperatureLevelField = "983040";  // 0xF0000
constexpr size_t kMaxButtonEntries = 30;
constexpr size_t kMaxButtonNames = 64;

std::mutex gSourcesMutex;
DATappelComponent::SecureElementSerialSource& secureElementSource() {
    static DATappelComponent::SecureElementSerialSource source;
    return source;
}
DAForceTouchComponent::CriticalErrorSource& criticalErrorSource() {
    static DAForceTouchComponent::CriticalErrorSource source;
    return source;
}

}  // namespace

// Audio.

int64_t DAAudioComponent::checkVibrationMotorPresence() {
    return hasNode("vibrator") ? kDAComponentPresent : kDAComponentNotFound;
}

int64_t DAAudioComponent::checkHapticEnginePresence() {
    return hasNode("audio-actuator") || hasNode("audio-actuator0") ? kDAComponentPresent : kDAComponentNotFound;
}

int64_t DAAudioComponent::checkAudioSystemPresence() {
    auto& registry = Registry::shared();
    RegistryEntryPtr codec;
    for (const auto& entry : registry.matching("QuillonEmbeddedAudio")) {
        auto uid = registry.copyProperty(entry, "CodecUID");
        if (uid && uid->isString() && uid->stringValue() == kDAComponentIdentifierCodec) {
            codec = entry;
            break;
        }
    }
    if (!codec) {
        DALog(kDALogError, "Audio NOT found. Cannot find QuillonEmbeddedAudio service.");
        return kDAAudioServiceNotFound;
    }
    auto ping = registry.copyProperty(codec, "Ping");
    if (ping && ping->isBool() && ping->boolValue()) return kDAComponentPresent;
    DALog(kDALogError, "Audio NOT found. Codec ping failed.");
    return kDAAudioCodecPingFailed;
}

int64_t DAAudioComponent::checkPresence() {
    const auto id = identifier();
    if (id == kDAComponentIdentifierVibrationMotor) return checkVibrationMotorPresence();
    if (id == kDAComponentIdentifierHapticEngine) return checkHapticEnginePresence();
    return checkAudioSystemPresence();
}

std::optional<Value> DAAudioComponent::profile() { return withBaseProfile(Dictionary()); }

// Storage.

namespace {
Value diskUsageText(const char* key) {
    auto usage = kestros::device::copyAnswer("DiskUsage");
    if (!usage || !usage->isDictionary()) return Value::null();
    const Value* v = usage->get(key);
    if (!v || !v->isNumber()) return Value::null();
    return Value(kestros::plist::isFloatKind(v->numberKind()) ? fmt::format("{:.0f}", v->asDouble())
                                                              : std::to_string(v->asInt64()));
}
}  // namespace

Value DAStorageComponent::dataCapacity() { return diskUsageText("TotalDataCapacity"); }
Value DAStorageComponent::dataAvailable() { return diskUsageText("TotalDataAvailable"); }

std::optional<Value> DAStorageComponent::profile() {
    Dictionary own;
    own.set("nandCapacity", dataCapacity());
    own.set("nandAvailable", dataAvailable());
    return withBaseProfile(std::move(own));
}

// Main logic board.

std::optional<Value> DAMLBComponent::serialNumber() {
    auto v = kestros::device::copyAnswer("MLBSerialNumber");
    return v && v->isString() ? *v : Value::null();
}

bool DAMLBComponent::isPresent() {
    auto serial = serialNumber();
    return serial && DAIsUsableString(*serial);
}

std::optional<Value> DAMLBComponent::profile() { return withBaseProfile(Dictionary()); }

// Bluetooth.

bool DABluetoothComponent::isPresent() { return hasNode("bluetooth"); }

Value DABluetoothComponent::bluetoothAddress() { return answerOrNull("BluetoothAddress"); }

std::optional<Value> DABluetoothComponent::profile() {
    Dictionary own;
    own.set("bluetoothAddress", bluetoothAddress());
    return withBaseProfile(std::move(own));
}

// Display.

bool DADisplayComponent::zoomed() {
    auto answer = kestros::device::copyAnswer(kestros::device::kDisplayZoomKey);
    if (!answer || !answer->isDictionary()) return false;
    auto standard = answer->getArray("default");
    auto zoomedList = answer->getArray("zoomed");
    if (!standard || !zoomedList || standard->size() != 4 || zoomedList->size() != 4) return false;
    float z[4];
    for (size_t i = 0; i < 4; ++i) {
        const Value& v = (*zoomedList)[i];
        if (!v.isNumber()) return false;
        z[i] = static_cast<float>(v.asDouble());
    }
    auto sizes = kestros::device::framebufferCanvasSizes(kestros::device::kMainDisplayDeviceName);
    if (!sizes || sizes->empty()) return false;
    const auto& current = sizes->back();
    return current.width == z[0] * z[1] && current.height == z[2] * z[3];
}

int64_t DADisplayComponent::checkPresence() {
    int64_t status = kDAComponentNotFound;
    if (serviceNamed("IODPDevice")) status = kDAComponentPresent;
    if (hasNode("lcd")) status = kDAComponentPresent;
    if (hasNode("edp")) status = kDAComponentPresent;
    if (status != kDAComponentPresent) DALog(kDALogError, "LCD NOT found.\n");
    setDataValue("isZoomed", Value(zoomed()));
    return status;
}

std::optional<Value> DADisplayComponent::profile() {
    Dictionary own;
    own.set("isZoomed", Value(zoomed()));
    return withBaseProfile(std::move(own));
}

// Temperature sensors.

bool DATemperatureSensorComponent::systemClientSetup() {
    std::lock_guard lock(HIDEventSystemMutex_);
    if (!HIDEventSystem_) HIDEventSystem_ = kestros::device::HIDEventSystemClient::create();
    if (!HIDEventSystem_) {
        DALog(kDALogError, "[ERROR] - Could not create HID event system.");
        return false;
    }
    HIDEventSystem_->setMatching(Value::dictionary({
        {"PrimaryUsagePage", Value(int32_t{kTemperatureUsagePage})},
        {"PrimaryUsage", Value(int32_t{kTemperatureUsage})},
    }));
    return true;
}

void DATemperatureSensorComponent::systemClientRelease() {
    std::lock_guard lock(HIDEventSystemMutex_);
    if (HIDEventSystem_) HIDEventSystem_->cancel();
    HIDEventSystem_.reset();
}

std::string DATemperatureSensorComponent::parseHIDLocationID(int32_t value) {
    const int32_t c = value >> 24;
    if (c < 0 || c > 0x7F || c < 0x20 || c == 0x7F) return fmt::format("{:3d} ", static_cast<long>(value));
    std::string key;
    for (int shift = 24; shift >= 0; shift -= 8) key += static_cast<char>((static_cast<uint32_t>(value) >> shift) & 0xFF);
    return key;
}

Value DATemperatureSensorComponent::celsiusTemperatureFromService(const std::shared_ptr<kestros::device::HIDService>& service) {
    if (!service) return Value::null();
    auto event = service->copyEvent();
    if (!event || kestros::device::hidEventType(*event) != kHIDEventTypeTemperature) return Value::null();
    auto fields = event->getDictionary("Fields");
    if (!fields) return Value::null();
    const Value* level = fields->get(kTemperatureLevelField);
    if (!level || !level->isNumber()) return Value::null();
    return Value(static_cast<float>(level->asDouble()));
}

Value DATemperatureSensorComponent::temperatureData() {
    Dictionary readings;
    std::lock_guard lock(HIDEventSystemMutex_);
    if (!systemClientSetup()) return std::move(readings).freeze();
    for (const auto& service : HIDEventSystem_->copyServices()) {
        auto location = service->property("LocationID");
        if (!location || !location->isNumber()) continue;
        const auto value = static_cast<int32_t>(location->asInt64());
        if (value == -1) continue;
        readings.set(parseHIDLocationID(value), celsiusTemperatureFromService(service));
    }
    systemClientRelease();
    return std::move(readings).freeze();
}

bool DATemperatureSensorComponent::isPresent() {
    std::lock_guard lock(HIDEventSystemMutex_);
    if (!systemClientSetup()) return false;
    const bool present = !HIDEventSystem_->copyServices().empty();
    systemClientRelease();
    return present;
}

std::optional<Value> DATemperatureSensorComponent::profile() {
    return withBaseProfile(Dictionary(temperatureData()));
}

// Buttons.

std::optional<std::string> DAButtonComponent::registryNameForIdentifier(const std::string& identifier) {
    static const std::pair<const char*, const char*> kNames[] = {
        {"Home", "menu"},   {"VolumeDecrement", "voldown"}, {"VolumeIncrement", "volup"}, {"Sleep", "hold"},
        {"Ringer", "ringerab"}, {"DigitalCrown", "menu"},   {"Side", "help"},
    };
    for (const auto& [id, name] : kNames)
        if (identifier == id) return std::string(name);
    return std::nullopt;
}

std::vector<std::string> DAButtonComponent::parseStringToArray(const uint8_t* bytes, size_t length) {
    std::vector<std::string> names;
    if (!bytes) return names;
    size_t start = 0;
    for (size_t i = 0; i < length && names.size() < kMaxButtonNames; ++i) {
        if (bytes[i] != 0) continue;
        names.emplace_back(reinterpret_cast<const char*>(bytes + start), i - start);
        start = i + 1;
    }
    return names;
}

std::optional<std::vector<std::string>> DAButtonComponent::buttonsDetected() {
    {
        std::lock_guard lock(cacheMutex_);
        if (buttonsDetected_) return buttonsDetected_;
    }
    RegistryEntryPtr entries[kMaxButtonEntries];
    int32_t count = 0;
    static const char kButtons[] = "buttons";
    const int32_t status = DAIORegistryFindEntries("IOService:name", reinterpret_cast<const uint8_t*>(kButtons),
                                                   sizeof kButtons, entries, kMaxButtonEntries, &count);
    if (status != 0 || count == 0 || !entries[0]) {
        DALog(kDALogError, "Error: IOService:buttons is not found in IORegistry");
        return std::nullopt;
    }
    if (!entries[0]->isAttached()) {
        DALog(kDALogError, "Error: IORegistryEntryCreateCFProperties failed");
        return std::nullopt;
    }
    Value properties = Registry::shared().copyProperties(entries[0]);
    std::vector<std::string> names;
    if (const Value* raw = properties.get("button-names"); raw && raw->isData())
        names = parseStringToArray(raw->dataValue().data(), raw->dataValue().size());
    std::lock_guard lock(cacheMutex_);
    buttonsDetected_ = names;
    return names;
}

bool DAButtonComponent::isPresent() {
    auto id = identifier();
    if (!id) return false;
    auto name = registryNameForIdentifier(*id);
    if (!name) return false;
    auto names = buttonsDetected();
    return names && std::find(names->begin(), names->end(), *name) != names->end();
}

std::optional<Value> DAButtonComponent::profile() { return withBaseProfile(Dictionary()); }

// Registry nodes.

bool DARegistryNodeComponent::isPresent() { return hasNode(node_.c_str()); }

std::optional<Value> DARegistryNodeComponent::profile() { return withBaseProfile(Dictionary()); }

// Multitouch.

namespace {
// The controller's "ResetCount"; the status otherwise.
std::optional<Value> readResetCount(int64_t* status) {
    auto device = kestros::device::multitouch::Device::createDefault();
    if (!device) {
        DALog(kDALogError, "Error: Could not create default MTDevice.");
        *status = kDAMultiTouchNoDevice;
        return std::nullopt;
    }
    auto service = device->registryService();
    if (!service || !service->isAttached()) {
        DALog(kDALogError, "Error: IORegistryEntryCreateCFProperties failure for QuillonMultitouchSPI.");
        *status = kDAMultiTouchNoProperties;
        return std::nullopt;
    }
    Value properties = Registry::shared().copyProperties(service);
    const Value* count = properties.get("ResetCount");
    if (!count) {
        *status = kDAMultiTouchNoResetCount;
        return std::nullopt;
    }
    *status = kDAComponentPresent;
    return *count;
}
}  // namespace

int64_t DAMultiTouchComponent::checkPresence() {
    int64_t status = kDAComponentNotFound;
    auto count = readResetCount(&status);
    if (!count) {
        if (status == kDAMultiTouchNoResetCount) DALog(kDALogError, "MultiTouch not found");
        return status;
    }
    setDataValue("multitouchResetCount", *count);
    return kDAComponentPresent;
}

Value DAMultiTouchComponent::resetCount() {
    int64_t status = kDAComponentNotFound;
    auto count = readResetCount(&status);
    if (!count) return Value::null();
    DALog(kDALogDebug, "MultiTouch found");
    return *count;
}

std::optional<Value> DAMultiTouchComponent::profile() {
    Dictionary own;
    own.set("multitouchResetCount", resetCount());
    return withBaseProfile(std::move(own));
}

// Contactless payment controller.

void DATappelComponent::setSecureElementSerialSource(SecureElementSerialSource source) {
    std::lock_guard lock(gSourcesMutex);
    secureElementSource() = std::move(source);
}

bool DATappelComponent::isPresent() { return Registry::shared().firstMatch("QuillonFjordelControl") != nullptr; }

std::optional<Value> DATappelComponent::serialNumber() {
    if (!isPresent()) return std::nullopt;
    SecureElementSerialSource source;
    {
        std::lock_guard lock(gSourcesMutex);
        source = secureElementSource();
    }
    std::optional<std::string> serial;
    if (source) {
        serial = source();
    } else if (auto nearField = ZRBFjordel::init()) {
        serial = nearField->serialNumber();
    }
    return serial ? Value(*serial) : Value::null();
}

std::optional<Value> DATappelComponent::profile() { return withBaseProfile(Dictionary()); }

// Force touch.

void DAForceTouchComponent::setCriticalErrorSource(CriticalErrorSource source) {
    std::lock_guard lock(gSourcesMutex);
    criticalErrorSource() = std::move(source);
}

namespace {
// The controller's critical errors; none when the controller cannot be asked.
std::optional<std::vector<std::string>> forceTouchErrors() {
    DAForceTouchComponent::CriticalErrorSource source;
    {
        std::lock_guard lock(gSourcesMutex);
        source = criticalErrorSource();
    }
    if (source) return source();
    auto driver = ZRBPomvel::init();
    if (!driver) return std::nullopt;
    auto errors = driver->quassErrorDetected();
    if (!errors) return std::nullopt;
    return std::vector<std::string>(errors->begin(), errors->end());
}

Value textArray(const std::vector<std::string>& texts) {
    std::vector<Value> values;
    values.reserve(texts.size());
    for (const auto& t : texts) values.emplace_back(t);
    return Value::array(std::move(values));
}
}  // namespace

bool DAForceTouchComponent::isPresent() {
    auto bytes = DAComponentUtil::getIORegistryClass("QuillonMultitouchDevice", "ForceSupported", std::nullopt);
    return bytes && !bytes->empty() && (*bytes)[0] != 0;
}

int64_t DAForceTouchComponent::checkPresence() {
    auto errors = forceTouchErrors();
    if (!errors) {
        // A controller that cannot be asked is no working force sensor.
        DALog(kDALogError, "ForceTouch presence test failed.\n");
        return kDAComponentNotFound;
    }
    if (!errors->empty()) {
        DALog(kDALogError, "ForceTouch presence test failed.\n");
        setData(Value::dictionary({{"ForceTouchErrors", textArray(*errors)}}));
        return kDAComponentNotFound;
    }
    DALog(kDALogDebug, "ForceTouch found.\n");
    return kDAComponentPresent;
}

std::optional<Value> DAForceTouchComponent::profile() {
    Dictionary own;
    auto errors = forceTouchErrors();
    if (errors && !errors->empty()) own.set("Errors", textArray(*errors));
    return withBaseProfile(std::move(own));
}

}  // namespace diagnostics
