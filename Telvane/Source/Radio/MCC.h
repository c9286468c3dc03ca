#pragma once
// Mobile country code. A distinct type from MNC so that the two cannot be swapped by mistake.
#include <string>

#include "Telvane/Source/Radio/OperatorCode.h"

struct MCC : OperatorCode {
    MCC() = default;
    explicit MCC(std::string text) : OperatorCode(std::move(text)) {}
    bool operator==(const MCC& other) const { return sameAs(other); }
};
