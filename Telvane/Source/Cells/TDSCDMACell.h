#pragma once
// TD-SCDMA serving cell. A plain value that the registration stacks fill; printed for logs.
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

#include "Telvane/Source/Radio/MCC.h"
#include "Telvane/Source/Radio/MNC.h"

struct TDSCDMACell {
    uint16_t index = 0;
    MCC mcc;
    MNC mnc;
    uint8_t bandInfo = 0;
    uint16_t areaCode = 0;
    uint32_t cellId = 0;
    uint16_t uarfcn = 0;
    uint16_t cellParameter = 0;
    int32_t latitude = 0;
    int32_t longitude = 0;

    bool operator==(const TDSCDMACell&) const = default;
};

std::ostream& operator<<(std::ostream& out, const TDSCDMACell& cell);
// "< Not Present >" when empty.
std::ostream& operator<<(std::ostream& out, const std::optional<TDSCDMACell>& cell);
std::string toString(const TDSCDMACell& cell);
std::string toString(const std::optional<TDSCDMACell>& cell);
