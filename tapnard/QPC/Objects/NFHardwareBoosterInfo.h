#pragma once

// The RF booster's silicon version and its two configuration blocks, kept as the driver reports
// them: nothing here reads inside the blocks. Never changes once made.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "kestros/base/Error.h"
#include "kestros/base/Object.h"
#include "kestros/plist/KeyedArchive.h"
#include "kestros/plist/Value.h"
#include "tapnard/QPC/Objects/NFObjectCoding.h"

namespace tapnard {

class NFHardwareBoosterInfo : public kestros::Object, public kestros::plist::Archivable {
public:
    static constexpr const char* kSiliconVersionKey = "siliconVersion";
    static constexpr const char* kStaticConfigKey = "staticConfig";
    static constexpr const char* kDynamicConfigKey = "dynamicConfig";

    // A missing key gives 0 or none.
    static std::shared_ptr<NFHardwareBoosterInfo> initWithDictionary(const kestros::plist::Value& dictionary);

    static constexpr bool supportsSecureCoding() { return true; }
    std::string className() const override { return kNFHardwareBoosterInfoClassName; }
    void encodeWithCoder(kestros::plist::Archiver& coder) const override;
    static kestros::Result<std::shared_ptr<NFHardwareBoosterInfo>> decode(kestros::plist::Unarchiver& coder);
    static kestros::Result<std::shared_ptr<NFHardwareBoosterInfo>> unarchive(std::span<const uint8_t> archive);

    uint32_t siliconVersion() const { return siliconVersion_; }
    const std::optional<Bytes>& staticConfig() const { return staticConfig_; }
    const std::optional<Bytes>& dynamicConfig() const { return dynamicConfig_; }

private:
    uint32_t siliconVersion_ = 0;
    std::optional<Bytes> staticConfig_;
    std::optional<Bytes> dynamicConfig_;
};

}  // namespace tapnard
