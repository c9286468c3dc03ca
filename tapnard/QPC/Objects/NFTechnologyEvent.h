#pragma once

// Which RF technologies a reader in the field uses, and its value-added-service mode byte. Made
// by the driver wrapper from the controller's technology report; never changes once made.

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "kestros/base/Error.h"
#include "kestros/base/Object.h"
#include "kestros/plist/KeyedArchive.h"

namespace tapnard {

inline constexpr const char* kNFTechnologyEventClassName = "NFTechnologyEvent";

class NFTechnologyEvent : public kestros::Object, public kestros::plist::Archivable {
public:
    // Technology mask bits.
    static constexpr uint32_t kTypeA = 0x1;
    static constexpr uint32_t kTypeB = 0x2;
    static constexpr uint32_t kTypeF = 0x4;
    static constexpr uint32_t kValueAddedService = 0x8;

    static constexpr const char* kTechnologyMaskKey = "technologyMask";
    static constexpr const char* kValueAddedServiceModeKey = "valueAddedServiceMode";

    // The mode is kept in 8 bits.
    static std::shared_ptr<NFTechnologyEvent> initWithTechnology(uint32_t technology, uint32_t valueAddedServiceMode);

    uint32_t technology() const { return technology_; }
    uint8_t valueAddedServiceMode() const { return valueAddedServiceMode_; }

    static constexpr bool supportsSecureCoding() { return true; }
    std::string className() const override { return kNFTechnologyEventClassName; }
    void encodeWithCoder(kestros::plist::Archiver& coder) const override;
    static kestros::Result<std::shared_ptr<NFTechnologyEvent>> decode(kestros::plist::Unarchiver& coder);
    // One record from an archive that may hold only this class.
    static kestros::Result<std::shared_ptr<NFTechnologyEvent>> unarchive(std::span<const uint8_t> archive);

    // "<base> { A=1 B=0, F=1, VAS=1, VAS Mode = 0x0002 }"
    std::string description() const override;

private:
    uint8_t valueAddedServiceMode_ = 0;
    uint32_t technology_ = 0;
};

}  // namespace tapnard
