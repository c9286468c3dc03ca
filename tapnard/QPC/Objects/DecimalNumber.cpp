#include "tapnard/QPC/Objects/DecimalNumber.h"

#include <charconv>
#include <cmath>

#include "kestros/plist/PlistError.h"
#include "tapnard/QPC/Objects/NFObjectCoding.h"

namespace tapnard {

namespace {

using Mantissa = unsigned __int128;

constexpr const char* kMantissaKey = "mantissa";
constexpr const char* kExponentKey = "exponent";
constexpr const char* kNegativeKey = "negative";
constexpr const char* kNaNKey = "nan";

Mantissa powerOfTen(int n) {
    Mantissa p = 1;
    for (int i = 0; i < n; ++i) p *= 10;
    return p;
}

int digitCount(Mantissa m) {
    int n = 0;
    do {
        ++n;
        m /= 10;
    } while (m != 0);
    return n;
}

std::string digitsOf(Mantissa m) {
    std::string out;
    do {
        out.insert(out.begin(), char('0' + int(m % 10)));
        m /= 10;
    } while (m != 0);
    return out;
}

// At most kMaxDigits digits, nothing else.
std::optional<Mantissa> mantissaOf(std::string_view digits) {
    if (digits.empty()) return std::nullopt;
    Mantissa m = 0;
    int significant = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        if (m != 0 || c != '0') ++significant;
        if (significant > DecimalNumber::kMaxDigits) return std::nullopt;
        m = m * 10 + Mantissa(c - '0');
    }
    return m;
}

}  // namespace

std::optional<DecimalNumber> DecimalNumber::make(uint64_t mantissa, int exponent, bool negative) {
    DecimalNumber d(mantissa, exponent, negative);
    d.normalise();
    if (d.exponent_ < kMinExponent || d.exponent_ > kMaxExponent) return std::nullopt;
    return d;
}

DecimalNumber DecimalNumber::notANumber() {
    DecimalNumber d;
    d.nan_ = true;
    return d;
}

void DecimalNumber::normalise() {
    if (mantissa_ == 0) {
        exponent_ = 0;
        return;
    }
    while (mantissa_ % 10 == 0 && exponent_ < kMaxExponent) {
        mantissa_ /= 10;
        ++exponent_;
    }
    // A large exponent moves back into the mantissa while there is room for digits.
    while (exponent_ > kMaxExponent && digitCount(mantissa_) < kMaxDigits) {
        mantissa_ *= 10;
        --exponent_;
    }
}

std::optional<DecimalNumber> DecimalNumber::fromString(std::string_view text) {
    size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    std::string digits;
    long long fractionDigits = 0;
    bool point = false;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c >= '0' && c <= '9') {
            digits += c;
            if (point) ++fractionDigits;
        } else if (c == '.' && !point) {
            point = true;
        } else {
            break;
        }
    }
    if (digits.empty()) return std::nullopt;  // "", "." and "-" are no numbers
    long long exponent = 0;
    if (i < text.size()) {
        if (text[i] != 'e' && text[i] != 'E') return std::nullopt;
        ++i;
        bool negativeExponent = false;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) negativeExponent = text[i++] == '-';
        if (i == text.size()) return std::nullopt;
        for (; i < text.size(); ++i) {
            if (text[i] < '0' || text[i] > '9') return std::nullopt;
            exponent = exponent * 10 + (text[i] - '0');
            if (exponent > 100000) return std::nullopt;
        }
        if (negativeExponent) exponent = -exponent;
    }
    exponent -= fractionDigits;
    // Zeros at either end do not count as digits: leading ones mean nothing, trailing ones move
    // into the exponent.
    const size_t first = digits.find_first_not_of('0');
    if (first == std::string::npos) return DecimalNumber();
    digits.erase(0, first);
    while (digits.back() == '0') {
        digits.pop_back();
        ++exponent;
    }
    auto m = mantissaOf(digits);
    if (!m) return std::nullopt;
    if (exponent < kMinExponent || exponent > kMaxExponent + kMaxDigits) return std::nullopt;
    DecimalNumber d(*m, int(exponent), negative);
    d.normalise();
    if (d.exponent_ < kMinExponent || d.exponent_ > kMaxExponent) return std::nullopt;
    return d;
}

