/*
 * Decides the length of an IMSI's network code from two constant tables: a country in the first
 * answers at once, one in the second is settled by comparing the code itself, and others answer
 * false.
 */
#include "Telvane/Source/Utilities/MccMnc.h"

#include <algorithm>
#include <array>

namespace {

// Countries whose networks all use three-digit codes.
constexpr std::array<unsigned, 12> kThreeDigitCountries = {302, 310, 311, 312, 313, 316, 338, 342, 344, 346, 348, 405};

struct MixedRule {
    unsigned mcc;
    // Unused places hold "", which the search skips.
    std::array<std::string_view, 3> threeDigitCodes;
};
// Countries where only some networks use three digits.
constexpr std::array<MixedRule, 2> kMixedCountries = {{
    {330, {"110", "120", ""}},
    {334, {"020", "050", "090"}},
}};

}  // namespace

bool isThreeDigitMncCountry(unsigned mcc, std::string_view imsi) {
    if (std::find(kThreeDigitCountries.begin(), kThreeDigitCountries.end(), mcc) != kThreeDigitCountries.end())
        return true;
    for (const MixedRule& rule : kMixedCountries) {
        if (rule.mcc != mcc) continue;
        // Three code characters need six in all; "33011" answers false.
        if (imsi.size() < 6) return false;
        std::string_view code = imsi.substr(3, 3);
        for (std::string_view c : rule.threeDigitCodes)
            if (!c.empty() && c == code) return true;
        return false;
    }
    return false;
}
