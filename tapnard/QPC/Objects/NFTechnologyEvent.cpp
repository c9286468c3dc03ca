#include "tapnard/QPC/Objects/NFTechnologyEvent.h"

#include <fmt/format.h>

#include "tapnard/QPC/Objects/NFContactlessPaymentEndEvent.h"
#include "tapnard/QPC/Objects/NFObjectCoding.h"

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

void NFTechnologyEvent::encodeWithCoder(kestros::plist::Archiver& coder) const {
    coder.encodeInt(kTechnologyMaskKey, int32_t(technology_));
    coder.encodeInt(kValueAddedServiceModeKey, int32_t(valueAddedServiceMode_));
}

kestros::Result<std::shared_ptr<NFTechnologyEvent>> NFTechnologyEvent::decode(kestros::plist::Unarchiver& coder) {
    NFArchiveReader in(coder, kNFTechnologyEventClassName);
    // Both are 32-bit integers on the wire; the mode keeps its low byte.
    uint32_t technology = uint32_t(in.integer(kTechnologyMaskKey));
    uint32_t mode = uint32_t(in.integer(kValueAddedServiceModeKey));
    KESTROS_RETURN_IF_ERROR(in.status());
    return initWithTechnology(technology, mode);
}

kestros::Result<std::shared_ptr<NFTechnologyEvent>> NFTechnologyEvent::unarchive(std::span<const uint8_t> archive) {
    NFRegisterTransactionEventClasses();
    return kestros::plist::unarchive<NFTechnologyEvent>(archive, {kNFTechnologyEventClassName});
}

}  // namespace tapnard
