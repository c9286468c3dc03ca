/*
 * Acts on service codes typed into the dialler before they are treated as calls. The main entry
 * point compares the text with carrier and provisioning codes, ends a session left pending by an
 * earlier code, then splits the text into a procedure prefix, a fixed service number and a family
 * that selects the action. Effects go through a replaceable set of hooks, and progress is shown to
 * clients as USSD session events. A mutex-guarded word of session flags carries state from one
 * dialled code to the next. Smaller helpers check carrier-disallowed prefixes, open the regulatory
 * page and classify a number.
 */
#include "QRM/Modules/Common/SpecialNumbers.h"

#include <filesystem>
#include <mutex>

#include <atomic>

#include "QRM/Modules/Common/BasebandSettingsModel.h"
#include "QRM/Modules/Common/CallPhoneNumberUtil.h"
#include "QRM/Modules/Data/DataServiceQueries.h"
#include "QRM/Modules/Data/OMADMAPNStorage.h"
#include "QRM/Modules/SMS/PropertyCodecs.h"
#include "QRM/Source/Common/QRMNotices.h"
#include "QRM/Source/PlatformSpecific/QRMPlatform.h"
#include "QRM/Source/Common/QRMRadioModuleInstance.h"
#include "Telvane/Source/DeviceManagement/DMManager.h"
#include "Telvane/Source/Localization/LocalizationHandler.h"
#include "QRM/Source/Common/QRMLogModule.h"
#include "Telvane/Source/CarrierBundles/CarrierSettings.h"
#include "Telvane/Source/Capabilities/ProductCapabilities.h"
#include "Telvane/Source/Events/TelvaneEvents.h"
#include "Telvane/Source/MTXMetrics/MTXMetrics.h"
#include "Telvane/Source/TVNQpcServer/FNKEvent.h"
#include "Telvane/Source/TVNQpcServer/TVNQpcServer.h"
#include "kestros/base/Strings.h"
#include "kestros/qpc/Convert.h"
#include "kestros/root/Files.h"
#include "kestros/root/Root.h"

#include "kestros/base/Singleton.h"

namespace {
// Session bits that outlive a single dialled code. The mutex is not recursive and is held through
// much of processSpecialDialedNumber, so a hook called from there under the lock must not use the
// three flag functions below.
struct Flags {
    std::mutex mutex;
    uint32_t word = 0;
};
Flags& flags() {
    static Flags* f = [] {
        auto* made = new Flags;
        kestros::registerSingletonReset([made] {
            std::lock_guard lock(made->mutex);
            made->word = 0;
        });
        return made;
    }();
    return *f;
}
}  // namespace

uint32_t getSpecialNumberSessionFlags() {
    auto& f = flags();
    std::lock_guard lock(f.mutex);
    return f.word;
}

void setSpecialNumberSessionFlags(uint32_t bits) {
    auto& f = flags();
    std::lock_guard lock(f.mutex);
    // Bits are added to those already set: with 1 stored, setting 2 gives 3, and clearing 1
    // afterwards leaves 2.
    f.word |= bits;
}

void clearSpecialNumberSessionFlags(uint32_t bits) {
    auto& f = flags();
    std::lock_guard lock(f.mutex);
    f.word &= ~bits;
}

