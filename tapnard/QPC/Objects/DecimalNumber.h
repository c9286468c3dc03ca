#pragma once

// An exact decimal number: sign, up to 38 decimal digits of mantissa and a power of ten between
// -128 and 127, or not-a-number. Payment amounts travel as these, so that 12.34 stays 12.34 and
// nothing passes through binary floating point on its way to the secure element.
//
// In a keyed archive it is an object of its own class with the digits as text.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "kestros/base/Error.h"
#include "kestros/plist/KeyedArchive.h"

namespace tapnard {

inline constexpr const char* kDecimalNumberClassName = "NSDecimalNumber";

class DecimalNumber : public kestros::plist::Archivable {
public:
    static constexpr int kMaxDigits = 38;
    static constexpr int kMinExponent = -128;
    static constexpr int kMaxExponent = 127;

    // Zero.
    DecimalNumber() = default;
    // mantissa x 10^exponent; none when the exponent is out of range.
    static std::optional<DecimalNumber> make(uint64_t mantissa, int exponent, bool negative = false);
    static DecimalNumber notANumber();
    // Plain decimal text: an optional sign, digits with at most one point, an optional exponent
    // ("12.34", "-0.5", "1E3"). Leading and trailing zeros do not count against the 38 digits;
    // none for anything else, or when the value does not fit.
    static std::optional<DecimalNumber> fromString(std::string_view text);
    // The shortest decimal text that reads back as the same double; none for infinities.
    static std::optional<DecimalNumber> fromDouble(double value);

    bool isNaN() const { return nan_; }
    bool isZero() const { return !nan_ && mantissa_ == 0; }
    // Below zero (negative zero is not).
    bool isNegative() const { return !nan_ && negative_ && mantissa_ != 0; }
    bool isOne() const;
    int exponent() const { return exponent_; }

    // Rounded to `scale` fraction digits, halves away from zero. Not-a-number stays so.
    DecimalNumber rounded(int scale) const;
    // The value times 10^scale when that is a whole number of at most maxDigits (at most 19)
    // digits; none otherwise (not-a-number, negative, a fraction left, or too many digits). The
    // digit count is checked before anything is multiplied, so nothing ever wraps.
    std::optional<uint64_t> scaledInteger(int scale, int maxDigits) const;

    // "12.34", "-5", "1.5E-130" style text; "NaN".
    std::string stringValue() const;
    bool operator==(const DecimalNumber& other) const;

    std::string className() const override { return kDecimalNumberClassName; }
    void encodeWithCoder(kestros::plist::Archiver& coder) const override;
    static kestros::Result<std::shared_ptr<DecimalNumber>> decode(kestros::plist::Unarchiver& coder);

private:
    using Mantissa = unsigned __int128;
    DecimalNumber(Mantissa mantissa, int exponent, bool negative) : mantissa_(mantissa), exponent_(exponent), negative_(negative) {}
    // Drops trailing zeros of the mantissa into the exponent, so equal values compare equal.
    void normalise();

    Mantissa mantissa_ = 0;
    int exponent_ = 0;
    bool negative_ = false;
    bool nan_ = false;
};

}  // namespace tapnard
