#pragma once
// The network a registration stack is on, as the "registeredNetworkInfo" event carries it. A
// plain value: copies are deep (the cells own their operator-code texts).
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

#include "Telvane/Source/Cells/Cdma1xCell.h"
#include "Telvane/Source/Cells/CdmaEvdoCell.h"
#include "Telvane/Source/Cells/GsmCell.h"
#include "Telvane/Source/Cells/LteCell.h"
#include "Telvane/Source/Cells/TDSCDMACell.h"
#include "Telvane/Source/Cells/UmtsCell.h"
#include "Telvane/Source/Radio/RadioEnumerations.h"

struct RegisteredNetworkInfo {
    RadioAccessTechnology rat = kRatUnknown;
    DataMode dataMode = kDataModeUnknown;
    RegistrationStatus regStatus = kRegistrationStatusUnknown;
    std::optional<GsmCell> gsm;
    std::optional<UmtsCell> umts;
    std::optional<TDSCDMACell> tdscdma;
    std::optional<LteCell> lte;
    std::optional<Cdma1xCell> cdma1x;
    std::optional<CdmaEvdoCell> evdo;
    std::optional<uint8_t> hdrSubnetMaskLength;
    std::optional<bool> isHomeSystem;

    bool operator==(const RegisteredNetworkInfo&) const = default;
};

// One line: "[rat, dataMode, regStatus, GSM: ..., ..., Is home system: --]".
std::ostream& operator<<(std::ostream& out, const RegisteredNetworkInfo& info);
std::string toString(const RegisteredNetworkInfo& info);
