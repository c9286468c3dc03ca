/*
 * Sorts a dialled string into a number type through an ordered chain of tests, where the first
 * decisive one sets the type and returns. The carrier's OTA number and the clear code are tested
 * on the text as dialled; post-dial digits are then split off, and MMI strings, CLIR prefixes and
 * emergency numbers are tested on what remains, with the emergency-only rules last. Carrier keys
 * are read one at a time through a replaceable reader, or from the carrier settings when none is
 * set. That reader is shared by the whole process and guarded by its own mutex.
 */
#include "QRM/Modules/Common/CallPhoneNumberUtil.h"

#include <mutex>

#include "QRM/Modules/CallModule/EmergencyNumbers.h"
#include "kestros/base/Singleton.h"
#include "QRM/Source/Common/QRMLogModule.h"
#include "Telvane/Source/CarrierBundles/CarrierSettings.h"
#include "Telvane/Source/Calls/MMIValidity.h"

using kestros::plist::Value;

const char* phoneNumberTypeName(int32_t type) {
    switch (type) {
    case kPhoneNumberError: return "PhoneNumberType::Error";
    case kPhoneNumberNormal: return "PhoneNumberType::Normal";
    case kPhoneNumberEmergency: return "PhoneNumberType::Emergency";
    case kPhoneNumberEmergencyTest: return "PhoneNumberType::Emergency_Test";
    case kPhoneNumberMMI: return "PhoneNumberType::MMI";
    case kPhoneNumberUSSD: return "PhoneNumberType::USSD";
    case kPhoneNumberSettings: return "PhoneNumberType::Settings";
    case kPhoneNumberOTASP: return "PhoneNumberType::OTASP";
    case kPhoneNumberVoicemail: return "PhoneNumberType::Voicemail";
    case kPhoneNumberSTKQXDM: return "PhoneNumberType::STK_QXDM";
    case kPhoneNumberOMADMClear: return "PhoneNumberType::OMADM_Clear";
    case kPhoneNumberWPS: return "PhoneNumberType::WPS";
    }
    return "Unknown";
}

// "5551234,,89" becomes number "5551234" and tail ",,89": the separators stay in the tail. Without
// a separator the tail keeps what it held, so callers should pass an empty one.
void splitAtPostDialSeparator(std::string& number, std::string& tail) {
    auto at = number.find_first_of(",;");
    if (at == std::string::npos) return;
    tail = number.substr(at);
    number.erase(at);
}

namespace {
using Reader = std::function<std::optional<Value>(const std::string&)>;
std::mutex gReaderMutex;
Reader& reader() {
    // Allocated once and not freed; a singleton reset empties the function instead of deleting it,
    // so the pointer held here stays valid.
    static Reader* r = [] {
        auto* made = new Reader;
        kestros::registerSingletonReset([made] {
            std::lock_guard l(gReaderMutex);
            *made = nullptr;
        });
        return made;
    }();
    return *r;
}
std::optional<Value> carrierValue(const std::string& key) {
    Reader r;
    {
        std::lock_guard l(gReaderMutex);
        // Copied under the lock and called after it is released, so a reader may take its time or
        // install another reader without deadlocking on this non-recursive mutex.
        r = reader();
    }
    if (r) return r(key);
    auto settings = getCarrierSettings();
    if (!settings) return std::nullopt;
    return settings->copyValue(kCarrierBundleDomain, key, std::nullopt, false);
}
}  // namespace

void setCallPhoneNumberCarrierReader(Reader r) {
    // A lookup that has already copied the old reader finishes with it. Since each key fetches the
    // reader anew, replacing it during a classification can mix both sources.
    std::lock_guard l(gReaderMutex);
    reader() = std::move(r);
}

CallPhoneNumberUtil::CallPhoneNumberUtil() : logger_(makeStaticLogger("call.QRMPhoneNumber")) {}

