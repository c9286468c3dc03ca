#pragma once
// Whether a dialled string is a manufacturer or SIM MMI code that this device handles. The
// dialled-number classification asks before it treats a string as a telephone number.
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

enum class MMIValidity : int32_t {
    kUnknown = 0,           // never answered by getMmiValidity
    kValidRegulatory = 1,   // the regulatory code; dialable even in emergency-only mode
    kValid = 2,             // an MMI code the device handles
    kNotValid = 3,          // not an MMI code, or one that is not handled
};

// "MMIValidity::kValid" and so on; "???" for any other value.
const char* getMmiValidityName(MMIValidity validity);

// Answers every string; unusable ones give kNotValid with the reason in the "set" log.
MMIValidity getMmiValidity(std::string_view dialled);

// What the check needs from the SIM model and the capabilities handler, which live in other
// subsystems. Their owners install the real sources at start; until then there is no SIM model
// (counts as no SIM card) and no handler support for other MMI codes, as on a device without a
// baseband.
struct MMIValiditySources {
    static constexpr int kSimStatePresent = 3;
    static constexpr int kCardTypeSim = 1;
    static constexpr int kCardTypeUsim = 2;

    // The shared SIM model's state; nullopt while no model is registered.
    std::function<std::optional<int>()> simState;
    // The card type of the SIM's application at an index.
    std::function<int(int index)> cardType;
    // Whether the capabilities handler handles the remaining MMI codes.
    std::function<bool()> supportsMmi;
};
void setMmiValiditySources(MMIValiditySources sources);
