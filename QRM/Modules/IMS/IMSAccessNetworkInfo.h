#pragma once
// The access the device uses, as the IMS agent puts it in its SIP requests: an access type per
// data mode and the cell identity text (PLMN, area code and cell in lower-case hexadecimal).
#include <string>

#include "Telvane/Source/Radio/RegisteredNetworkInfo.h"

namespace ims::access {

inline constexpr const char* kWifiAccessType = "IEEE-802.11a";
inline constexpr const char* kDefaultWifiAccessInfo = "ffffffffffff";

// 1 "TDD", 0 "FDD", else the carrier's band name.
std::string getRFBandTypeName(int rfBandType, const std::string& carrierBandName = "FDD");
// Empty for data modes without an IMS access type.
std::string getAccessNetworkType(DataMode mode, int rfBandType, const std::string& carrierBandName = "FDD");
// lteAllowed: the product may name its LTE cell (a primary device, or cell information allowed).
std::string getAccessNetworkInfo(const RegisteredNetworkInfo& info, bool lteAllowed);
// MCC in 3 digits, MNC in 3 digits where the country uses three, else 2.
std::string writePlmnDigits(unsigned mcc, unsigned mnc);

}  // namespace ims::access
