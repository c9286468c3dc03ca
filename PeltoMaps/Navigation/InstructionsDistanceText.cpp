/*
 * Each text starts as the map framework's string, which _stringFromDistance requests in the
 * current locale's units, and becomes an attributed string through plain. The guidance card and
 * the route summary then pass it to setFontForDigitsSubstring, which rebuilds it piece by piece
 * with another font outside the numbers. Formatting and restyling each read the current locale, so
 * the separators match the formatted number only while that locale stays the same between the two.
 */
#include "PeltoMaps/Navigation/InstructionsDistanceText.h"

#include <unicode/dcfmtsym.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <string_view>

#include "PeltoMaps/Theme/PeltoTheme.h"
#include "kestros/bundle/Locale.h"
#include "kestros/maps/DistanceFormatter.h"

namespace peltomaps::PeltoNavExtras {

namespace {

using kestros::ui::AttributedString;
using kestros::ui::Color;
using kestros::ui::Font;
using kestros::ui::FontWeight;
using kestros::ui::TextAttributes;

// The geo framework's walking transport type.
constexpr int32_t kTransportTypeWalking = 2;

struct Separators {
    std::u32string characters;  // the decimal and grouping separators
};

// Walks ICU's UTF-16 text by code point, since a symbol may hold several characters and one
// character may take two units. If ICU reports a failure the set stays empty, and then only digits
// count as part of a number.
Separators separatorsOfLocale(const std::string& identifier) {
    Separators s;
    UErrorCode status = U_ZERO_ERROR;
    const icu::DecimalFormatSymbols symbols(icu::Locale(identifier.c_str()), status);
    if (U_FAILURE(status)) return s;
    for (auto symbol : {icu::DecimalFormatSymbols::kDecimalSeparatorSymbol,
                        icu::DecimalFormatSymbols::kGroupingSeparatorSymbol}) {
        const icu::UnicodeString& text = symbols.getConstSymbol(symbol);
        for (int32_t i = 0; i < text.length();) {
            const UChar32 c = text.char32At(i);
            s.characters.push_back(char32_t(c));
            i += U16_LENGTH(c);
        }
    }
    return s;
}

// u_isdigit accepts the decimal digits of every script, so Arabic-Indic numbers keep their font
// just as 0 to 9 do.
bool isDigitOrSeparator(UChar32 c, const Separators& s) {
    return u_isdigit(c) || s.characters.find(char32_t(c)) != std::u32string::npos;
}

// A missing text and an empty one both give a string without runs, which the font pass leaves
// empty.
AttributedString plain(const std::optional<std::string>& text, TextAttributes attributes) {
    AttributedString s;
    if (text && !text->empty()) s.append(*text, std::move(attributes));
    return s;
}

}  // namespace

std::optional<std::string> _stringFromDistance(double metres, int32_t transportType, bool abbreviateUnits) {
    const std::string locale = kestros::bundle::currentLocaleIdentifier();
    const bool metric = kestros::maps::localeUsesMetricSystem(locale);
    const bool yards = !metric && kestros::maps::localeUsesYards(locale);
    // Every type other than walking, unknown values included, is formatted as driving.
    const int32_t mode = transportType == kTransportTypeWalking ? kestros::maps::kInstructionDistanceModeWalking
                                                                : kestros::maps::kInstructionDistanceModeDriving;
    return kestros::maps::InstructionDistanceFormatter::stringFromDistance(metres, metric, yards, abbreviateUnits, mode,
                                                                           locale);
}

std::optional<std::string> _stringFromDistance(double metres, int32_t transportType) {
    return _stringFromDistance(metres, transportType, true);
}

AttributedString attributedSteppingInstructionStringFromDistance(double metres, int32_t transportType) {
    return plain(_stringFromDistance(metres, transportType),
                 {Font::system(14, FontWeight::Semibold).withSmallCapitals(), {}});
}

AttributedString attributedInstructionStringFromDistance(double metres, int32_t transportType, bool stepIsCurrent) {
    const Color color =
        stepIsCurrent ? Color::whiteColor() : PeltoTheme::peltoNavigationFutureStepDistanceColor();
    // No font is set here: only the pieces restyled by the next call get one, while the colour
    // stays on all of them.
    AttributedString s = plain(_stringFromDistance(metres, transportType), {std::nullopt, color});
    setFontForDigitsSubstring(s, Font::system(PeltoLayoutMetricFromPixels(46, 46)).withSmallCapitals());
    return s;
}

AttributedString attributedInstructionFooterStringFromDistance(double metres, int32_t transportType,
                                                               bool stepIsCurrent) {
    const Color color =
        stepIsCurrent ? Color::whiteColor() : PeltoTheme::peltoNavigationFutureStepFooterInstructionColor();
    return plain(_stringFromDistance(metres, transportType), {std::nullopt, color});
}

AttributedString attributedRouteSummaryStringFromDistance(double metres) {
    // Type 0 is not walking, so the summary uses the driving mode. The whole text gets one font
    // first, and the next call replaces it outside the digits.
    AttributedString s = plain(_stringFromDistance(metres, 0, false),
                               {PeltoTheme::peltoNavigationFontForRouteSummaryNondigits().font, Color::whiteColor()});
    setFontForDigitsSubstring(s, PeltoTheme::peltoNavigationFontForRouteSummaryDigits().font);
    return s;
}

void setFontForDigitsSubstring(AttributedString& string, const Font& font) {
    const Separators separators = separatorsOfLocale(kestros::bundle::currentLocaleIdentifier());
    AttributedString out;
    for (const auto& run : string.runs()) {
        const std::string_view text = run.text;
        TextAttributes styled = run.attributes;
        styled.font = font;
        // Pieces of the run that keep their attributes and pieces that take the font, in turn.
        size_t pieceStart = 0;
        bool pieceStyled = false;
        int32_t i = 0;
        const int32_t length = int32_t(text.size());
        while (i < length) {
            const int32_t at = i;
            UChar32 c = 0;
            U8_NEXT(text.data(), i, length, c);
            // Bytes that are no character are outside the set, like any other non-digit.
            const bool takesFont = c < 0 || !isDigitOrSeparator(c, separators);
            // The first character only sets the state; after that each change of state closes a
            // piece. In "12.5 km" the change comes at byte 4: "12.5" goes out with its own
            // attributes, and " km" is left for the append after the loop.
            if (at == 0) {
                pieceStyled = takesFont;
            } else if (takesFont != pieceStyled) {
                out.append(std::string(text.substr(pieceStart, size_t(at) - pieceStart)),
                           pieceStyled ? styled : run.attributes);
                pieceStart = size_t(at);
                pieceStyled = takesFont;
            }
        }
        if (pieceStart < text.size()) {
            out.append(std::string(text.substr(pieceStart)), pieceStyled ? styled : run.attributes);
        }
    }
    // Assigned only at the end, because the loop is still reading the runs of the string being
    // replaced.
    string = std::move(out);
}

}  // namespace peltomaps::PeltoNavExtras
