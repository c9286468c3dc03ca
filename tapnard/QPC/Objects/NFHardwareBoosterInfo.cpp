#include "tapnard/QPC/Objects/NFHardwareBoosterInfo.h"

namespace tapnard {

using kestros::plist::Value;

std::shared_ptr<NFHardwareBoosterInfo> NFHardwareBoosterInfo::initWithDictionary(const Value& d) {
    auto info = std::make_shared<NFHardwareBoosterInfo>();
    info->siliconVersion_ = uint32_t(dictionary::integer(d, kSiliconVersionKey));
    info->staticConfig_ = dictionary::data(d, kStaticConfigKey);
    info->dynamicConfig_ = dictionary::data(d, kDynamicConfigKey);
    return info;
}

void NFHardwareBoosterInfo::encodeWithCoder(kestros::plist::Archiver& coder) const {
    coder.encodeInt(kSiliconVersionKey, siliconVersion_);
    if (staticConfig_) coder.encodeData(kStaticConfigKey, *staticConfig_);
    if (dynamicConfig_) coder.encodeData(kDynamicConfigKey, *dynamicConfig_);
}

kestros::Result<std::shared_ptr<NFHardwareBoosterInfo>> NFHardwareBoosterInfo::decode(
    kestros::plist::Unarchiver& coder) {
    NFArchiveReader in(coder, kNFHardwareBoosterInfoClassName);
    auto info = std::make_shared<NFHardwareBoosterInfo>();
    info->siliconVersion_ = uint32_t(in.integer(kSiliconVersionKey));
    info->staticConfig_ = in.data(kStaticConfigKey);
    info->dynamicConfig_ = in.data(kDynamicConfigKey);
    KESTROS_RETURN_IF_ERROR(in.status());
    return info;
}

kestros::Result<std::shared_ptr<NFHardwareBoosterInfo>> NFHardwareBoosterInfo::unarchive(
    std::span<const uint8_t> archive) {
    NFRegisterObjectClasses();
    return kestros::plist::unarchive<NFHardwareBoosterInfo>(archive, {kNFHardwareBoosterInfoClassName});
}

}  // namespace tapnard
