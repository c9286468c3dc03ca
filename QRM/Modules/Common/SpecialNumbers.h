#pragma once
// Dialled-number services of the phone services: the special-number session flags (a
// process-wide word under its own mutex), service-code handling and number classification.
#include <cstdint>
#include <string>

#include "QRM/Source/Common/QRMPhoneNumber.h"

// Flag 2: a state-dump capture waits for its description. Flag 8: a manufacturer MMI session
// waits for the user's reply.
inline constexpr uint32_t kSpecialNumberFlagCaptureDescription = 0x2;
inline constexpr uint32_t kSpecialNumberFlagManufacturerMmi = 0x8;

uint32_t getSpecialNumberSessionFlags();
void setSpecialNumberSessionFlags(uint32_t bits);  // ORs the bits in
void clearSpecialNumberSessionFlags(uint32_t bits);

// True when the number was a service code that was handled here and must not be dialled. No
// service code is known on a device without a baseband.
bool processSpecialDialedNumber(const char* number);
// True when the carrier bundle forbids dialling the number.
bool isNumberDisallowedByBundle(const char* number);
// True when the number was the regulatory-information code (and the page was opened).
bool showRegulatoryInfo(const std::string& number);
// Classifies the number into the record's type and whitelisted flag.
void getPhoneNumberType(QRMPhoneNumber& record, bool& whitelisted, const std::string& number,
                        bool includeWhitelisted);
