#pragma once
// SMS helpers driven by the carrier bundle, and the UCS-2 and word-break segmenters.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

class CarrierSettingsBase;

namespace sms {

bool smsSupportsEms(const CarrierSettingsBase& carrier);
// "SupportsEMSOnC2K" of "SMSSettings" while the radio is on a CDMA2000 technology; true otherwise.
bool smsSupportsEmsOnRat(const CarrierSettingsBase& carrier, int32_t rat);
// The same for the technology the radio module's registration model reports now.
bool smsSupportsEmsOnCurrentRat(const CarrierSettingsBase& carrier);
// A string value, or one string of an array picked at random; none for a missing key, another
// type, an element that is no string, or an empty array (no gateway).
std::optional<std::string> getPnrGatewayAddress(const CarrierSettingsBase& carrier, std::mt19937* random = nullptr);
bool isPnrGatewayAddress(const CarrierSettingsBase& carrier, const std::string& destination);
// 0 when not configured or below 1.
int32_t getSmsSizeInBytesSentAsMms(const CarrierSettingsBase& carrier);
// -1 when not configured.
int32_t getSmsEncodingSetting(const CarrierSettingsBase& carrier);
bool isReplyAddressEnabled(const CarrierSettingsBase& carrier);
// No carrier emoji table exists on this device: the conversion keeps the text and says so.
void convertEmojiCodePoints(const CarrierSettingsBase& carrier, std::string& text, bool toPublic);

// Segment lengths in UTF-8 octets.
std::vector<size_t> splitUcs2Segments(const std::string& text, int total, int costPerCharacter, int firstReduction);
std::vector<size_t> splitAtBreakCharacter(const std::string& text, int total, int cost, int firstReduction,
                                          uint32_t breakCharacter, int divisor);

}  // namespace sms
