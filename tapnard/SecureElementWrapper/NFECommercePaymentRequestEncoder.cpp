#include "tapnard/SecureElementWrapper/NFECommercePaymentRequestEncoder.h"

#include <unicode/ucurr.h>
#include <unicode/ustring.h>

#include <cmath>
#include <mutex>
#include <unordered_map>

#include "kestros/nfc/NFData.h"
#include "kestros/time/Clock.h"
#include "tapnard/HardwareManager/NFLog.h"

namespace tapnard {

namespace {

using Bytes = kestros::plist::Bytes;
using kestros::nfc::NFTLV;

constexpr auto kUnit = NFLogUnit::ECommerceRequestEncoder;
// Stands for the class as the receiver of its class methods' log lines.
const char kClassReceiver = 0;

#define ENCODER_LOG(...) NF_LOG_CLASS(kUnit, 3, &kClassReceiver, NFECommercePaymentRequestEncoder::kClassName, __VA_ARGS__)

constexpr uint32_t kTagApplicationIdentifier = 0x4F;
constexpr uint32_t kTagMerchantIdentifier = 0x9F16;
constexpr uint32_t kTagTemplate = 0xE2;
constexpr uint32_t kTagCountryCode = 0x9F1A;
constexpr uint32_t kTagDate = 0x9A;
constexpr uint32_t kTagCurrencyCode = 0x5F2A;
constexpr uint32_t kTagAmount = 0x9F02;
constexpr uint32_t kTagUnpredictableNumber = 0x9F37;
constexpr uint32_t kTagMerchantCapabilities = 0x9F35;
constexpr uint32_t kTagPIN = 0x99;

constexpr size_t kAmountLength = 6;
constexpr int kAmountDigits = 12;
constexpr double kUnixOfAbsoluteZero = 978307200.0;

uint8_t bcd(unsigned twoDigits) { return uint8_t(((twoDigits / 10) << 4) | (twoDigits % 10)); }

// The text as UTF-16 code units; none when it is not valid UTF-8.
std::optional<std::u16string> utf16(const std::string& text) {
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = 0;
    u_strFromUTF8(nullptr, 0, &length, text.data(), int32_t(text.size()), &status);
    if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return std::nullopt;
    std::u16string out(size_t(length), u'\0');
    status = U_ZERO_ERROR;
    u_strFromUTF8(out.data(), length, &length, text.data(), int32_t(text.size()), &status);
    if (U_FAILURE(status) && status != U_STRING_NOT_TERMINATED_WARNING) return std::nullopt;
    return out;
}

// Every officially assigned ISO 3166-1 alpha-2 code with its numeric code, the three digits held
// as nibbles.
struct CountryEntry {
    const char* code;
    uint16_t number;
};
constexpr CountryEntry kCountries[] = {
    {"AD", 0x020}, {"AE", 0x784}, {"AF", 0x004}, {"AG", 0x028}, {"AI", 0x660}, {"AL", 0x008}, {"AM", 0x051},
    {"AO", 0x024}, {"AQ", 0x010}, {"AR", 0x032}, {"AS", 0x016}, {"AT", 0x040}, {"AU", 0x036}, {"AW", 0x533},
    {"AX", 0x248}, {"AZ", 0x031}, {"BA", 0x070}, {"BB", 0x052}, {"BD", 0x050}, {"BE", 0x056}, {"BF", 0x854},
    {"BG", 0x100}, {"BH", 0x048}, {"BI", 0x108}, {"BJ", 0x204}, {"BL", 0x652}, {"BM", 0x060}, {"BN", 0x096},
    {"BO", 0x068}, {"BQ", 0x535}, {"BR", 0x076}, {"BS", 0x044}, {"BT", 0x064}, {"BV", 0x074}, {"BW", 0x072},
    {"BY", 0x112}, {"BZ", 0x084}, {"CA", 0x124}, {"CC", 0x166}, {"CD", 0x180}, {"CF", 0x140}, {"CG", 0x178},
    {"CH", 0x756}, {"CI", 0x384}, {"CK", 0x184}, {"CL", 0x152}, {"CM", 0x120}, {"CN", 0x156}, {"CO", 0x170},
    {"CR", 0x188}, {"CU", 0x192}, {"CV", 0x132}, {"CW", 0x531}, {"CX", 0x162}, {"CY", 0x196}, {"CZ", 0x203},
    {"DE", 0x276}, {"DJ", 0x262}, {"DK", 0x208}, {"DM", 0x212}, {"DO", 0x214}, {"DZ", 0x012}, {"EC", 0x218},
    {"EE", 0x233}, {"EG", 0x818}, {"EH", 0x732}, {"ER", 0x232}, {"ES", 0x724}, {"ET", 0x231}, {"FI", 0x246},
    {"FJ", 0x242}, {"FK", 0x238}, {"FM", 0x583}, {"FO", 0x234}, {"FR", 0x250}, {"GA", 0x266}, {"GB", 0x826},
    {"GD", 0x308}, {"GE", 0x268}, {"GF", 0x254}, {"GG", 0x831}, {"GH", 0x288}, {"GI", 0x292}, {"GL", 0x304},
    {"GM", 0x270}, {"GN", 0x324}, {"GP", 0x312}, {"GQ", 0x226}, {"GR", 0x300}, {"GS", 0x239}, {"GT", 0x320},
    {"GU", 0x316}, {"GW", 0x624}, {"GY", 0x328}, {"HK", 0x344}, {"HM", 0x334}, {"HN", 0x340}, {"HR", 0x191},
    {"HT", 0x332}, {"HU", 0x348}, {"ID", 0x360}, {"IE", 0x372}, {"IL", 0x376}, {"IM", 0x833}, {"IN", 0x356},
    {"IO", 0x086}, {"IQ", 0x368}, {"IR", 0x364}, {"IS", 0x352}, {"IT", 0x380}, {"JE", 0x832}, {"JM", 0x388},
    {"JO", 0x400}, {"JP", 0x392}, {"KE", 0x404}, {"KG", 0x417}, {"KH", 0x116}, {"KI", 0x296}, {"KM", 0x174},
    {"KN", 0x659}, {"KP", 0x408}, {"KR", 0x410}, {"KW", 0x414}, {"KY", 0x136}, {"KZ", 0x398}, {"LA", 0x418},
    {"LB", 0x422}, {"LC", 0x662}, {"LI", 0x438}, {"LK", 0x144}, {"LR", 0x430}, {"LS", 0x426}, {"LT", 0x440},
    {"LU", 0x442}, {"LV", 0x428}, {"LY", 0x434}, {"MA", 0x504}, {"MC", 0x492}, {"MD", 0x498}, {"ME", 0x499},
    {"MF", 0x663}, {"MG", 0x450}, {"MH", 0x584}, {"MK", 0x807}, {"ML", 0x466}, {"MM", 0x104}, {"MN", 0x496},
    {"MO", 0x446}, {"MP", 0x580}, {"MQ", 0x474}, {"MR", 0x478}, {"MS", 0x500}, {"MT", 0x470}, {"MU", 0x480},
    {"MV", 0x462}, {"MW", 0x454}, {"MX", 0x484}, {"MY", 0x458}, {"MZ", 0x508}, {"NA", 0x516}, {"NC", 0x540},
    {"NE", 0x562}, {"NF", 0x574}, {"NG", 0x566}, {"NI", 0x558}, {"NL", 0x528}, {"NO", 0x578}, {"NP", 0x524},
    {"NR", 0x520}, {"NU", 0x570}, {"NZ", 0x554}, {"OM", 0x512}, {"PA", 0x591}, {"PE", 0x604}, {"PF", 0x258},
    {"PG", 0x598}, {"PH", 0x608}, {"PK", 0x586}, {"PL", 0x616}, {"PM", 0x666}, {"PN", 0x612}, {"PR", 0x630},
    {"PS", 0x275}, {"PT", 0x620}, {"PW", 0x585}, {"PY", 0x600}, {"QA", 0x634}, {"RE", 0x638}, {"RO", 0x642},
    {"RS", 0x688}, {"RU", 0x643}, {"RW", 0x646}, {"SA", 0x682}, {"SB", 0x090}, {"SC", 0x690}, {"SD", 0x729},
    {"SE", 0x752}, {"SG", 0x702}, {"SH", 0x654}, {"SI", 0x705}, {"SJ", 0x744}, {"SK", 0x703}, {"SL", 0x694},
    {"SM", 0x674}, {"SN", 0x686}, {"SO", 0x706}, {"SR", 0x740}, {"SS", 0x728}, {"ST", 0x678}, {"SV", 0x222},
    {"SX", 0x534}, {"SY", 0x760}, {"SZ", 0x748}, {"TC", 0x796}, {"TD", 0x148}, {"TF", 0x260}, {"TG", 0x768},
    {"TH", 0x764}, {"TJ", 0x762}, {"TK", 0x772}, {"TL", 0x626}, {"TM", 0x795}, {"TN", 0x788}, {"TO", 0x776},
    {"TR", 0x792}, {"TT", 0x780}, {"TV", 0x798}, {"TW", 0x158}, {"TZ", 0x834}, {"UA", 0x804}, {"UG", 0x800},
    {"UM", 0x581}, {"US", 0x840}, {"UY", 0x858}, {"UZ", 0x860}, {"VA", 0x336}, {"VC", 0x670}, {"VE", 0x862},
    {"VG", 0x092}, {"VI", 0x850}, {"VN", 0x704}, {"VU", 0x548}, {"WF", 0x876}, {"WS", 0x882}, {"YE", 0x887},
    {"YT", 0x175}, {"ZA", 0x710}, {"ZM", 0x894}, {"ZW", 0x716},
};

std::mutex& classLock() {
    static std::mutex lock;
    return lock;
}

// Built on first use and only read afterwards.
const std::unordered_map<std::string, uint16_t>* countryTable() {
    static std::unique_ptr<const std::unordered_map<std::string, uint16_t>> table;
    std::lock_guard guard(classLock());
    if (!table) {
        auto made = std::make_unique<std::unordered_map<std::string, uint16_t>>();
        for (const auto& entry : kCountries) made->emplace(entry.code, entry.number);
        table = std::move(made);
    }
    return table.get();
}

}  // namespace

Bytes NFECommercePaymentRequestEncoder::dataWithInteger(uint64_t value, int32_t length) {
    if (length <= 0) return {};
    Bytes out(size_t(length), 0);
    for (int32_t i = 0; i < length; ++i) {
        const int32_t shift = 8 * (length - 1 - i);
        if (shift < 64) out[size_t(i)] = uint8_t(value >> shift);
    }
    return out;
}

std::optional<uint16_t> NFECommercePaymentRequestEncoder::countryNumber(const std::string& code) {
    const auto* table = countryTable();
    auto it = table->find(code);
    if (it == table->end()) return std::nullopt;
    return it->second;
}

std::optional<NFTLV> NFECommercePaymentRequestEncoder::_tlvForApplicationIdentifier(
    const std::optional<std::string>& identifier) {
    if (!identifier) {
        ENCODER_LOG("Invalid parameter length");
        return std::nullopt;
    }
    auto bytes = kestros::nfc::NF_dataWithHexString(*identifier);
    if (!bytes) {
        ENCODER_LOG("Invalid identifier: {}", *identifier);
        return std::nullopt;
    }
    return NFTLV::TLVWithTagValue(kTagApplicationIdentifier, std::move(*bytes));
}

std::optional<NFTLV> NFECommercePaymentRequestEncoder::_tlvForDate(const std::optional<double>& absoluteTime) {
    // A date the calendar cannot place is no date either.
    if (!absoluteTime || !std::isfinite(*absoluteTime) || std::fabs(*absoluteTime) > 1e15) {
        ENCODER_LOG("Invalid parameter");
        return std::nullopt;
    }
    const auto local = kestros::time::localTime(int64_t(std::floor(*absoluteTime + kUnixOfAbsoluteZero)));
    const unsigned year = unsigned(((local.year % 100) + 100) % 100);
    return NFTLV::TLVWithTagValue(kTagDate, Bytes{bcd(year), bcd(unsigned(local.month)), bcd(unsigned(local.day))});
}

std::optional<NFTLV> NFECommercePaymentRequestEncoder::_tlvForCountryCode(const std::optional<std::string>& code) {
    const auto units = code ? utf16(*code) : std::nullopt;
    if (!units || units->size() != 2) {
        ENCODER_LOG("Country code length too small");
        return std::nullopt;
    }
    auto number = countryNumber(*code);
    if (!number) {
        ENCODER_LOG("Invalid country code, {}", *code);
        return std::nullopt;
    }
    return NFTLV::TLVWithTagValue(kTagCountryCode, dataWithInteger(*number, 2));
}

std::optional<NFTLV> NFECommercePaymentRequestEncoder::_tlvForCurrency(const std::optional<std::string>& code,
                                                                       int32_t* decimalDigits) {
    const auto units = code ? utf16(*code) : std::nullopt;
    if (!units || units->size() != 3) {
        ENCODER_LOG("Invalid parameter length");
        return std::nullopt;
    }
    UChar iso[4] = {UChar((*units)[0]), UChar((*units)[1]), UChar((*units)[2]), 0};
    const int32_t numeric = ucurr_getNumericCode(iso);
    if (numeric <= 0) {
        ENCODER_LOG("Unable to determine ISO currency code for {}", *code);
        return std::nullopt;
    }
    UErrorCode status = U_ZERO_ERROR;
    const int32_t digits = ucurr_getDefaultFractionDigits(iso, &status);
    // Currencies without minor units are refused as well.
    if (digits <= 0) {
        ENCODER_LOG("Invalid fractional digits: 0x{:x}", unsigned(status));
        return std::nullopt;
    }
    if (decimalDigits) *decimalDigits = digits;
    const unsigned n = unsigned(numeric) % 1000;
    const uint64_t value = (uint64_t(bcd(n / 100)) << 8) | bcd(n % 100);
    return NFTLV::TLVWithTagValue(kTagCurrencyCode, dataWithInteger(value, 2));
}

std::optional<NFTLV> NFECommercePaymentRequestEncoder::_tlvForAmount(const std::optional<DecimalNumber>& amount,
                                                                     int32_t decimalDigits) {
    if (!amount) {
        ENCODER_LOG("Invalid parameter");
        return std::nullopt;
    }
    if (amount->isNaN()) {
        ENCODER_LOG("Value is NaN");
        return std::nullopt;
    }
    if (amount->isNegative()) {
        ENCODER_LOG("Value is negative");
        return std::nullopt;
    }
    Bytes buffer(kAmountLength, 0);
    // Exact throughout: the digits are counted before the value is formed, so an amount too large
    // for the twelve BCD digits is refused instead of wrapping into a smaller one.
    std::optional<uint64_t> minorUnits;
    if (amount->isZero())
        minorUnits = 0;
    else if (amount->isOne())
        minorUnits = amount->scaledInteger(decimalDigits, kAmountDigits);
    else
        minorUnits = amount->rounded(decimalDigits).scaledInteger(decimalDigits, kAmountDigits);
    if (!minorUnits) {
        ENCODER_LOG("Size of mantissa > provided buffer size.");
        return std::nullopt;
    }
    uint64_t value = *minorUnits;
    for (size_t i = kAmountLength; i-- > 0;) {
        const bool last = value < 100;
        buffer[i] = bcd(unsigned(value % 100));
        value /= 100;
        if (last) break;
    }
    return NFTLV::TLVWithTagValue(kTagAmount, std::move(buffer));
}

NFTLV NFECommercePaymentRequestEncoder::_tlvForNonce(uint32_t nonce) {
    return NFTLV::TLVWithTagValue(kTagUnpredictableNumber, dataWithInteger(nonce, 4));
}

std::optional<NFTLV> NFECommercePaymentRequestEncoder::_tlvForMerchantCapabilities(uint8_t capabilities) {
    if ((capabilities & 0x03) == 0 || (capabilities & 0xFC) != 0) {
        ENCODER_LOG("Invalid merchant capabilities 0x{:x}", unsigned(capabilities));
        return std::nullopt;
    }
    return NFTLV::TLVWithTagValue(kTagMerchantCapabilities, dataWithInteger(capabilities | 0x80u, 1));
}

std::optional<Bytes> NFECommercePaymentRequestEncoder::encodeRequest(const NFECommercePaymentRequest& request,
                                                                     const std::optional<Bytes>& pin) {
    if (!request.merchantData()) {
        ENCODER_LOG("Invalid parameter");
        return std::nullopt;
    }
    std::vector<NFTLV> children;
    auto country = _tlvForCountryCode(request.countryCode());
    if (!country) return std::nullopt;
    children.push_back(std::move(*country));
    auto date = _tlvForDate(request.transactionDate());
    if (!date) return std::nullopt;
    children.push_back(std::move(*date));
    int32_t digits = 0;
    auto currency = _tlvForCurrency(request.currencyCode(), &digits);
    if (!currency) return std::nullopt;
    children.push_back(std::move(*currency));
    auto amount = _tlvForAmount(request.transactionAmount(), digits);
    if (!amount) return std::nullopt;
    children.push_back(std::move(*amount));
    children.push_back(_tlvForNonce(request.unpredictableNumber()));
    auto capabilities = _tlvForMerchantCapabilities(request.merchantCapabilities());
    if (!capabilities) return std::nullopt;
    children.push_back(std::move(*capabilities));
    if (pin) children.push_back(NFTLV::TLVWithTagValue(kTagPIN, *pin));

    auto aid = _tlvForApplicationIdentifier(request.appletIdentifier());
    if (!aid) return std::nullopt;
    Bytes out = aid->asData();
    const Bytes merchant = NFTLV::TLVWithTagValue(kTagMerchantIdentifier, *request.merchantData()).asData();
    out.insert(out.end(), merchant.begin(), merchant.end());
    const Bytes body = NFTLV::TLVWithTagChildren(kTagTemplate, std::move(children)).asData();
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

}  // namespace tapnard
