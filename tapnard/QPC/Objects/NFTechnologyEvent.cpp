#include "tapnard/QPC/Objects/NFTechnologyEvent.h"

#include <fmt/format.h>

namespace tapnard {

std::shared_ptr<NFTechnologyEvent> NFTechnologyEvent::initWithTechnology(uint32_t technology,
                                                                         uint32_t valueAddedServiceMode) {
    auto event = std::make_shared<NFTechnologyEvent>();
    event->technology_ = technology;
    event->valueAddedServiceMode_ = static_cast<uint8_t>(valueAddedServiceMode);
    return event;
}

std::string NFTechnologyEvent::description() const {
    auto bit = [this](uint32_t mask) { return (technology_ & mask) ? 1 : 0; };
    return fmt::format("{} {{ A={} B={}, F={}, VAS={}, VAS Mode = 0x{:04x} }}", Object::description(), bit(kTypeA),
                       bit(kTypeB), bit(kTypeF), bit(kValueAddedService), valueAddedServiceMode_);
}

}  // namespace tapnard
