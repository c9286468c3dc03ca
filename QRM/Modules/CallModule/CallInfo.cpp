/*
 * Turns a call record into the forms others read: names for logs, a packed flag word, wall-clock
 * times and the client service's structure, which gathers the rest. The record is only read here.
 * It stores monotonic seconds, and a wall-clock start is worked out when asked for, by taking the
 * elapsed time from the present time, so a changed system clock shifts the reported start. The
 * free functions handle UUIDs, recognise special dialled strings and compose the RF-exposure text
 * from product data and localized strings.
 */
#include "QRM/Modules/CallModule/CallInfo.h"

#include <sstream>

#include "QRM/Source/PlatformSpecific/QRMPlatform.h"
#include "Telvane/Source/Capabilities/ProductCapabilities.h"
#include "Telvane/Source/CarrierBundles/CarrierSettings.h"
#include "Telvane/Source/Localization/LocalizationHandler.h"
#include "kestros/base/UUID.h"
#include "kestros/time/Clock.h"

const char* toString(PhoneNumberType v) {
    static const char* names[] = {"PhoneNumberType::Error",   "PhoneNumberType::Normal",     "PhoneNumberType::Emergency",
                                  "PhoneNumberType::Emergency_Test", "PhoneNumberType::MMI", "PhoneNumberType::USSD",
                                  "PhoneNumberType::Settings", "PhoneNumberType::OTASP",     "PhoneNumberType::Voicemail",
                                  "PhoneNumberType::STK_QXDM", "PhoneNumberType::OMADM_Clear", "PhoneNumberType::WPS"};
    // The unsigned cast lets one comparison catch both ends: -1 becomes 4294967295 and yields
    // "Unknown". The names are looked up by position, so a new enumerator needs its name at the
    // same index and a higher limit here.
    auto i = static_cast<uint32_t>(v);
    return i < 12 ? names[i] : "Unknown";
}

const char* toString(PhoneCallSubType v) {
    // These values are single bits, not a running count, so a table would have gaps. A combination
    // such as 3 is "Unknown".
    switch (static_cast<int32_t>(v)) {
    case 1: return "PhoneCallSubType::Telephony";
    case 2: return "PhoneCallSubType::Wifi";
    case 4: return "PhoneCallSubType::VoLTE";
    case 8: return "PhoneCallSubType::SOSAPNCall";
    default: return "Unknown";
    }
}

const char* toString(CallStatus v) {
    static const char* names[] = {"kActive",       "kHeld",     "kWaitingToDial", "kDialing", "kRinging",
                                  "kDisconnected", "kAlerting", "kWaiting",       "kIdle"};
    auto i = static_cast<uint32_t>(v);
    // Out of range gives an empty string here, where the other name functions give "Unknown".
    return i < 9 ? names[i] : "";
}

const char* toString(CallDirection v) {
    switch (v) {
    case CallDirection::MobileOriginated: return "MobileOriginated";
    case CallDirection::MobileTerminated: return "MobileTerminated";
    default: return "Unknown";
    }
}

const char* toString(PresentationIndicator v) {
    switch (v) {
    case PresentationIndicator::Available: return "Available";
    case PresentationIndicator::Restricted: return "Restricted";
    case PresentationIndicator::Unavailable: return "Unavailable";
    // Reached both by the enumerator Unknown and by numbers outside the enumeration.
    default: return "Unknown";
    }
}

const char* toString(CallVisibility v) {
    switch (v) {
    case CallVisibility::Visible: return "CallVisibility::Visible";
    case CallVisibility::Invisible: return "CallVisibility::Invisible";
    case CallVisibility::NotSet: return "CallVisibility::NotSet";
    default: return "Unknown";
    }
}

const char* toString(SilentRedialOverCSReason v) {
    static const char* names[] = {"SilentRedialOverCSReason::Other",    "SilentRedialOverCSReason::Unknown",
                                  "SilentRedialOverCSReason::Timeout",  "SilentRedialOverCSReason::SipError",
                                  "SilentRedialOverCSReason::PDNDown",  "SilentRedialOverCSReason::UndetectedEmergency"};
    auto i = static_cast<uint32_t>(v);
    return i < 6 ? names[i] : "Unknown";
}

const char* toString(SilentRedialOverIMSReason v) {
    switch (v) {
    case SilentRedialOverIMSReason::UndetectedEmergency: return "SilentRedialOverIMSReason::UndetectedEmergency";
    case SilentRedialOverIMSReason::Redial: return "SilentRedialOverIMSReason::Redial";
    default: return "Unknown";
    }
}

const char* toString(CallCommandDriverType v) {
    switch (v) {
    case CallCommandDriverType::Zentrel: return "CallCommandDriverType::Zentrel";
    case CallCommandDriverType::IMS: return "CallCommandDriverType::IMS";
    default: return "Unknown";
    }
}

