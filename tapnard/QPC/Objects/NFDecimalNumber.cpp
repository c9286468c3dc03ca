#include "tapnard/QPC/Objects/NFDecimalNumber.h"

#include <functional>

#include "kestros/plist/PlistError.h"
#include "tapnard/QPC/Objects/NFObjectCoding.h"

namespace tapnard {

namespace {
// Exponents beyond this make texts of absurd length; no currency needs more than a few digits.
constexpr int kMaxExponent = 64;
}  // namespace

std::shared_ptr<NFDecimalNumber> NFDecimalNumber::make(uint64_t mantissa, int16_t exponent, bool negative) {
    auto n = std::make_shared<NFDecimalNumber>();
    n->mantissa_ = mantissa;
    n->exponent_ = exponent;
    n->negative_ = negative && mantissa != 0;
    return n;
}

std::shared_ptr<NFDecimalNumber> NFDecimalNumber::fromString(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    uint64_t mantissa = 0;
    int digits = 0, exponent = 0;
    bool point = false, any = false;
    for (char c : text) {
        if (c == '.' && !point) {
            point = true;
            continue;
        }
        if (c < '0' || c > '9') return nullptr;
        any = true;
        if (digits == 0 && c == '0') {
            if (point) --exponent;
            continue;
        }
        if (++digits > 19) return nullptr;
        mantissa = mantissa * 10 + uint64_t(c - '0');
        if (point) --exponent;
    }
    if (!any || exponent < -kMaxExponent) return nullptr;
    return make(mantissa, int16_t(exponent), negative);
}

std::pair<uint64_t, int32_t> NFDecimalNumber::normalized() const {
    uint64_t m = mantissa_;
    int32_t e = exponent_;
    if (m == 0) return {0, 0};
    while (m % 10 == 0) {
        m /= 10;
        ++e;
    }
    return {m, e};
}

bool NFDecimalNumber::isEqual(const kestros::Object& other) const {
    auto* o = dynamic_cast<const NFDecimalNumber*>(&other);
    return o && o->negative_ == negative_ && o->normalized() == normalized();
}

size_t NFDecimalNumber::hash() const {
    auto [m, e] = normalized();
    return std::hash<uint64_t>()(m) ^ (size_t(uint32_t(e)) << 1) ^ size_t(negative_);
}

std::string NFDecimalNumber::description() const {
    std::string digits = std::to_string(mantissa_);
    int e = exponent_;
    if (mantissa_ == 0) return "0";
    if (e > kMaxExponent || e < -kMaxExponent) return (negative_ ? "-" : "") + digits + "E" + std::to_string(e);
    if (e >= 0) {
        digits.append(size_t(e), '0');
    } else {
        size_t frac = size_t(-e);
        if (digits.size() <= frac) digits.insert(0, frac - digits.size() + 1, '0');
        digits.insert(digits.size() - frac, ".");
    }
    return (negative_ ? "-" : "") + digits;
}

void NFDecimalNumber::encodeWithCoder(kestros::plist::Archiver& coder) const {
    // The mantissa travels as its 64-bit pattern; decoding takes the same bits back.
    coder.encodeInt(kMantissaKey, int64_t(mantissa_));
    coder.encodeInt(kExponentKey, exponent_);
    coder.encodeBool(kNegativeKey, negative_);
}

kestros::Result<std::shared_ptr<NFDecimalNumber>> NFDecimalNumber::decode(kestros::plist::Unarchiver& coder) {
    NFArchiveReader in(coder, kNFDecimalNumberClassName);
    uint64_t mantissa = uint64_t(in.integer(kMantissaKey));
    int64_t exponent = in.integer(kExponentKey);
    bool negative = in.boolean(kNegativeKey);
    KESTROS_RETURN_IF_ERROR(in.status());
    if (exponent < INT16_MIN || exponent > INT16_MAX)
        return kestros::plist::makeError(kestros::plist::ErrorCode::ArchiveInvalid,
                                         std::string(kNFDecimalNumberClassName).append(": exponent out of range"));
    return make(mantissa, int16_t(exponent), negative);
}

}  // namespace tapnard
