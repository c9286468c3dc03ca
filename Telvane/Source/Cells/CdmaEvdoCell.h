#pragma once
// CDMA EV-DO serving sector. A plain value that the registration stacks fill; printed for logs.
#include <array>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

#include "Telvane/Source/Radio/MCC.h"

struct CdmaEvdoCell {
    uint16_t index = 0;
    MCC mcc;
    uint8_t bandClass = 0;
    uint16_t channelNumber = 0;
    std::array<uint8_t, 16> sectorId{};
    int32_t sectorLatitude = 0;
    int32_t sectorLongitude = 0;
    uint16_t pnOffset = 0;

    bool operator==(const CdmaEvdoCell&) const = default;
};

std::ostream& operator<<(std::ostream& out, const CdmaEvdoCell& cell);
// "< Not Present >" when empty.
std::ostream& operator<<(std::ostream& out, const std::optional<CdmaEvdoCell>& cell);
std::string toString(const CdmaEvdoCell& cell);
std::string toString(const std::optional<CdmaEvdoCell>& cell);
