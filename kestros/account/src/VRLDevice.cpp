#include "kestros/account/VRLDevice.h"

#include <cctype>
#include <cstdio>
#include <ctime>
#include <mutex>

#include "kestros/account/VRLLocalizedStrings.h"
#include "kestros/base/Singleton.h"
#include "kestros/bundle/Locale.h"
#include "kestros/device/DeviceInfo.h"
#include "kestros/security/PasscodeStore.h"
#include "kestros/time/Clock.h"

namespace kestros::account {

namespace {

// Never destroyed: queue threads (the heartbeat, event handlers) may still ask while the process
// exits.
std::mutex& gCurrentLock = *new std::mutex;
std::shared_ptr<VRLDevice>& gCurrent = *new std::shared_ptr<VRLDevice>;

std::optional<std::string> answerText(const char* key) {
    auto v = device::copyAnswer(key);
    if (!v || !v->isString() || v->stringValue().empty()) return std::nullopt;
    return v->stringValue();
}

bool answerFlag(const char* key) {
    auto v = device::copyAnswer(key);
    return v && v->truthValue();
}

constexpr const char* kFrameworkVersion = "1.0";

}  // namespace

std::shared_ptr<VRLDevice> VRLDevice::currentDevice() {
    std::lock_guard<std::mutex> lock(gCurrentLock);
    if (!gCurrent) {
        static std::once_flag registered;
        std::call_once(registered, [] { registerSingletonReset([] { VRLDevice::resetCurrentDeviceForTests(); }); });
        gCurrent = std::make_shared<VRLDevice>(true);
    }
    return gCurrent;
}

void VRLDevice::resetCurrentDeviceForTests() {
    std::lock_guard<std::mutex> lock(gCurrentLock);
    gCurrent.reset();
}

std::shared_ptr<VRLDevice> VRLDevice::create() { return std::make_shared<VRLDevice>(false); }

std::string VRLDevice::serverFriendlyDescription() const {
    if (!current_) {
        std::lock_guard<std::mutex> lock(mutex_);
        return described_.serverFriendlyDescription;
    }
    return "<" + device::productType() + "> <Kestros;" + device::productVersion() + ";" + device::buildVersion() +
           "> <com.quillon.verilo/" + kFrameworkVersion + " (com.quillon.keyvard/" + kFrameworkVersion + ")>";
}

std::optional<std::string> VRLDevice::uniqueDeviceIdentifier() const {
    if (!current_) {
        std::lock_guard<std::mutex> lock(mutex_);
        return described_.udid;
    }
    auto udid = device::uniqueDeviceId();
    if (udid.empty()) return std::nullopt;
    return udid;
}

std::optional<std::string> VRLDevice::color() const {
    if (!current_) {
        std::lock_guard<std::mutex> lock(mutex_);
        return described_.color;
    }
    return answerText("DeviceColor");
}

std::optional<std::string> VRLDevice::enclosureColor() const {
    if (!current_) {
        std::lock_guard<std::mutex> lock(mutex_);
        return described_.enclosureColor;
    }
    return answerText("DeviceEnclosureColor");
}

std::optional<std::string> VRLDevice::locale() const {
    if (!current_) {
        std::lock_guard<std::mutex> lock(mutex_);
        return described_.locale;
    }
    if (auto answered = answerText("LocaleIdentifier")) return answered;
    auto id = bundle::currentLocaleIdentifier();
    if (id.empty()) return std::nullopt;
    return id;
}

bool VRLDevice::isMultiUserMode() const {
    if (!current_) {
        std::lock_guard<std::mutex> lock(mutex_);
        return described_.multiUser;
    }
    return answerFlag("MultiUserMode");
}

bool VRLDevice::isProtectedWithPasscode() const {
    if (!current_) {
        std::lock_guard<std::mutex> lock(mutex_);
        return described_.passcode;
    }
    return security::keybag::isPasscodeSet();
}

std::optional<std::string> VRLDevice::serialNumber() const {
    if (!current_) {
        std::lock_guard<std::mutex> lock(mutex_);
        return described_.serial;
    }
    return answerText("SerialNumber");
}

std::optional<std::string> VRLDevice::IMEI() const {
    return current_ ? answerText("InternationalMobileEquipmentIdentity") : std::nullopt;
}
std::optional<std::string> VRLDevice::MEID() const {
    return current_ ? answerText("MobileEquipmentIdentifier") : std::nullopt;
}
std::optional<std::string> VRLDevice::ICCID() const {
    return current_ ? answerText("IntegratedCircuitCardIdentity") : std::nullopt;
}
std::optional<std::string> VRLDevice::phoneNumber() const { return current_ ? answerText("PhoneNumber") : std::nullopt; }

std::optional<std::string> VRLDevice::name() const {
    if (!current_) {
        std::lock_guard<std::mutex> lock(mutex_);
        return described_.name;
    }
    return answerText("UserAssignedDeviceName");
}

std::optional<std::string> VRLDevice::deviceClass() const {
    if (!current_) {
        std::lock_guard<std::mutex> lock(mutex_);
        return described_.deviceClass;
    }
    return answerText("DeviceClass");
}

std::string VRLDevice::deviceSpecificLocalizedStringWithKey(const std::string& key) const {
    auto cls = deviceClass().value_or("");
    for (auto& c : cls) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (!cls.empty()) {
        auto specific = vrl_localizedString(key + "_" + cls, "\x01");
        if (specific != "\x01") return specific;
    }
    return vrl_localizedString(key);
}

#define VRL_DESCRIBED_SETTER(method, field, type)        \
    void VRLDevice::method(type v) {                     \
        if (current_) return;                            \
        std::lock_guard<std::mutex> lock(mutex_);        \
        described_.field = std::move(v);                 \
    }
VRL_DESCRIBED_SETTER(setServerFriendlyDescription, serverFriendlyDescription, std::string)
VRL_DESCRIBED_SETTER(setUniqueDeviceIdentifier, udid, std::optional<std::string>)
VRL_DESCRIBED_SETTER(setColor, color, std::optional<std::string>)
VRL_DESCRIBED_SETTER(setEnclosureColor, enclosureColor, std::optional<std::string>)
VRL_DESCRIBED_SETTER(setLocale, locale, std::optional<std::string>)
VRL_DESCRIBED_SETTER(setMultiUserMode, multiUser, bool)
VRL_DESCRIBED_SETTER(setProtectedWithPasscode, passcode, bool)
VRL_DESCRIBED_SETTER(setSerialNumber, serial, std::optional<std::string>)
VRL_DESCRIBED_SETTER(setName, name, std::optional<std::string>)
VRL_DESCRIBED_SETTER(setDeviceClass, deviceClass, std::optional<std::string>)
#undef VRL_DESCRIBED_SETTER

namespace {
void encodeOptional(plist::Archiver& coder, const char* key, const std::optional<std::string>& v) {
    if (v) coder.encodeString(key, *v);
}
}  // namespace

void VRLDevice::encodeWithCoder(plist::Archiver& coder) const {
    // A described device travels with its values; the current device as what it answers now.
    coder.encodeString("serverFriendlyDescription", serverFriendlyDescription());
    encodeOptional(coder, "udid", uniqueDeviceIdentifier());
    encodeOptional(coder, "color", color());
    encodeOptional(coder, "enclosureColor", enclosureColor());
    encodeOptional(coder, "locale", locale());
    encodeOptional(coder, "serial", serialNumber());
    encodeOptional(coder, "name", name());
    encodeOptional(coder, "deviceClass", deviceClass());
    coder.encodeBool("multiUser", isMultiUserMode());
    coder.encodeBool("passcode", isProtectedWithPasscode());
}

Result<std::shared_ptr<VRLDevice>> VRLDevice::decode(plist::Unarchiver& coder) {
    auto d = VRLDevice::create();
    d->described_.serverFriendlyDescription = coder.decodeString("serverFriendlyDescription").value_or("");
    d->described_.udid = coder.decodeString("udid");
    d->described_.color = coder.decodeString("color");
    d->described_.enclosureColor = coder.decodeString("enclosureColor");
    d->described_.locale = coder.decodeString("locale");
    d->described_.serial = coder.decodeString("serial");
    d->described_.name = coder.decodeString("name");
    d->described_.deviceClass = coder.decodeString("deviceClass");
    d->described_.multiUser = coder.decodeBool("multiUser").value_or(false);
    d->described_.passcode = coder.decodeBool("passcode").value_or(false);
    return d;
}

std::string vrl_serverFriendlyDateString(double unixSeconds) {
    const auto t = time::utcTime(static_cast<int64_t>(unixSeconds));
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02dZ", t.year, t.month, t.day, t.hour, t.minute,
                  t.second);
    return text;
}

std::string vrl_serverFriendlyDateStringNow() {
    return vrl_serverFriendlyDateString(static_cast<double>(time::clock().wallNanoseconds()) / 1e9);
}

}  // namespace kestros::account