const char* toString(AudioToneRelayFlag v) {
    switch (v) {
    case AudioToneRelayFlag::NoRelay: return "AudioToneRelayFlag::NoRelay";
    case AudioToneRelayFlag::Relay: return "AudioToneRelayFlag::Relay";
    default: return "Unknown";
    }
}

const char* toString(RingbackToneAction v) {
    switch (v) {
    case RingbackToneAction::Stop: return "Stop";
    case RingbackToneAction::Play: return "Play";
    default: return "Unknown";
    }
}

const char* toString(VoicemailReason v) {
    static const char* names[] = {"VoicemailReason::UserTriggered", "VoicemailReason::DeferToSecondary",
                                  "VoicemailReason::DoNotDisturb", "VoicemailReason::BlockedCall"};
    auto i = static_cast<uint32_t>(v);
    return i < 4 ? names[i] : "Unknown";
}

const char* toString(USSDEncoding v) {
    switch (v) {
    case USSDEncoding::UTF8: return "USSDEncoding::UTF8";
    case USSDEncoding::UTF16: return "USSDEncoding::UTF16";
    default: return "Unknown";
    }
}

const char* callSubTypeClientConstant(PhoneCallSubType v) {
    switch (static_cast<int32_t>(v)) {
    case 1: return "kFNKCallSubTypeTelephony";
    case 2: return "kFNKCallSubTypeWifi";
    case 4: return "kFNKCallSubTypeLTE";
    // An SOS APN call, value 8, has no client constant, so it ends here with the unknown values.
    default: return "";
    }
}

// Packs the status into bits 0 to 7, the disconnect error into 8 to 15, the presentation into 16
// and 17, and single marks above. A ringing incoming Wi-Fi call with its number available and no
// error gives 4 + 0x40000 + 0x80000000 = 0x80040004.
uint32_t CallInfo::callFlags() const {
    uint32_t w = static_cast<uint32_t>(status) & 0xff;
    // Only the low eight bits of the error fit: 300 is 0x12C and is stored as 0x2C. No error and
    // error 0 look the same.
    if (ccDisconnectError) w |= (static_cast<uint32_t>(*ccDisconnectError) & 0xff) << 8;
    w |= (static_cast<uint32_t>(presentationIndicator) & 3) << 16;
    if (callSubType == PhoneCallSubType::Wifi) w |= 1u << 18;
    if (callSubType == PhoneCallSubType::VoLTE) w |= 1u << 19;
    if (phoneNumberType == kPhoneNumberOTASP) w |= 1u << 26;
    if (phoneNumberType == kPhoneNumberVoicemail) w |= 1u << 29;
    if (multiParty) w |= 1u << 30;
    if (direction == CallDirection::MobileTerminated) w |= 1u << 31;
    return w;
}

namespace {
uint32_t nowWall() {
    // Integer division drops the fraction, so this is the last full second.
    return static_cast<uint32_t>(kestros::time::clock().wallNanoseconds() / 1000000000);
}
uint32_t nowMono() { return static_cast<uint32_t>(getMonotonicSeconds()); }
}  // namespace

// A call that has not started (still ringing, dialling or waiting) has no start stamp yet; its
// start is now and it has lasted nothing, rather than since the monotonic clock's zero.
int32_t CallInfo::startTime() const {
    uint32_t now = nowWall();
    if (status == CallStatus::kIdle || startMonotonic == 0) return static_cast<int32_t>(now);
    if (status == CallStatus::kDisconnected) return static_cast<int32_t>(now - (endMonotonic - startMonotonic));
    // If the wall clock reads 1700000000, the call began at monotonic 500 and it is now 560, then
    // 60 seconds are taken off and the start is 1699999940.
    return static_cast<int32_t>(now - (nowMono() - startMonotonic));
}

int32_t CallInfo::duration() const {
    if (status == CallStatus::kIdle || startMonotonic == 0) return 0;
    // Both stamps are fixed once the call has ended, so the result no longer grows: 500 to 530
    // stays 30.
    if (status == CallStatus::kDisconnected) return static_cast<int32_t>(endMonotonic - startMonotonic);
    // Unsigned subtraction stays right across a wrap of the 32-bit counter: from 4294967290 to 10
    // is 16 seconds.
    return static_cast<int32_t>(nowMono() - startMonotonic);
}

int32_t CallInfo::sessionStartTime() const {
    // An end stamp of 0 means that the call has not ended, so the session is measured up to now.
    uint32_t e = endMonotonic != 0 ? endMonotonic : nowMono();
    return static_cast<int32_t>(nowWall() - (e - sessionStartMonotonic));
}

