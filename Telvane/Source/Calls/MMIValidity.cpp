/*
 * Judges a dialled string in steps: its shape, its service code, the codes answered without a SIM,
 * the SIM's state and type, the PIN codes, and finally the handler's own answer. The order matters
 * because each step returns as soon as it can decide. The SIM and handler answers come from
 * replaceable callbacks kept under a mutex.
 */
#include "Telvane/Source/Calls/MMIValidity.h"

#include <mutex>

#include "QRM/Source/Common/QRMLogModule.h"
#include "Telvane/Source/Capabilities/ProductCapabilities.h"
#include "kestros/base/Singleton.h"

namespace {

// Codes are compared as numbers, so leading zeros vanish: "*#06#" gives 6 and "**04*" gives 4.
constexpr int kServiceCodeShowIdentity = 6;
constexpr int kServiceCodeRegulatory = 7;
constexpr int kServiceCodeChangePin = 4;
constexpr int kServiceCodeUnblockPin = 5;
constexpr int kServiceCodeChangePin2 = 42;
constexpr int kServiceCodeUnblockPin2 = 52;
// Longer codes do not exist; stopping here keeps a long digit run from overflowing.
constexpr int kMaxServiceCode = 1000000;

std::mutex gSourcesMutex;
MMIValiditySources gSources;
std::once_flag gResetOnce;

MMIValiditySources currentSources() {
    std::call_once(gResetOnce, [] {
        kestros::registerSingletonReset([] {
            std::lock_guard<std::mutex> lock(gSourcesMutex);
            gSources = MMIValiditySources();
        });
    });
    std::lock_guard<std::mutex> lock(gSourcesMutex);
    // Returns a copy so that the callbacks run without the mutex held.
    return gSources;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The service code: from the first digit to the next "*" or "#"; its value is that of its
// leading digits. nullopt when the string has no digit.
std::optional<int> serviceCode(std::string_view s) {
    size_t start = 0;
    while (start < s.size() && !isDigit(s[start])) ++start;
    if (start == s.size()) return std::nullopt;
    // For "*#06#" start is 2 and end is 4, giving 6. Without a delimiter end is npos, and the size
    // check in the loop bounds the scan.
    size_t end = s.find_first_of("*#", start);
    int value = 0;
    for (size_t i = start; i < end && i < s.size() && isDigit(s[i]); ++i) {
        // The value is below 1000000 before each step, so the result is at most 9999999 and fits
        // an int.
        value = value * 10 + (s[i] - '0');
        if (value >= kMaxServiceCode) break;
    }
    return value;
}

MMIValidity judge(std::string_view s, const fku::StaticLogger& log) {
    // The empty check must come first, as front() and back() need a character. A lone "#" passes
    // here and is rejected below for having no digit.
    if (s.empty() || (s.front() != '*' && s.front() != '#') || s.back() != '#') {
        log.log(fku::level::kInfo, "Not an MMI as it does start with * or # or end with #");
        return MMIValidity::kNotValid;
    }
    std::optional<int> code = serviceCode(s);
    if (!code) {
        log.log(fku::level::kInfo, "Failed to find the service code start");
        return MMIValidity::kNotValid;
    }
    const ProductCapabilities& caps = getProductCapabilities();
    if (*code == kServiceCodeShowIdentity) {
        if (caps.fNoSimSlot) {
            log.log(fku::level::kInfo, "SIM card can not be present, not handling MMI to show IMEI");
            return MMIValidity::kNotValid;
        }
        log.log(fku::level::kInfo, "SIM card can be present, processing to show IMEI");
        return MMIValidity::kValid;
    }
    // Without SAR text the code is not rejected here but goes on through the SIM checks like other
    // codes.
    if (*code == kServiceCodeRegulatory && !caps.fSarText.empty()) {
        log.log(fku::level::kInfo, "Regulatory MMI, SAR value present, handling it");
        return MMIValidity::kValidRegulatory;
    }
    MMIValiditySources sources = currentSources();
    // Calling an empty std::function would throw, so a missing source gives nullopt, which differs
    // from the present state and ends in kNotValid.
    std::optional<int> simState = sources.simState ? sources.simState() : std::nullopt;
    if (simState != MMIValiditySources::kSimStatePresent) {
        log.log(fku::level::kInfo, "No SIM card present, not handling MMI or USSD");
        return MMIValidity::kNotValid;
    }
    // The fallback 0 matches neither accepted card type.
    int cardType = sources.cardType ? sources.cardType(0) : 0;
    if (cardType != MMIValiditySources::kCardTypeSim && cardType != MMIValiditySources::kCardTypeUsim) {
        log.log(fku::level::kInfo, "GW SIM card is not of type SIM or USIM, not handling MMI");
        return MMIValidity::kNotValid;
    }
    // These codes are valid once the card checks pass, without asking supportsMmi.
    if (*code == kServiceCodeChangePin || *code == kServiceCodeUnblockPin || *code == kServiceCodeChangePin2 ||
        *code == kServiceCodeUnblockPin2) {
        log.log(fku::level::kInfo, "SIM card Related MMIs");
        return MMIValidity::kValid;
    }
    return sources.supportsMmi && sources.supportsMmi() ? MMIValidity::kValid : MMIValidity::kNotValid;
}

}  // namespace

const char* getMmiValidityName(MMIValidity validity) {
    switch (validity) {
        case MMIValidity::kUnknown: return "MMIValidity::kUnknown";
        case MMIValidity::kValidRegulatory: return "MMIValidity::kValidRegulatory";
        case MMIValidity::kValid: return "MMIValidity::kValid";
        case MMIValidity::kNotValid: return "MMIValidity::kNotValid";
    }
    // Reached for a number cast to the enum that matches no enumerator.
    return "???";
}

MMIValidity getMmiValidity(std::string_view dialled) {
    fku::StaticLogger log = makeStaticLogger(kQRMLogModuleSet);
    MMIValidity result = judge(dialled, log);
    log.logf(fku::level::kInfo, "MMI validity result: %s", getMmiValidityName(result));
    return result;
}

void setMmiValiditySources(MMIValiditySources sources) {
    // Has to come before the lock below, because currentSources() takes the same non-recursive
    // mutex.
    currentSources();  // registers the test reset
    std::lock_guard<std::mutex> lock(gSourcesMutex);
    gSources = std::move(sources);
}
