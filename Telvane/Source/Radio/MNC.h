#pragma once
// Mobile network code; its text keeps the number of digits (05 and 005 are different networks).
#include <string>

#include "Telvane/Source/Radio/OperatorCode.h"

struct MNC : OperatorCode {
    MNC() = default;
    explicit MNC(std::string text) : OperatorCode(std::move(text)) {}
    bool operator==(const MNC& other) const { return sameAs(other); }
};