std::string CallInfo::dump() const {
    // The UUID decides whether there is a call at all, so a record without one prints none of its
    // other fields. The duration printed below is storedDuration, which can differ from what
    // duration() works out.
    if (!uuid) return "<no call>";
    std::ostringstream o;
    o << "UUID: " << uuidToString(uuid) << "\n"
      << "Call ID: " << callId << "\n"
      << "Phone Number: " << phoneNumber << "\n"
      << "Phone Number Type: " << toString(phoneNumberType) << "\n"
      << "Call Sub Type: " << toString(callSubType) << "\n"
      << "Caller Name: " << callerName << "\n"
      << "Presentation Indicator: " << toString(presentationIndicator) << "\n"
      << "Call Duration: " << storedDuration << "\n"
      << "FirstCall: " << (firstCall ? 1 : 0) << "\n"
      << "BB Disconnect Error Code: " << bbDisconnectCause << "\n"
      << "CC Disconnect Error Code: " << ccDisconnectCode() << "\n"
      << "Call Direction: " << toString(direction) << "\n"
      << "Call Status: " << toString(status) << "\n"
      << "Is in Multi-Pary call: " << (multiParty ? 1 : 0) << "\n";
    return o.str();
}

CurrentCallInfo CallInfo::toCurrentCallInfo() const {
    CurrentCallInfo c;
    c.uuid = uuid;
    c.number = phoneNumber;
    c.name = callerName;
    c.isoCountryCode = isoCountryCode;
    c.mobileCountryCode = mobileCountryCode;
    c.externalId = externalId;
    c.audioToneRelay = audioToneRelayFlag == AudioToneRelayFlag::Relay;
    c.mobileOriginatedCallEnd = moCallEndFlag;
    c.flags = callFlags();
    // Start and duration read the clocks separately, so a second that passes in between can make
    // their sum differ by one from the present time.
    c.start = startTime();
    c.durationSeconds = duration();
    c.sessionStart = sessionStartTime();
    return c;
}

std::string uuidToString(const std::optional<CallUuid>& uuid) {
    if (!uuid) return "";
    return kestros::UUID(*uuid).string();
}

CallUuid uuidFromWords(uint32_t w0, uint32_t w1, uint32_t w2, uint32_t w3) {
    CallUuid u{};
    uint32_t w[4] = {w0, w1, w2, w3};
    // Each word is laid down lowest byte first, whatever the machine's byte order: 0x44332211 as
    // the first word becomes the bytes 11 22 33 44.
    for (int i = 0; i < 4; ++i)
        for (int b = 0; b < 4; ++b) u[i * 4 + b] = static_cast<uint8_t>(w[i] >> (8 * b));
    return u;
}

CallUuid newCallUuid() { return kestros::UUID::random().bytes(); }

bool isOtaspNumber(const std::string& dialled) {
    auto settings = getCarrierSettings();
    if (!settings) return false;
    auto v = settings->copyValue("com.quillon.carrier", "OTANumber", std::nullopt, false);
    // An empty setting must be refused, because an empty prefix would match each dialled string.
    if (!v || !v->isString() || v->stringValue().empty()) return false;
    // Searching backwards from position 0 can only match at the start, so this is a prefix test:
    // with "*228" configured, "*22899" matches and "1*228" does not.
    return dialled.rfind(v->stringValue(), 0) == 0;
}

// The whole string has to match, unlike the prefix test above; one more digit makes it false.
bool isOmadmClearCode(const std::string& dialled) { return dialled == "##80614#"; }

namespace {
// The maker's RF-exposure page, a setting of the build.
constexpr const char* kRFExposureWebPage = "https://www.quillon.example/legal/rf-exposure";

// The localized text is a format with one "%@" (or "%s") argument; it is only ever substituted,
// never handed to printf.
std::string formatWithOne(const std::string& format, const std::string& argument) {
    std::string out = format;
    // Only the first placeholder is replaced, and "%@" is preferred over "%s"; both are two
    // characters long, hence the 2 below. "Maximum SAR value: %@" with "1.18" gives "Maximum SAR
    // value: 1.18". A format without a placeholder comes back unchanged, and the argument is then
    // left out.
    size_t at = out.find("%@");
    if (at == std::string::npos) at = out.find("%s");
    if (at != std::string::npos) out.replace(at, 2, argument);
    return out;
}
}  // namespace

std::string buildRFExposureMessage() {
    const std::string& sar = getProductCapabilities().fSarText;
    // Leaves before the localization handler is used, so a product without the value needs no
    // strings.
    if (sar.empty()) return "";
    auto& strings = *LocalizationHandler::instance();
    auto sarFormat =
        strings.copyLocalizedString(std::string("AlertDialog"), "MAX_SAR_VALUE", std::string("Maximum SAR value: %@"));
    auto moreFormat = strings.copyLocalizedString(std::string("AlertDialog"), "FOR_MORE_INFO_SEE_WEBSITE",
                                                  std::string("For more information, see %@"));
    // A string that could not be fetched counts as empty, so the message loses that part instead
    // of failing. The blank line between the two parts stays in any case.
    return formatWithOne(sarFormat.value_or(""), sar) + "\n\n" + formatWithOne(moreFormat.value_or(""), kRFExposureWebPage);
}