namespace {

using kestros::plist::Value;

fku::StaticLogger clm() { return makeStaticLogger("clm"); }

SpecialNumbersHooks makeDefaultHooks() {
    SpecialNumbersHooks h;
    h.requestDumpState = [](const std::string& reason) {
        // With a radio module the dump is its job; without one the request is still announced
        // through the global dump event.
        if (auto* radio = getRadioModule()) {
            radio->requestDumpState(reason.c_str(), false, 0, 0);
            return;
        }
        FKU_LOG(clm(), fku::level::kInfo) << "state dump requested: " << reason;
        event::global::dumpState.fire();
    };
    h.flushStats = [] {
        if (auto* radio = getRadioModule()) radio->flushStats();
    };
    h.setTraceEnabled = [](const std::string& trace, bool on) {
        if (auto* radio = getRadioModule()) radio->setTraceEnabled(trace, on);
    };
    h.setTraceProperty = [](const std::string& trace, const std::string& property, const std::string& value) {
        if (auto* radio = getRadioModule()) radio->setTraceProperty(trace, property, value);
    };
    h.getTraceProperty = [](const std::string& trace, const std::string& property) {
        std::string value;
        if (auto* radio = getRadioModule()) radio->getTraceProperty(trace, property, value);
        return value;
    };
    // This device has no baseband driver to open.
    h.callKernelService = [](const std::string&, uint32_t, uint64_t) { return false; };
    h.handleManufacturerMMI = [](const std::string& text, int procedure, size_t offset, uint32_t word) {
        auto* radio = getRadioModule();
        // Without a radio module the answer is false, so the text counts as not handled.
        return radio && radio->handleManufacturerMMI(text, procedure, offset, word);
    };
    h.usingOMADM = [] { return usingOMADM(); };
    h.startUserDMSession = [] {
        if (auto dm = DMManager::instance()) dm->startDMSession(true, false);
    };
    h.showResetNotice = [](const std::string& header, const std::string& button) {
        (void)createUserNotification(120, header, "", button);
    };
    h.clearAttachAPNSettings = [] {
        if (auto model = getSettingsModel()) model->clearAttachAPNSettings(onAttachAPNSettingsCleared);
    };
    h.clearOMADMAPNs = [] { OMADM_APN_Storage::instance().setAPNs(std::nullopt); };
    h.resetCSIM = [] { isCSIMResetRequired(); };
    h.resetRadio = [](const std::string& reason) {
        if (auto* radio = getRadioModule()) radio->reset(reason.c_str());
    };
    h.openURL = [](const std::string& url) { openURLWithWorkspace(std::make_shared<const std::string>(url)); };
    // Reads the same carrier domain as the number classification but through a separate hook.
    // Replacing the classification's reader does not change what is seen here, so a test needing
    // both must replace both.
    h.carrierValue = [](const std::string& key) -> std::optional<Value> {
        auto settings = getCarrierSettings();
        if (!settings) return std::nullopt;
        return settings->copyValue(kCarrierBundleDomain, key, std::nullopt, false);
    };
    h.sendEvent = [](int32_t event, const Value& dictionary) {
        // A null value is sent as no payload at all, which is how the session begin, end and
        // terminated events go out.
        TVNQpcServer::sendNotification(event, dictionary.isNull() ? nullptr : kestros::qpc::fromPlist(dictionary),
                                       nullptr);
    };
    return h;
}

// Set by the unlock code and kept until the singleton reset. It is atomic because that reset
// clears it without holding the flags mutex.
std::atomic<bool> gMetricsUnlocked{false};

// The numbers are handed to the manufacturer handler as plain integers, so changing them changes
// what it receives.
enum Procedure : int { kActivation = 0, kDeactivation = 1, kInterrogation = 2, kRegistration = 3, kErasure = 4 };

void begin() { specialNumbersHooks().sendEvent(kFNKEventUSSDSessionBegin, Value()); }
void end() { specialNumbersHooks().sendEvent(kFNKEventUSSDSessionEnd, Value()); }
void showText(const std::string& text, bool responseRequested) {
    specialNumbersHooks().sendEvent(kFNKEventUSSDSessionString,
                                    Value::dictionary({{"kFNKUSSDSessionStringIsOutgoing", true},
                                                       {"kFNKUSSDSessionResponseRequested", responseRequested},
                                                       {"kFNKUSSDSessionString", text}}));
}

void showTraceStatus(const std::string& trace) {
    // Cuts the status to at most 1023 bytes; a shorter or empty one is sent whole.
    showText(specialNumbersHooks().getTraceProperty(trace, "status").substr(0, 1023), false);
}

// The metrics codes; none when the text is not one of them.
std::optional<bool> metricsCode(const std::string& text) {
    // Matches by prefix, so text after the code is ignored. A recognised code always yields true;
    // an empty result tells the caller to go on parsing.
    if (text.rfind(kMetricsUnlockCode, 0) == 0) {
        begin();
        gMetricsUnlocked = true;
        FKU_LOG(clm(), fku::level::kInfo) << "Unlocked MTX keycodes";
        end();
        return true;
    }
    struct Code {
        const char* code;
        bool (*operation)();
        const char* done;
        const char* refused;
    };
    // The success texts lack their first letter because the log line puts "S" or "Uns" before
    // them, giving "Successfully cleared..." or "Unsuccessfully cleared...".
    static const Code codes[] = {
        {kMetricsClearConfigurationCode, mtx::metrics::metricsClearConfiguration,
         "uccessfully cleared configuration through MMI", "Did not clear configuration as MTX keycodes were not unlocked"},
        {kMetricsHotshipProfileCode, mtx::metrics::metricsLoadPresetConfiguration,
         "uccessfully loaded hotship profile through MMI", "Did not load hotship as MTX keycodes were not unlocked"},
        {kMetricsLogConfigurationCode, mtx::metrics::metricsLogConfigurations,
         "uccessfully logged configuration information through MMI",
         "Did not log MTX configurations as MTX keycodes were not unlocked"},
        {kMetricsForceUploadCode, mtx::metrics::metricsForceUpload,
         "uccessfully forced an upload of MTX metrics through MMI",
         "Did not force an upload of MTX metrics as MTX keycodes were not unlocked"},
    };
    for (auto& c : codes) {
        if (text.rfind(c.code, 0) != 0) continue;
        begin();
        // A locked code runs nothing but is still consumed, with its session opened and closed as
        // usual.
        if (gMetricsUnlocked) {
            bool ok = c.operation();
            FKU_LOG(clm(), fku::level::kInfo) << (ok ? "S" : "Uns") << c.done;
        } else {
            FKU_LOG(clm(), fku::level::kInfo) << c.refused;
        }
        end();
        return true;
    }
    return std::nullopt;
}

// Shows the notice first, then asks for the stored APN and CSIM data to be cleared, and resets the
// radio last, after those requests have been made. Each hook here may be empty and is then
// skipped.
void resetSubscriberSettings(const SpecialNumbersHooks& hooks) {
    auto localized = [](const std::string& key) {
        auto handler = LocalizationHandler::instance();
        auto text = handler ? handler->copyLocalizedString(std::string("Otasp"), key, key) : std::nullopt;
        // The English key doubles as the text when there is no localization handler or no
        // translation.
        return text.value_or(key);
    };
    if (hooks.showResetNotice) hooks.showResetNotice(localized("Resetting Subscriber Settings"), localized("OK"));
    if (hooks.clearAttachAPNSettings) hooks.clearAttachAPNSettings();
    if (hooks.clearOMADMAPNs) hooks.clearOMADMAPNs();
    if (hooks.resetCSIM) hooks.resetCSIM();
    if (hooks.resetRadio) hooks.resetRadio("CSIM reset");
}

}  // namespace

