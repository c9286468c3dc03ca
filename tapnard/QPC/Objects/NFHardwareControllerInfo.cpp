#include "tapnard/QPC/Objects/NFHardwareControllerInfo.h"

namespace tapnard {

using kestros::plist::Value;

std::shared_ptr<NFHardwareControllerInfo> NFHardwareControllerInfo::initWithDictionary(const Value& d) {
    auto info = std::make_shared<NFHardwareControllerInfo>();
    info->siliconVersion_ = uint32_t(dictionary::integer(d, kSiliconVersionKey));
    info->siliconName_ = uint32_t(dictionary::integer(d, kSiliconNameKey));
    info->ROMVersion_ = uint32_t(dictionary::integer(d, kROMVersionKey));
    info->firmwareVersion_ = uint32_t(dictionary::integer(d, kFirmwareVersionKey));
    info->firmwareRevision_ = uint32_t(dictionary::integer(d, kFirmwareRevisionKey));
    info->middlewareVersion_ = uint32_t(dictionary::integer(d, kMiddlewareVersionKey));
    info->hasAntenna_ = dictionary::boolean(d, kHasAntennaKey);
    info->hasBooster_ = dictionary::boolean(d, kHasBoosterKey);
    return info;
}

void NFHardwareControllerInfo::encodeWithCoder(kestros::plist::Archiver& coder) const {
    coder.encodeInt(kSiliconVersionKey, siliconVersion_);
    coder.encodeInt(kSiliconNameKey, siliconName_);
    coder.encodeInt(kROMVersionKey, ROMVersion_);
    coder.encodeInt(kFirmwareVersionKey, firmwareVersion_);
    coder.encodeInt(kFirmwareRevisionKey, firmwareRevision_);
    coder.encodeInt(kMiddlewareVersionKey, middlewareVersion_);
    coder.encodeBool(kHasAntennaKey, hasAntenna_);
    coder.encodeBool(kHasBoosterKey, hasBooster_);
}

kestros::Result<std::shared_ptr<NFHardwareControllerInfo>> NFHardwareControllerInfo::decode(
    kestros::plist::Unarchiver& coder) {
    NFArchiveReader in(coder, kNFHardwareControllerInfoClassName);
    auto info = std::make_shared<NFHardwareControllerInfo>();
    info->siliconVersion_ = uint32_t(in.integer(kSiliconVersionKey));
    info->siliconName_ = uint32_t(in.integer(kSiliconNameKey));
    info->ROMVersion_ = uint32_t(in.integer(kROMVersionKey));
    info->firmwareVersion_ = uint32_t(in.integer(kFirmwareVersionKey));
    info->firmwareRevision_ = uint32_t(in.integer(kFirmwareRevisionKey));
    info->middlewareVersion_ = uint32_t(in.integer(kMiddlewareVersionKey));
    info->hasAntenna_ = in.boolean(kHasAntennaKey);
    info->hasBooster_ = in.boolean(kHasBoosterKey);
    KESTROS_RETURN_IF_ERROR(in.status());
    return info;
}

kestros::Result<std::shared_ptr<NFHardwareControllerInfo>> NFHardwareControllerInfo::unarchive(
    std::span<const uint8_t> archive) {
    NFRegisterObjectClasses();
    return kestros::plist::unarchive<NFHardwareControllerInfo>(archive, {kNFHardwareControllerInfoClassName});
}

}  // namespace tapnard
