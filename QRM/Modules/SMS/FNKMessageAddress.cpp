#include "QRM/Modules/SMS/FNKMessageAddress.h"

#include <unicode/uchar.h>

#include "Telvane/Source/CarrierBundles/CarrierBundleFiles.h"
#include "kestros/base/Strings.h"
#include "kestros/prefs/Preferences.h"

FNKMessageAddress::~FNKMessageAddress() = default;

namespace {
// UTF-8 to code points; a malformed byte stands for itself (and is then refused as a character).
std::u32string codePoints(const std::string& text) {
    std::u32string out;
    for (size_t i = 0; i < text.size();) {
        const unsigned char b = static_cast<unsigned char>(text[i]);
        const size_t n = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
        if (n == 0 || i + n > text.size()) {
            out.push_back(0xFFFD);
            ++i;
            continue;
        }
        char32_t cp = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
        for (size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        out.push_back(cp);
        i += n;
    }
    return out;
}

}  // namespace

std::shared_ptr<FNKPhoneNumber> FNKPhoneNumber::phoneNumberWithDigits(const std::string& digits,
                                                                      const std::optional<std::string>& countryCode) {
    return std::make_shared<FNKPhoneNumber>(digits, countryCode);
}

FNKPhoneNumber::FNKPhoneNumber(const std::string& digits, const std::optional<std::string>& countryCode)
    : countryCode_(countryCode) {
    const std::u32string chars = codePoints(digits);
    for (char32_t c : chars) {
        if (isValidPhoneNumberChar(c)) kestros::strings::appendUtf8(digits_, c);
    }
    // The length as given counts 16-bit units: a character beyond the basic plane counts twice.
    size_t units = 0;
    for (char32_t c : chars) units += c > 0xFFFF ? 2 : 1;
    const int n = numberOfDigitsForShortCodeNumber();
    isShortCode_ = n >= 1 && units <= static_cast<size_t>(n);
}

std::shared_ptr<FNKPhoneNumber> FNKPhoneNumber::copy() const {
    auto c = std::make_shared<FNKPhoneNumber>(digits_, countryCode_);
    c->setIsShortCode(isShortCode_);
    return c;
}

int FNKPhoneNumber::numberOfDigitsForShortCodeNumber() {
    // The value lies in mobile's preferences, which any mobile process can write: its file is
    // read only when it passes the carrier-file test, else the standard length holds.
    auto file = kestros::prefs::domainPath("com.quillon.carrier", "mobile", kestros::prefs::kAnyHost);
    if (!file.ok()) return 6;
    const auto values = copyTrustedCarrierDictionary(file->string());
    const kestros::plist::Value* v = values ? values->get("MMS") : nullptr;
    if (v && v->isDictionary()) {
        if (auto n = v->getInt("ShortCodeNumberLength")) return static_cast<int>(*n);
    }
    return 6;
}

bool FNKPhoneNumber::isValidPhoneNumberChar(char32_t c) {
    if (c <= 127) {
        if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
        return c == '#' || c == '*' || c == '+';
    }
    return c <= 0xFFFF && (u_isalpha(static_cast<UChar32>(c)) || u_isdigit(static_cast<UChar32>(c)));
}

bool FNKPhoneNumber::isValidPhoneNumber(const std::string& text) {
    for (char32_t c : codePoints(text)) {
        if (!isValidPhoneNumberChar(c)) return false;
    }
    return true;
}

std::string FNKPhoneNumber::formatForCallingCountry(const std::optional<std::string>& countryCode) const {
    if (countryCode && countryCode_ && *countryCode == *countryCode_) return canonicalFormat();
    return digits_;
}

std::shared_ptr<FNKAsciiAddress> FNKAsciiAddress::asciiAddressWithString(const std::string& address) {
    return std::make_shared<FNKAsciiAddress>(address);
}