SpecialNumbersHooks makeDefaultSpecialNumbersHooksForTests() { return makeDefaultHooks(); }

// Passed as the callback when the attach APN settings are cleared; it only logs.
void onAttachAPNSettingsCleared() { makeStaticLogger("set").write(fku::level::kInfo, "Cleared the attachAPN settings\n"); }

// Returns the live set, so an assignment takes effect for the next call. No lock covers it:
// replace hooks only while no number is being processed. carrierValue, usingOMADM and sendEvent
// are called without an emptiness check and must be filled in.
SpecialNumbersHooks& specialNumbersHooks() {
    static SpecialNumbersHooks* h = [] {
        auto* made = new SpecialNumbersHooks(makeDefaultHooks());
        kestros::registerSingletonReset([made] {
            *made = makeDefaultHooks();
            // Restoring the default hooks also locks the metrics codes again.
            gMetricsUnlocked = false;
        });
        return made;
    }();
    return *h;
}

// True means the text was consumed as a code; false leaves it to the caller. A null number is
// treated as empty text.
bool processSpecialDialedNumber(const char* number) {
    const std::string text = number ? number : "";
    auto& f = flags();
    std::unique_lock lock(f.mutex);
    auto& hooks = specialNumbersHooks();
    auto allowAkey = hooks.carrierValue("AllowAKEYEditing");
    // Only a boolean false from the carrier turns this code off; a missing key or another type
    // leaves it on.
    if (!(allowAkey && allowAkey->isBool() && !allowAkey->boolValue()) && text == "##7160") {
        FKU_LOG(clm(), fku::level::kInfo) << "User wants to change AKEY";
        return true;  // no settings model on this device
    }
    auto keypad = hooks.carrierValue("KeypadProvisioningNumber");
    if (text == (keypad && keypad->isString() ? keypad->stringValue() : std::string())) {
        FKU_LOG(clm(), fku::level::kInfo) << "User wants to change their MDN/MIN";
        return true;
    }
    if (hooks.usingOMADM()) {
        auto ota = hooks.carrierValue("OTANumber");
        // The whole text must equal the OTA number here, whereas the classification accepts it as
        // a prefix. Without OMA-DM the number goes on to the parsing below.
        if (ota && ota->isString() && !ota->stringValue().empty() && text == ota->stringValue()) {
            FKU_LOG(clm(), fku::level::kInfo) << "Device supports OMADM and OTANumber was dialed - initiating OMADM session";
            if (hooks.startUserDMSession) hooks.startUserDMSession();
            return true;
        }
        if (text == kOmadmClearCode) {
            // Released before the reset because its hooks reach into the radio and other modules,
            // which may then use the session flags freely.
            lock.unlock();
            FKU_LOG(clm(), fku::level::kInfo) << "Device supports OMADM and CSIM reset was dialed - initiating CSIM reset";
            resetSubscriberSettings(hooks);
            return true;
        }
    }
    // A number that gets this far ends whatever session an earlier code left pending. The codes
    // handled above return before this and leave the flags alone.
    if (f.word != 0) {
        hooks.sendEvent(kFNKEventUSSDSessionTerminated, Value());
        f.word = 0;
    }
    if (text.empty()) return false;
    int procedure;
    // Length of the procedure prefix: "*" activates, "**" registers, "*#" interrogates, "#"
    // deactivates and "##" erases. It becomes 2 only after a second character has been seen, so
    // the comparison below never starts past the end of the text.
    size_t prefix = 1;
    if (text[0] == '*') {
        procedure = kActivation;
        if (text.size() > 1 && text[1] == '*') procedure = kRegistration, prefix = 2;
        else if (text.size() > 1 && text[1] == '#') procedure = kInterrogation, prefix = 2;
    } else if (text[0] == '#') {
        procedure = kDeactivation;
        if (text.size() > 1 && text[1] == '#') {
            procedure = kErasure;
            prefix = 2;
        } else if (text.size() > 1 && text[1] == '*') {
            // "#*" is used by the metrics codes alone. Any other text starting this way keeps
            // prefix 1 and fails the service-number test, since its next character is "*".
            if (auto handled = metricsCode(text)) return *handled;
        }
    } else {
        return false;
    }
    if (text.compare(prefix, 5, "4718*") != 0) return false;
    // For "*#4718*918#" the prefix is 2, the offset 7 and the family "918#".
    const size_t offset = prefix + 5;
    const std::string family = text.substr(offset);
    if (family == "51690#" || family == "9042#") {
        begin();
        hooks.requestDumpState("User requested state dump");
        f.word |= kSpecialNumberFlagCaptureDescription;
        // The first code leaves its session open for the user's description, while the second
        // closes at once.
        if (family == "51690#") showText("Please add a description for this capture:", true);
        else end();
        return true;
    }
    if (family == "6153#") {
        begin();
        hooks.flushStats();
        end();
        return true;
    }
    if (family == "918#") {
        // Registration and erasure have no meaning for this family; returning here also keeps them
        // from the manufacturer handler.
        if (procedure == kRegistration || procedure == kErasure) return false;
        begin();
        if (procedure != kInterrogation) {
            // "*4718*918#" turns the trace on with history "512", "#4718*918#" turns it off with
            // "-1", and "*#4718*918#" changes nothing. All three then show the resulting status.
            const bool on = procedure == kActivation;
            hooks.setTraceEnabled("QRMLog", on);
            hooks.setTraceProperty("QRMLog", "history", on ? "512" : "-1");
        }
        showTraceStatus("QRMLog");
        end();
        return true;
    }
    if (family == "40519#") {
        if (procedure == kInterrogation) return false;
        begin();
        // Activation and registration send 1, deactivation and erasure 0. The call's result is not
        // used, so the code is consumed even if the service fails.
        const uint64_t input = procedure == kActivation || procedure == kRegistration ? 1 : 0;
        (void)hooks.callKernelService("QuillonBaseband", 2, input);
        end();
        return true;
    }
    if (family == "63048#") {
        begin();
        // The crash-report service keeps them under the wireless user's logs; without that home
        // there is nothing of ours to remove.
        if (const char* home = GetWirelessUserDirectory())
            (void)kestros::root::removeTree(std::filesystem::path(home) / "Library/Logs/CrashReporter/Baseband");
        end();
        return true;
    }
    if (family == "8031#") {
        if (procedure != kActivation && procedure != kDeactivation) return false;
        begin();
        end();
        return true;
    }
    if (family == "15802#") {
        if (procedure != kInterrogation && procedure != kErasure) return false;
        begin();
        end();
        return true;
    }
    // Families not known here go to the manufacturer handler with the full text and the offset
    // just past the service number. The word is copied first because the handler runs without the
    // lock.
    const uint32_t word = f.word;
    lock.unlock();
    return hooks.handleManufacturerMMI(text, procedure, offset, word);
}

