#pragma once
// How a dialled text becomes a phone number: normalised, the CLIR prefix taken off, the DTMF part
// (from the first "," or ";") split off, and the number classified.
#include <string>

#include "QRM/Source/Common/QRMPhoneNumber.h"

inline constexpr size_t kMaxNumberPartLength = 40;

// emergencyOnly: only emergency numbers may be dialled (MMI and USSD strings become Error).
QRMPhoneNumber classifyDialledNumber(const std::string& text, bool emergencyOnly);
