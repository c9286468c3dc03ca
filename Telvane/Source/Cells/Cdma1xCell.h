#pragma once
// CDMA 1x serving cell. A plain value that the registration stacks fill; printed for logs.
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

#include "Telvane/Source/Radio/MCC.h"
#include "Telvane/Source/Radio/MNC.h"

struct Cdma1xCell {
    uint16_t index = 0;
    MCC mcc;
    MNC mnc;
    uint8_t bandClass = 0;
    uint16_t channelNumber = 0;
    uint16_t sid = 0;
    uint16_t nid = 0;
    uint16_t baseId = 0;
    int32_t latitude = 0;
    int32_t longitude = 0;
    uint16_t zoneId = 0;
    uint16_t pnOffset = 0;
    int8_t lteOffset = 0;
    uint8_t daylightSavings = 0;

    bool operator==(const Cdma1xCell&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Cdma1xCell& cell);
// "< Not Present >" when empty.
std::ostream& operator<<(std::ostream& out, const std::optional<Cdma1xCell>& cell);
std::string toString(const Cdma1xCell& cell);
std::string toString(const std::optional<Cdma1xCell>& cell);