bool isNumberDisallowedByBundle(const char* number) {
    auto list = specialNumbersHooks().carrierValue("DisallowedDialingPrefixes");
    // A missing or malformed list, like a null number, disallows nothing.
    if (!list || !list->isArray() || !number) return false;
    std::string text;
    for (const char* c = number; *c; ++c)
        if (*c != ' ') text += *c;
    for (auto& e : list->elements()) {
        if (!e.isString()) continue;
        const std::string& p = e.stringValue();
        // Spaces are removed from the number but not from the list: "1 900 555" becomes "1900555"
        // and matches the entry "1900", while an entry written "1 900" would not match. The length
        // test keeps a number shorter than the prefix from matching.
        if (p.size() <= text.size() && kestros::strings::compareCaseInsensitive(text.substr(0, p.size()), p) == 0) {
            FKU_LOG(clm(), fku::level::kInfo) << "Number is disallowed by bundle";
            return true;
        }
    }
    return false;
}

bool showRegulatoryInfo(const std::string& number) {
    // Needs the exact code and a product with a SAR text; otherwise false lets the caller treat
    // the number normally.
    if (number != "*#07#" || getProductCapabilities().fSarText.empty()) return false;
    specialNumbersHooks().openURL("prefs:root=General&path=About/LEGAL_AND_REGULATORY");
    return true;
}

void getPhoneNumberType(QRMPhoneNumber& record, bool& whitelisted, const std::string& number,
                        bool includeWhitelisted) {
    // The last argument is passed as the emergency-only switch, so true also turns non-emergency
    // numbers that are not allowed into errors. The classification sets the whitelisted flag only
    // when it reaches that check, not for a number recognised earlier as emergency or MMI.
    record = ::getPhoneNumberType(number, includeWhitelisted);
    whitelisted = record.getAllowedWhileEmergencyOnly();
}
