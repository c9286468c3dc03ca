#pragma once
// UMTS serving cell. A plain value that the registration stacks fill; printed for logs.
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

#include "Telvane/Source/Radio/MCC.h"
#include "Telvane/Source/Radio/MNC.h"

struct UmtsCell {
    uint16_t index = 0;
    MCC mcc;
    MNC mnc;
    uint8_t bandInfo = 0;
    uint16_t areaCode = 0;
    uint32_t cellId = 0;
    uint16_t uarfcn = 0;
    uint16_t scn = 0;
    int32_t latitude = 0;
    int32_t longitude = 0;

    bool operator==(const UmtsCell&) const = default;
};

std::ostream& operator<<(std::ostream& out, const UmtsCell& cell);
// "< Not Present >" when empty.
std::ostream& operator<<(std::ostream& out, const std::optional<UmtsCell>& cell);
std::string toString(const UmtsCell& cell);
std::string toString(const std::optional<UmtsCell>& cell);
