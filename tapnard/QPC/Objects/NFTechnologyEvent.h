#pragma once

// Which RF technologies a reader in the field uses, and its value-added-service mode byte. Made
// by the driver wrapper from the controller's technology report; never changes once made.

#include <cstdint>
#include <memory>
#include <string>

#include "kestros/base/Object.h"

namespace tapnard {

class NFTechnologyEvent : public kestros::Object {
public:
    // Technology mask bits.
    static constexpr uint32_t kTypeA = 0x1;
    static constexpr uint32_t kTypeB = 0x2;
    static constexpr uint32_t kTypeF = 0x4;
    static constexpr uint32_t kValueAddedService = 0x8;

    // The mode is kept in 8 bits.
    static std::shared_ptr<NFTechnologyEvent> initWithTechnology(uint32_t technology, uint32_t valueAddedServiceMode);

    uint32_t technology() const { return technology_; }
    uint8_t valueAddedServiceMode() const { return valueAddedServiceMode_; }

    std::string className() const override { return "NFTechnologyEvent"; }
    // "<base> { A=1 B=0, F=1, VAS=1, VAS Mode = 0x0002 }"
    std::string description() const override;

private:
    uint8_t valueAddedServiceMode_ = 0;
    uint32_t technology_ = 0;
};

}  // namespace tapnard
