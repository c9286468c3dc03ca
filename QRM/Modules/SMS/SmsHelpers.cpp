#include "QRM/Modules/SMS/SmsHelpers.h"

#include <ctime>

#include "QRM/Modules/Registration/QRMRadioModule.h"
#include "QRM/Modules/Registration/RegistrationInterface.h"
#include "QRM/Modules/SMS/Mms/MessagingLog.h"
#include "QRM/Source/Common/QRMRadioModuleInstance.h"
#include "Telvane/Source/Radio/RadioEnumerations.h"
#include "Telvane/Source/CarrierBundles/CarrierSettings.h"
#include "kestros/fku/TextConverter.h"
#include "kestros/time/Clock.h"

using kestros::plist::Value;

namespace sms {
namespace {

std::optional<Value> smsSettings(const CarrierSettingsBase& carrier) {
    auto v = carrier.copyValue(kCarrierBundleDomain, "SMSSettings", std::nullopt, false);
    if (!v || !v->isDictionary()) return std::nullopt;
    return v;
}

std::optional<Value> withDefaults(const CarrierSettingsBase& carrier, const std::string& key) {
    if (auto v = carrier.copyValue(kCarrierBundleDomain, key, std::nullopt, false)) return v;
    return carrier.copyValue(kDefaultCarrierBundleDomain, key, std::nullopt, false);
}

// The converter's codes of a UTF-8 text with the UTF-8 length of each character.
struct Character {
    int64_t code;
    size_t bytes;
};

std::vector<Character> characters(const std::string& text) {
    std::vector<Character> out;
    size_t i = 0;
    while (i < text.size()) {
        const unsigned char b = static_cast<unsigned char>(text[i]);
        size_t n = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 1;
        if (i + n > text.size()) n = text.size() - i;
        fku::TextConverter c;
        c.setSource(text.data() + i, n);
        c.pushConversion(fku::TextConverter::kUtf8ToCodes);
        out.push_back({c.nextCode(), n});
        i += n;
    }
    return out;
}

bool isPair(int64_t code) { return code > 0xFFFF; }

bool isUtf8(const std::string& text) {
    size_t i = 0;
    while (i < text.size()) {
        const unsigned char b = static_cast<unsigned char>(text[i]);
        const size_t n = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 && b >= 0xC2 ? 2 : (b & 0xF0) == 0xE0 ? 3
                         : (b & 0xF8) == 0xF0 && b <= 0xF4                ? 4
                                                                         : 0;
        if (n == 0 || i + n > text.size()) return false;
        for (size_t k = 1; k < n; ++k) {
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
        }
        i += n;
    }
    return true;
}

}  // namespace

bool smsSupportsEms(const CarrierSettingsBase& carrier) {
    auto settings = smsSettings(carrier);
    if (!settings) return true;
    auto v = settings->getBool("SupportsEMS");
    return v.value_or(true);
}

bool smsSupportsEmsOnRat(const CarrierSettingsBase& carrier, int32_t rat) {
    auto settings = smsSettings(carrier);
    if (!settings) return true;
    if (rat != kRatCDMA1x && rat != kRatCDMAEVDO && rat != kRatCDMAHybrid && rat != kRat1xLTE) return true;
    return settings->getBool("SupportsEMSOnC2K").value_or(true);
}

bool smsSupportsEmsOnCurrentRat(const CarrierSettingsBase& carrier) {
    QRMRadioModule* radio = getRadioModule();
    std::shared_ptr<RegistrationInterface> registration = radio ? radio->getRegistrationModel() : nullptr;
    return smsSupportsEmsOnRat(carrier, registration ? registration->getRadioAccessTechnology() : kRatUnknown);
}

std::optional<std::string> getPnrGatewayAddress(const CarrierSettingsBase& carrier, std::mt19937* random) {
    static constexpr const char* kKey = "PhoneNumberRegistrationGatewayAddress";
    auto v = withDefaults(carrier, kKey);
    if (!v) {
        messaging::log(0, "Carrier bundle does not have {}, returning NULL", kKey);
        return std::nullopt;
    }
    std::optional<std::string> address;
    if (v->isString()) {
        address = v->stringValue();
    } else if (v->isArray() && v->size() > 0) {
        std::mt19937 seeded(static_cast<uint32_t>(kestros::time::clock().wallNanoseconds() / 1000000000));
        std::mt19937& r = random ? *random : seeded;
        address = v->getString(r() % v->size());
    }
    if (!address) {
        messaging::log(0, "Carrier bundle has an unsupported type for value for {}", kKey);
        return std::nullopt;
    }
    // The carrier's gateway, not a subscriber's number.
    messaging::log(0, "Carrier bundle value for recipient address: {}", *address);
    return address;
}

bool isPnrGatewayAddress(const CarrierSettingsBase& carrier, const std::string& destination) {
    auto v = withDefaults(carrier, "PhoneNumberRegistrationGatewayAddress");
    if (!v) return false;
    if (v->isString()) {
        messaging::log(1, "PNR value is a string, doing single comparison");
        return v->stringValue() == destination;
    }
    if (v->isArray()) {
        messaging::log(1, "PNR value is an array, checking within array");
        if (!isUtf8(destination)) {
            messaging::log(1, "Unable to convert destination to string");
            return false;
        }
        for (const Value& e : v->elements()) {
            if (e.isString() && e.stringValue() == destination) return true;
        }
        return false;
    }
    messaging::log(1, "PNR value is an unsupported type, ignoring");
    return false;
}

int32_t getSmsSizeInBytesSentAsMms(const CarrierSettingsBase& carrier) {
    auto v = withDefaults(carrier, "SMSSizeInBytesSentAsMMSInstead");
    if (!v || !v->isNumber()) return 0;
    const int64_t n = static_cast<int64_t>(v->asDouble());
    return n < 1 || n > INT32_MAX ? 0 : static_cast<int32_t>(n);
}

int32_t getSmsEncodingSetting(const CarrierSettingsBase& carrier) {
    auto v = withDefaults(carrier, "SMSEncoding");
    if (!v || !v->isNumber()) return -1;
    return static_cast<int32_t>(v->asDouble());
}

bool isReplyAddressEnabled(const CarrierSettingsBase& carrier) {
    auto v = withDefaults(carrier, "EnableSMSReplyAddress");
    return v && v->isBool() && v->boolValue();
}

void convertEmojiCodePoints(const CarrierSettingsBase& carrier, std::string&, bool toPublic) {
    auto v = withDefaults(carrier, "ConvertPublicEmojiCodePointsToPrivate");
    if (v && v->isBool() && v->boolValue()) {
        messaging::log(2, "Carrier bundle contains \"ConvertPublicEmojiCodePointsToPrivate\"; attempting to perform {} "
                          "code point conversion",
                       toPublic ? "private -> public" : "public -> private");
        messaging::log(2, "Unable to perform private code point conversion");
        return;
    }
    messaging::log(2, "Carrier bundle not set up to do code point conversion, keeping the codepoint as {}",
                   toPublic ? "private" : "public");
}

std::vector<size_t> splitUcs2Segments(const std::string& text, int total, int costPerCharacter, int firstReduction) {
    std::vector<size_t> segments;
    int capacity = total - firstReduction;
    int sum = 0;
    size_t bytes = 0;
    for (const Character& c : characters(text)) {
        const int cost = isPair(c.code) ? 4 : costPerCharacter;
        if (sum + cost > capacity && bytes > 0) {
            segments.push_back(bytes);
            bytes = 0;
            sum = 0;
            capacity = total;
        }
        sum += cost;
        bytes += c.bytes;
    }
    if (bytes > 0) segments.push_back(bytes);
    return segments;
}

std::vector<size_t> splitAtBreakCharacter(const std::string& text, int total, int cost, int firstReduction,
                                          uint32_t breakCharacter, int divisor) {
    std::vector<size_t> segments;
    const std::vector<Character> chars = characters(text);
    int budget = total - firstReduction;
    int sum = 0;
    size_t bytes = 0;
    size_t first = 1;
    std::optional<std::pair<size_t, int>> lastBreak;  // bytes and units up to just after a break
    size_t afterBreakChars = 0;
    for (size_t i = 0; i < chars.size(); ++i) {
        const Character& c = chars[i];
        const int charCost = isPair(c.code) ? 4 : cost;
        if (sum + charCost > budget && bytes > 0) {
            messaging::log(1, "Looking for a space to cleanly break at for characters in range [{} {}]", first, i);
            const bool atBreak = static_cast<uint32_t>(c.code) == breakCharacter;
            if (lastBreak && !atBreak && budget - (sum - lastBreak->second) >= budget / divisor) {
                segments.push_back(lastBreak->first);
                const size_t rest = bytes - lastBreak->first;
                const int restUnits = sum - lastBreak->second;
                messaging::log(1, "PDU pushed contains character in range [{} {}]", first, i - afterBreakChars);
                first = i - afterBreakChars + 1;
                bytes = rest;
                sum = restUnits;
            } else {
                segments.push_back(bytes);
                messaging::log(1, "PDU pushed contains character in range [{} {}]", first, i);
                first = i + 1;
                bytes = 0;
                sum = 0;
            }
            budget = total;
            lastBreak.reset();
        }
        sum += charCost;
        bytes += c.bytes;
        ++afterBreakChars;
        if (static_cast<uint32_t>(c.code) == breakCharacter) {
            lastBreak = std::make_pair(bytes, sum);
            afterBreakChars = 0;
        }
    }
    if (bytes > 0) {
        segments.push_back(bytes);
        messaging::log(1, "PDU pushed contains character in range [{} {}]", first, chars.size());
    }
    return segments;
}

}  // namespace sms
