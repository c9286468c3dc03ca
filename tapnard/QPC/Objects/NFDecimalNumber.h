#pragma once

// An exact decimal amount, mantissa times ten to the exponent, as transaction records carry it:
// never a binary floating value, so that minor units never round. Never changes once made.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "kestros/base/Error.h"
#include "kestros/base/Object.h"
#include "kestros/plist/KeyedArchive.h"

namespace tapnard {

inline constexpr const char* kNFDecimalNumberClassName = "NFDecimalNumber";

class NFDecimalNumber : public kestros::Object, public kestros::plist::Archivable {
public:
    static constexpr const char* kMantissaKey = "mantissa";
    static constexpr const char* kExponentKey = "exponent";
    static constexpr const char* kNegativeKey = "negative";

    static std::shared_ptr<NFDecimalNumber> make(uint64_t mantissa, int16_t exponent, bool negative = false);
    // Plain decimal text ("123.45", "-0.5", "12345"); none for anything else or more than 19
    // significant digits.
    static std::shared_ptr<NFDecimalNumber> fromString(std::string_view text);

    uint64_t mantissa() const { return mantissa_; }
    int16_t exponent() const { return exponent_; }
    bool isNegative() const { return negative_; }

    // Same value, whatever the scale: 1.50 equals 1.5.
    bool isEqual(const kestros::Object& other) const override;
    size_t hash() const override;

    // The plain text of the value: 12345 with exponent -2 is "123.45".
    std::string description() const override;

    static constexpr bool supportsSecureCoding() { return true; }
    std::string className() const override { return kNFDecimalNumberClassName; }
    void encodeWithCoder(kestros::plist::Archiver& coder) const override;
    static kestros::Result<std::shared_ptr<NFDecimalNumber>> decode(kestros::plist::Unarchiver& coder);

private:
    // Trailing zeros of the mantissa moved into the exponent, for comparison.
    std::pair<uint64_t, int32_t> normalized() const;

    uint64_t mantissa_ = 0;
    int16_t exponent_ = 0;
    bool negative_ = false;
};

}  // namespace tapnard
