#pragma once
// Dialled-number services of the phone services: the special-number session flags (a
// process-wide word under its own mutex), service-code handling and number classification.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "kestros/plist/Value.h"

#include "QRM/Source/Common/QRMPhoneNumber.h"

// Flag 2: a state-dump capture waits for its description. Flag 8: a manufacturer MMI session
// waits for the user's reply.
inline constexpr uint32_t kSpecialNumberFlagCaptureDescription = 0x2;
inline constexpr uint32_t kSpecialNumberFlagManufacturerMmi = 0x8;

uint32_t getSpecialNumberSessionFlags();
void setSpecialNumberSessionFlags(uint32_t bits);  // ORs the bits in
void clearSpecialNumberSessionFlags(uint32_t bits);

// True when the number was a service code that was handled here and must not be dialled.
bool processSpecialDialedNumber(const char* number);
// True when the carrier bundle forbids dialling the number.
bool isNumberDisallowedByBundle(const char* number);
// True when the number was the regulatory-information code (and the page was opened).
bool showRegulatoryInfo(const std::string& number);
// Classifies the number into the record's type and whitelisted flag.
void getPhoneNumberType(QRMPhoneNumber& record, bool& whitelisted, const std::string& number,
                        bool includeWhitelisted);

// What the service codes ask of the radio stack and the platform; each has a working default
// (on this device without a baseband most only log). Tests and the device simulator replace them.
struct SpecialNumbersHooks {
    std::function<void(const std::string& reason)> requestDumpState;
    std::function<void()> flushStats;
    std::function<void(const std::string& trace, bool on)> setTraceEnabled;
    std::function<void(const std::string& trace, const std::string& property, const std::string& value)> setTraceProperty;
    std::function<std::string(const std::string& trace, const std::string& property)> getTraceProperty;
    // The kernel baseband service: open "QuillonBaseband", call a scalar method, close; false when
    // it cannot be opened.
    std::function<bool(const std::string& service, uint32_t method, uint64_t input)> callKernelService;
    std::function<bool(const std::string& text, int procedure, size_t offset, uint32_t flags)> handleManufacturerMMI;
    std::function<bool()> usingOMADM;
    // A user-initiated device-management session, without forced hands-free activation.
    std::function<void()> startUserDMSession;
    // The subscriber-settings reset of the OMA-DM clear code, after its notice: the attach APN
    // settings, the OMA-DM APN store, the CSIM application (bounded wait) and the radio.
    std::function<void(const std::string& header, const std::string& button)> showResetNotice;
    std::function<void()> clearAttachAPNSettings;
    std::function<void()> clearOMADMAPNs;
    std::function<void()> resetCSIM;
    std::function<void(const std::string& reason)> resetRadio;
    std::function<void(const std::string& url)> openURL;
    std::function<std::optional<kestros::plist::Value>(const std::string& key)> carrierValue;
    // A USSD-style client event; the dictionary is null for begin, end and terminated.
    std::function<void(int32_t event, const kestros::plist::Value& dictionary)> sendEvent;
};
SpecialNumbersHooks& specialNumbersHooks();
// The hooks of the running daemon, for tests that put some of them back.
SpecialNumbersHooks makeDefaultSpecialNumbersHooksForTests();

// The completion of clearing the attach APN settings.
void onAttachAPNSettingsCleared();

// The four metrics operation codes ("#*", six digits, "#"; they differ in the third character).
inline constexpr const char* kMetricsUnlockCode = "#*914806157#";
inline constexpr const char* kMetricsClearConfigurationCode = "#*180001#";
inline constexpr const char* kMetricsHotshipProfileCode = "#*280002#";
inline constexpr const char* kMetricsLogConfigurationCode = "#*380003#";
inline constexpr const char* kMetricsForceUploadCode = "#*480004#";
