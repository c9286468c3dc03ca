#pragma once

// Texts that the map server sends with embedded tokens: each token stands for a number, a
// distance, a clock time, a duration, a departure frequency or a price that the device formats in
// the wearer's locale. These are the geo framework's values as the app receives them.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace peltomaps {

struct ServerFormatPrice {
    std::string currencyCode;
    double value = 0;
};

// The kinds of token.
enum ServerFormatTokenType : int32_t {
    kServerFormatTokenInteger = 0,
    kServerFormatTokenDistance = 1,
    kServerFormatTokenTime = 2,
    kServerFormatTokenAbbreviatedDuration = 3,
    kServerFormatTokenDuration = 4,
    kServerFormatTokenFrequency = 5,
    kServerFormatTokenFrequencyRange = 6,
    kServerFormatTokenDepartureTime = 7,
    kServerFormatTokenPrice = 8,
};

// One token; a value type, so a token with overridden values is a changed copy.
struct ServerFormatToken {
    int32_t type = kServerFormatTokenInteger;
    // The exact text of the token within the format string.
    std::string token;
    uint32_t value1 = 0;
    uint32_t value2 = 0;
    std::optional<ServerFormatPrice> priceValue;
};

struct ServerFormattedString {
    std::string formatString;
    std::vector<ServerFormatToken> formatTokens;
};

// The geo framework's departure-frequency texts, "every 5 min" and "every 5–10 min".
std::string descriptionForFrequencyMinuteValue(int64_t minutes);
std::string descriptionForFrequencyRangeWithMinFrequency(int64_t minMinutes, int64_t maxMinutes);

}  // namespace peltomaps
