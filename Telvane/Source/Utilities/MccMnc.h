#pragma once
#include <string_view>

// Whether the network code of this IMSI (whose country code is mcc) is written with three digits.
// Decided by the country and, for countries that mix both lengths, the IMSI's fourth to sixth
// characters.
bool isThreeDigitMncCountry(unsigned mcc, std::string_view imsi);
