#pragma once

// The NFC controller's version numbers and whether the device has an antenna and an RF booster.
// Never changes once made.

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "kestros/base/Error.h"
#include "kestros/base/Object.h"
#include "kestros/plist/KeyedArchive.h"
#include "kestros/plist/Value.h"
#include "tapnard/QPC/Objects/NFObjectCoding.h"

namespace tapnard {

class NFHardwareControllerInfo : public kestros::Object, public kestros::plist::Archivable {
public:
    static constexpr const char* kSiliconVersionKey = "siliconVersion";
    static constexpr const char* kSiliconNameKey = "siliconName";
    static constexpr const char* kROMVersionKey = "ROMVersion";
    static constexpr const char* kFirmwareVersionKey = "firmwareVersion";
    static constexpr const char* kFirmwareRevisionKey = "firmwareRevision";
    static constexpr const char* kMiddlewareVersionKey = "middlewareVersion";
    static constexpr const char* kHasAntennaKey = "hasAntenna";
    static constexpr const char* kHasBoosterKey = "hasBooster";

    // A missing key gives 0 or no.
    static std::shared_ptr<NFHardwareControllerInfo> initWithDictionary(const kestros::plist::Value& dictionary);

    static constexpr bool supportsSecureCoding() { return true; }
    std::string className() const override { return kNFHardwareControllerInfoClassName; }
    void encodeWithCoder(kestros::plist::Archiver& coder) const override;
    static kestros::Result<std::shared_ptr<NFHardwareControllerInfo>> decode(kestros::plist::Unarchiver& coder);
    static kestros::Result<std::shared_ptr<NFHardwareControllerInfo>> unarchive(std::span<const uint8_t> archive);

    bool hasAntenna() const { return hasAntenna_; }
    bool hasBooster() const { return hasBooster_; }
    uint32_t siliconVersion() const { return siliconVersion_; }
    uint32_t siliconName() const { return siliconName_; }
    uint32_t ROMVersion() const { return ROMVersion_; }
    uint32_t firmwareVersion() const { return firmwareVersion_; }
    uint32_t firmwareRevision() const { return firmwareRevision_; }
    uint32_t middlewareVersion() const { return middlewareVersion_; }

private:
    bool hasAntenna_ = false;
    bool hasBooster_ = false;
    uint32_t siliconVersion_ = 0;
    uint32_t siliconName_ = 0;
    uint32_t ROMVersion_ = 0;
    uint32_t firmwareVersion_ = 0;
    uint32_t firmwareRevision_ = 0;
    uint32_t middlewareVersion_ = 0;
};

}  // namespace tapnard
