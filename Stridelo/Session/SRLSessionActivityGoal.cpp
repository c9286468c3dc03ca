#include "Stridelo/Session/SRLSessionActivityGoal.h"

#include "Stridelo/InSession/SRLSessionMetricTypes.h"

namespace stridelo {

namespace plist = kestros::plist;

std::shared_ptr<SRLSessionActivityGoal> SRLSessionActivityGoal::goalWithGoalTypeIdentifier(
    uint32_t goalTypeIdentifier, kestros::health::QuantityPtr value) {
    return std::make_shared<SRLSessionActivityGoal>(goalTypeIdentifier, std::move(value));
}

SRLSessionActivityGoal::SRLSessionActivityGoal(uint32_t goalTypeIdentifier, kestros::health::QuantityPtr value)
    : goalTypeIdentifier_(goalTypeIdentifier), value_(std::move(value)) {}

double SRLSessionActivityGoal::doubleValue() const {
    return SRLGoalValueForQuantity(value_, goalTypeIdentifier_);
}

std::string SRLSessionActivityGoal::description() const {
    return "SRLSessionActivityGoal(type=" + std::to_string(goalTypeIdentifier_) +
           ", value=" + (value_ ? value_->description() : std::string("(null)")) + ")";
}

void SRLSessionActivityGoal::encodeWithCoder(plist::Archiver& coder) const {
    coder.encodeInt(kSRLSessionActivityGoalGoalTypeIdentifierKey, int64_t(goalTypeIdentifier_));
    coder.encodeObject(kSRLSessionActivityGoalValueKey, value_);
}

kestros::Result<std::shared_ptr<SRLSessionActivityGoal>> SRLSessionActivityGoal::decode(plist::Unarchiver& coder) {
    const int64_t raw = coder.decodeInt(kSRLSessionActivityGoalGoalTypeIdentifierKey).value_or(0);
    const uint32_t type = raw >= 0 && raw <= int64_t(UINT32_MAX) ? uint32_t(raw) : 0;
    kestros::health::QuantityPtr value;
    if (coder.containsValue(kSRLSessionActivityGoalValueKey)) {
        auto decoded = coder.decodeObjectOf<kestros::health::Quantity>(kSRLSessionActivityGoalValueKey);
        if (!decoded) return decoded.error();
        value = *decoded;
    }
    return std::make_shared<SRLSessionActivityGoal>(type, std::move(value));
}

}  // namespace stridelo
