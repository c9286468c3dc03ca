#pragma once
// Classification of a dialled string before a call is set up: errors, OTASP and OMA-DM clear
// codes, post-dial digits, MMI and USSD strings, the CLIR prefixes, emergency numbers and the
// emergency-only rules of the carrier bundle. A fresh object per classification; no state.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "QRM/Source/Common/QRMPhoneNumber.h"
#include "kestros/fku/StaticLogger.h"
#include "kestros/plist/Value.h"

inline constexpr size_t kMaxDialledNumberLength = 40;
inline constexpr const char* kOmadmClearCode = "##80614#";

// "PhoneNumberType::Error" ...; "Unknown" for other values.
const char* phoneNumberTypeName(int32_t type);

// Moves everything from the first "," or ";" into tail; leaves both alone without one.
void splitAtPostDialSeparator(std::string& number, std::string& tail);

class CallPhoneNumberUtil : public std::enable_shared_from_this<CallPhoneNumberUtil> {
public:
    CallPhoneNumberUtil();
    void getPhoneNumberType(QRMPhoneNumber& phoneNumber, bool emergencyOnly);

private:
    fku::StaticLogger logger_;
};

// Where the classification reads the carrier bundle ("com.quillon.carrier"); tests and the device
// simulator replace it, an empty function restores the carrier settings.
void setCallPhoneNumberCarrierReader(std::function<std::optional<kestros::plist::Value>(const std::string& key)> reader);

// A number made from the dialled text and classified.
QRMPhoneNumber getPhoneNumberType(const std::string& number, bool emergencyOnly);