void CallPhoneNumberUtil::getPhoneNumberType(QRMPhoneNumber& number, bool emergencyOnly) {
    using namespace fku::level;
    std::string digits = number.getDigits();
    if (digits.empty()) {
        number.setType(kPhoneNumberError);
        return;
    }
    // Only the part before the first separator counts towards the limit: 40 characters pass, 41
    // fail, and a long post-dial tail does no harm.
    if (digits.substr(0, digits.find_first_of(",;")).size() > kMaxDialledNumberLength) {
        number.setType(kPhoneNumberError);
        FKU_LOG(logger_, kError) << "Phone number's length invalid";
        return;
    }
    // A prefix match on the unsplit text, so a number that merely begins with the carrier's OTA
    // number is OTASP too. The empty check matters because an empty prefix would match every
    // number.
    if (auto ota = carrierValue("OTANumber"); ota && ota->isString() && !ota->stringValue().empty() &&
                                              digits.find(ota->stringValue()) == 0) {
        FKU_LOG(logger_, kNotice) << "It is an OTASP number";
        number.setType(kPhoneNumberOTASP);
        return;
    }
    // Needs the exact text; with post-dial digits appended it is not recognised here.
    if (digits == kOmadmClearCode) {
        FKU_LOG(logger_, kNotice) << "It is an OMADM_Clear number. Resets CSIM & OMA APNs";
        number.setType(kPhoneNumberOMADMClear);
        return;
    }
    std::string tail;
    splitAtPostDialSeparator(digits, tail);
    // Stored even when empty, which clears a tail left in the record from before.
    number.setPostDialDigits(tail);
    number.setDigits(digits);

    switch (getMmiValidity(digits)) {
    case MMIValidity::kValid:
        // In emergency-only mode an ordinary MMI string becomes an error here and never reaches
        // the whitelist below.
        if (emergencyOnly) {
            FKU_LOG(logger_, kNotice) << "It is an MMI or USSD number, but we are in emergency only mode, cannot dial";
            number.setType(kPhoneNumberError);
        } else {
            FKU_LOG(logger_, kNotice) << "It is an MMI or USSD number";
            number.setType(kPhoneNumberMMI);
        }
        return;
    // Regulatory codes stay usable in emergency-only mode.
    case MMIValidity::kValidRegulatory:
        FKU_LOG(logger_, kNotice) << "It is an regulatory MMI or USSD number";
        number.setType(kPhoneNumberMMI);
        return;
    default:
        break;
    }

    // At least one character must follow the four-character prefix: "*31#5551234" gives mode 1 and
    // "5551234", while a bare "*31#" is left whole.
    if (digits.size() >= 5 && digits.compare(0, 4, "*31#") == 0) {
        FKU_LOG(logger_, kNotice) << "User dialed with CLIR suppressed";
        number.setClirMode(1);
        digits.erase(0, 4);
    } else if (digits.size() >= 5 && digits.compare(0, 4, "#31#") == 0) {
        FKU_LOG(logger_, kNotice) << "User dialed with CLIR invoked";
        number.setClirMode(2);
        digits.erase(0, 4);
    }
    number.setDigits(digits);

    // The emergency lookup works on a separate record, and its category and type are copied back
    // only on a match, so a miss leaves the caller's record as it was.
    QRMPhoneNumber candidate(number.getTypeOfNumber(), digits);
    if (EmergencyNumbers::instance().isEmergencyNumber(candidate)) {
        number.setEmergencyCategory(candidate.getEmergencyCategory());
        number.setType(candidate.getType());
        FKU_LOG(logger_, kInfo) << "We found that our number [" << digits << "] IS emergency: with cat: ["
                                << candidate.getEmergencyCategory() << "]";
        FKU_LOG(logger_, kNotice) << "It is an emergency number";
        return;
    }
    FKU_LOG(logger_, kInfo) << "Our number [" << digits << "] is NOT an emergency number";
    // The type is not set on this path; the record keeps the one it came with.
    if (!emergencyOnly) return;

    FKU_LOG(logger_, kNotice)
        << "Number is not emergency but we are in Emergency Only mode, so checking to see if this call is whitelisted";
    bool allowed = false;
    // Only a boolean false lets every number through. A missing key, another type or true leaves
    // the decision to the whitelist.
    if (auto enabled = carrierValue("e_only_enabled"); enabled && enabled->isBool() && !enabled->boolValue()) {
        FKU_LOG(logger_, kNotice) << "e_only_enabled present. Asking to opt-in to blind dialing while in lock "
                                     "screen/ECBM. Letting call though as Normal voice call";
        number.setType(kPhoneNumberNormal);
        allowed = true;
    } else {
        FKU_LOG(logger_, kDebug) << "e_only_enabled is NOT present or is true, so checking if this number is whitelisted";
    }
    // Entries must equal the trimmed digits exactly; other value types are skipped. This step can
    // grant permission but not withdraw what the previous key gave.
    if (auto list = carrierValue("e_only_whitelist"); list && list->isArray()) {
        FKU_LOG(logger_, kDebug) << "Whitelist present in CB, checking if this number is in it";
        for (auto& e : list->elements())
            if (e.isString() && e.stringValue() == digits) {
                FKU_LOG(logger_, kNotice) << "Phone number is whitelisted. Going to dial it as a normal call";
                number.setType(kPhoneNumberNormal);
                allowed = true;
                break;
            }
    } else {
        FKU_LOG(logger_, kDebug) << "e_only_whitelist is NOT present, so this non-emergency number cannot be dialed right now";
    }
    number.setAllowedWhileEmergencyOnly(allowed);
    if (!allowed) {
        FKU_LOG(logger_, kNotice) << "We are in Emergency Only mode and it is not an emergency number OR a whitelisted "
                                     "number. Don't dial.";
        number.setType(kPhoneNumberError);
    }
}

QRMPhoneNumber getPhoneNumberType(const std::string& number, bool emergencyOnly) {
    QRMPhoneNumber n(number);
    std::make_shared<CallPhoneNumberUtil>()->getPhoneNumberType(n, emergencyOnly);
    return n;
}
