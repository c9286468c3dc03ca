// The controller's information: versions, the embedded secure element's description, the RF
// booster and the RF settings, turned from the driver's records into the daemon's.
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "tapnard/HardwareManager/NFDriverWrapper.h"
#include "tapnard/HardwareManager/NFLog.h"
#include "tapnard/QPC/Objects/NFHardwareBoosterInfo.h"
#include "tapnard/QPC/Objects/NFHardwareControllerInfo.h"
#include "tapnard/QPC/Objects/NFHardwareSecureElementInfo.h"

namespace tapnard {

namespace nfc = kestros::nfc;
using kestros::plist::Bytes;
using kestros::plist::NumberKind;
using kestros::plist::Value;

namespace {

constexpr const char* kClass = "NFDriverWrapper";
constexpr NFLogUnit kUnit = NFLogUnit::DriverWrapper;

Value u32(uint32_t v) { return Value::unsignedNumber(v, NumberKind::UInt); }
Value u16(uint16_t v) { return Value::unsignedNumber(v, NumberKind::UShort); }
Value u8(uint8_t v) { return Value::unsignedNumber(v, NumberKind::UChar); }

Value dataOf(const nfc::NFData* data) {
    if (!data || !data->bytes) return Value::data(Bytes{});
    return Value::data(Bytes(data->bytes, data->bytes + data->length));
}

// Lengths the driver gives are trusted only as far as the field they describe.
std::string hexOf(const uint8_t* bytes, size_t length, size_t capacity) {
    return nfc::NF_asHexString(std::span<const uint8_t>(bytes, std::min(length, capacity)));
}

}  // namespace

void NFParseRFSettings(std::span<const uint8_t> buffer, NFRFSettings& settings) {
    const size_t total = buffer.size();
    size_t offset = 0;
    while (offset + 3 <= total) {
        const size_t length = buffer[offset + 2];
        if (offset + 3 + length > total) break;
        const unsigned identifier = unsigned(buffer[offset]) << 8 | buffer[offset + 1];
        const auto value = buffer.subspan(offset + 3, length);
        settings[fmt::format("0x{:04X}", identifier)] = Bytes(value.begin(), value.end());
        offset += 3 + length;
    }
}

Value NFSecureElementInfoDictionary(const nfc::NFDriverSecureElementInfo& se) {
    const size_t platformLength = strnlen(se.platformIdentifier, sizeof(se.platformIdentifier));
    std::string rsa, ecc;
    if (se.rsaCertificateLength != 0 && se.eccCertificateLength != 0) {
        rsa = hexOf(se.rsaCertificate, se.rsaCertificateLength, sizeof(se.rsaCertificate));
        ecc = hexOf(se.eccCertificate, se.eccCertificateLength, sizeof(se.eccCertificate));
    }
    return Value::dictionary({
        {"identifier", Value("embedded")},
        {"OSVersion", u32(se.osVersion)},
        {"firmwareVersion", u16(se.firmwareVersion)},
        {"compiledFWVersion", u16(se.compiledFirmwareVersion)},
        {"hardwareVersion", u8(se.hardwareVersion)},
        {"deviceType", u8(se.deviceType)},
        {"sequenceCounter", u16(se.sequenceCounter)},
        {"referenceCounter", u16(se.referenceCounter)},
        {"osid", u8(se.osIdentifier)},
        {"otherOSValid", u8(se.otherOSValid)},
        {"restrictedMode", u8(se.restrictedMode)},
        {"OSMode", u32(se.osMode)},
        {"signingKeyType", u32(se.signingKeyType)},
        {"migrationState", u32(se.migrationState)},
        {"migrationPackages", u16(se.migrationPackages)},
        {"migrationInstances", u16(se.migrationInstances)},
        {"migrationContext", u32(se.migrationContext)},
        {"platformIdentifier", Value(std::string(se.platformIdentifier, platformLength))},
        {"serialNumber", Value(nfc::NF_asHexString(se.serialNumber))},
        {"rsaCertificate", Value(rsa)},
        {"eccCertificate", Value(ecc)},
        {"appletMap", u32(se.appletMap)},
        {"persistentConfigID", u32(se.persistentConfigID)},
        {"transientConfigID", u32(se.transientConfigID)},
    });
}

bool NFDriverWrapper::getControllerInfo(std::shared_ptr<NFHardwareControllerInfo>* out) {
    std::lock_guard l(lock_);
    if (!_requireOpenDriver(__func__)) return false;
    nfc::NFDriverControllerInfo info{};
    if (!nfc::NFDriverGetControllerInfo(driver_, &info)) {
        NF_LOG_INSTANCE(kUnit, 3, kClass, "Failed to get info");
        return false;
    }
    using C = NFHardwareControllerInfo;
    *out = C::initWithDictionary(Value::dictionary({
        {C::kSiliconVersionKey, u32(info.siliconVersion)},
        {C::kSiliconNameKey, u32(info.siliconName)},
        {C::kROMVersionKey, u32(info.romVersion)},
        {C::kFirmwareVersionKey, u32(info.firmwareVersion)},
        {C::kFirmwareRevisionKey, u32(info.firmwareRevision)},
        {C::kMiddlewareVersionKey, u32(info.middlewareVersion)},
        // The device's answer, never the driver's: a controller may be fitted without an antenna.
        {C::kHasAntennaKey, Value(hasAntenna_)},
        {C::kHasBoosterKey, u8(driver_->flags[1])},
    }));
    return true;
}

bool NFDriverWrapper::getBoosterInfo(std::shared_ptr<NFHardwareBoosterInfo>* out) {
    std::lock_guard l(lock_);
    if (!_requireOpenDriver(__func__)) return false;
    if (driver_->flags[1] == 0) {
        *out = nullptr;
        return true;
    }
    nfc::NFDriverBoosterInfo info{};
    if (!nfc::NFDriverGetBoosterInfo(driver_, &info)) {
        NF_LOG_INSTANCE(kUnit, 3, kClass, "Failed to get info");
        return false;
    }
    using B = NFHardwareBoosterInfo;
    *out = B::initWithDictionary(Value::dictionary({
        {B::kSiliconVersionKey, u32(info.siliconVersion)},
        {B::kStaticConfigKey, dataOf(info.staticConfig)},
        {B::kDynamicConfigKey, dataOf(info.dynamicConfig)},
    }));
    nfc::NFDataRelease(info.staticConfig);
    nfc::NFDataRelease(info.dynamicConfig);
    return true;
}

bool NFDriverWrapper::getSecureElementInfo(std::shared_ptr<NFHardwareSecureElementInfo>* out) {
    std::lock_guard l(lock_);
    if (!_requireOpenDriver(__func__)) return false;
    auto info = std::make_unique<nfc::NFDriverSecureElementInfo>();
    std::memset(info.get(), 0, sizeof(*info));
    if (!nfc::NFDriverGetSecureElementInfo(driver_, info.get())) {
        NF_LOG_INSTANCE(kUnit, 3, kClass, "Failed to get info");
        return false;
    }
    *out = NFHardwareSecureElementInfo::initWithDictionary(NFSecureElementInfoDictionary(*info));
    return true;
}

bool NFDriverWrapper::getRFSettings(NFRFSettings& settings) {
    uint8_t* buffer = nullptr;
    uint16_t length = 0;
    {
        std::lock_guard l(lock_);
        if (!_requireOpenDriver(__func__)) return false;
        if (!nfc::NFDriverRFSettingsCopy(driver_, &buffer, &length)) return false;
    }
    if (buffer) NFParseRFSettings(std::span<const uint8_t>(buffer, length), settings);
    std::free(buffer);
    return true;
}

}  // namespace tapnard
