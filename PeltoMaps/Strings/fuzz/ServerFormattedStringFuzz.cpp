// Server-formatted strings come from the map server: any format text and any tokens expand to a
// text (or nothing for an empty format) without fault, and a format without tokens stays as sent.
//
// Input: the format string, then for each token a NUL and a record:
//   type (1 byte, signed), value1 and value2 (4 bytes each, little-endian), a price flag (1 byte:
//   odd when there is a price), when priced a currency code (3 bytes) and an amount (8 bytes,
//   IEEE double), then the token's text.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "FuzzSupport.h"
#include "PeltoMaps/Strings/MapsStringExtras.h"
#include "kestros/bundle/Bundle.h"
#include "kestros/plist/Value.h"
#include "kestros/prefs/Preferences.h"

namespace {

uint32_t le32(const char* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

peltomaps::ServerFormattedString decode(std::string_view input) {
    peltomaps::ServerFormattedString string;
    size_t end = input.find('\0');
    string.formatString = std::string(input.substr(0, end));
    while (end != std::string_view::npos && string.formatTokens.size() < 64) {
        const size_t start = end + 1;
        end = input.find('\0', start);
        std::string_view record = input.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (record.size() < 10) break;
        peltomaps::ServerFormatToken token;
        token.type = int8_t(record[0]);
        token.value1 = le32(record.data() + 1);
        token.value2 = le32(record.data() + 5);
        const bool priced = (uint8_t(record[9]) & 1) != 0;
        record.remove_prefix(10);
        if (priced) {
            if (record.size() < 11) break;
            peltomaps::ServerFormatPrice price;
            price.currencyCode = std::string(record.substr(0, 3));
            std::memcpy(&price.value, record.data() + 3, 8);
            token.priceValue = price;
            record.remove_prefix(11);
        }
        token.token = std::string(record);
        string.formatTokens.push_back(std::move(token));
    }
    return string;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kestros::fuzz::kMaxInput) return 0;
    static const bool ready = [] {
        (void)kestros::fuzz::temporaryRoot();
        ::setenv("KESTROS_BUNDLE_PATH", PELTOMAPS_RESOURCES_DIR, 1);
        kestros::bundle::setPreferredLanguages({"en"});
        (void)kestros::prefs::setAppValue("QuillonLocale", kestros::plist::Value("en_US"), kestros::prefs::kAnyApplication);
        return true;
    }();
    (void)ready;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const peltomaps::ServerFormattedString string = decode(input);
    const auto overrides = kestros::plist::Value::dictionary(
        {{string.formatTokens.empty() ? std::string("{x}") : string.formatTokens.front().token,
          kestros::plist::Value::array({kestros::plist::Value(-1.5e300), kestros::plist::Value(7)})}});
    for (bool spoken : {false, true}) {
        const auto text = peltomaps::MapsExtra::_maps_stringForServerFormattedString(string, nullptr, spoken, &overrides);
        if (string.formatString.empty() != !text) kestros::fuzz::fail("nothing only for an empty format");
        if (text && string.formatTokens.empty() && *text != string.formatString)
            kestros::fuzz::fail("a format without tokens changed");
    }
    return 0;
}