std::optional<DecimalNumber> DecimalNumber::fromDouble(double value) {
    if (std::isnan(value)) return notANumber();
    if (std::isinf(value)) return std::nullopt;
    char buffer[64];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    if (ec != std::errc()) return std::nullopt;
    return fromString(std::string_view(buffer, size_t(end - buffer)));
}

bool DecimalNumber::isOne() const { return !nan_ && !negative_ && mantissa_ == 1 && exponent_ == 0; }

DecimalNumber DecimalNumber::rounded(int scale) const {
    if (nan_ || mantissa_ == 0 || exponent_ >= -scale) return *this;
    const int dropped = -scale - exponent_;
    // Every mantissa is below 10^38, so dropping more digits than that leaves zero.
    if (dropped > kMaxDigits) return DecimalNumber();
    const Mantissa p = powerOfTen(dropped);
    Mantissa q = mantissa_ / p;
    const Mantissa r = mantissa_ % p;
    if (r >= p - r) ++q;  // a half or more goes away from zero
    DecimalNumber d(q, -scale, negative_);
    d.normalise();
    return d;
}

std::optional<uint64_t> DecimalNumber::scaledInteger(int scale, int maxDigits) const {
    if (nan_ || maxDigits > 19) return std::nullopt;
    if (mantissa_ == 0) return 0;
    if (negative_) return std::nullopt;
    const long long shift = (long long)exponent_ + scale;
    if (shift < 0) return std::nullopt;
    if (digitCount(mantissa_) + shift > maxDigits) return std::nullopt;
    return uint64_t(mantissa_ * powerOfTen(int(shift)));
}

std::string DecimalNumber::stringValue() const {
    if (nan_) return "NaN";
    std::string digits = digitsOf(mantissa_);
    std::string sign = isNegative() ? "-" : "";
    if (mantissa_ == 0) return "0";
    if (exponent_ >= 0 && exponent_ <= 20) return sign + digits + std::string(size_t(exponent_), '0');
    if (exponent_ < 0 && -exponent_ <= 40) {
        const size_t fraction = size_t(-exponent_);
        if (digits.size() <= fraction) digits.insert(0, fraction - digits.size() + 1, '0');
        digits.insert(digits.size() - fraction, ".");
        return sign + digits;
    }
    return sign + digits + "E" + std::to_string(exponent_);
}

bool DecimalNumber::operator==(const DecimalNumber& other) const {
    if (nan_ || other.nan_) return nan_ == other.nan_;
    if (mantissa_ == 0 || other.mantissa_ == 0) return mantissa_ == other.mantissa_;
    return mantissa_ == other.mantissa_ && exponent_ == other.exponent_ && negative_ == other.negative_;
}

void DecimalNumber::encodeWithCoder(kestros::plist::Archiver& coder) const {
    coder.encodeString(kMantissaKey, digitsOf(mantissa_));
    coder.encodeInt(kExponentKey, exponent_);
    coder.encodeBool(kNegativeKey, negative_);
    if (nan_) coder.encodeBool(kNaNKey, true);
}

kestros::Result<std::shared_ptr<DecimalNumber>> DecimalNumber::decode(kestros::plist::Unarchiver& coder) {
    NFArchiveReader in(coder, kDecimalNumberClassName);
    auto digits = in.string(kMantissaKey);
    const int64_t exponent = in.integer(kExponentKey);
    const bool negative = in.boolean(kNegativeKey);
    const bool nan = in.boolean(kNaNKey);
    KESTROS_RETURN_IF_ERROR(in.status());
    if (nan) return std::make_shared<DecimalNumber>(notANumber());
    auto m = mantissaOf(digits.value_or(""));
    if (!m || exponent < kMinExponent || exponent > kMaxExponent)
        return kestros::plist::makeError(kestros::plist::ErrorCode::ArchiveInvalid,
                                         "NSDecimalNumber: mantissa or exponent out of range");
    DecimalNumber d(*m, int(exponent), negative);
    d.normalise();
    return std::make_shared<DecimalNumber>(d);
}

}  // namespace tapnard
