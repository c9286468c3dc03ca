/*
 * Finds whether UTF-8 text holds a character of the script groups in a bit mask, and changes a
 * font's size by a given number of points when it does.
 */
#include <unicode/uscript.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>

#include "kestros/ui/Font.h"

namespace kestros::ui {

namespace {

uint32_t scriptFamilies(UChar32 cp) {
    UErrorCode error = U_ZERO_ERROR;
    const UScriptCode script = uscript_getScript(cp, &error);
    if (U_FAILURE(error)) return 0;
    switch (script) {
    case USCRIPT_THAI:
    case USCRIPT_LAO:
    case USCRIPT_KHMER:
    case USCRIPT_MYANMAR:
    case USCRIPT_TIBETAN:
    case USCRIPT_DEVANAGARI:
    case USCRIPT_BENGALI:
    case USCRIPT_GURMUKHI:
    case USCRIPT_GUJARATI:
    case USCRIPT_ORIYA:
    case USCRIPT_TAMIL:
    case USCRIPT_TELUGU:
    case USCRIPT_KANNADA:
    case USCRIPT_MALAYALAM:
    case USCRIPT_SINHALA:
        return kFontScriptsStackedMarks;
    default:
        return 0;
    }
}

}  // namespace

bool textContainsScripts(std::string_view text, uint32_t scripts) {
    if (scripts == 0) return false;
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    // U8_NEXT works with 32-bit offsets, so text past INT32_MAX bytes is not searched.
    const auto length = static_cast<int32_t>(std::min<size_t>(text.size(), INT32_MAX));
    for (int32_t i = 0; i < length;) {
        UChar32 cp;
        U8_NEXT(bytes, i, length, cp);
        // The macro has moved i past the character already; a negative cp marks ill-formed bytes,
        // which are skipped.
        if (cp >= 0 && (scriptFamilies(cp) & scripts)) return true;
    }
    return false;
}

Font adjustedFontForScripts(std::string_view text, const Font& font, uint32_t scripts, double pointAdjustment) {
    if (!textContainsScripts(text, scripts)) return font;
    // A size of 12 with an adjustment of -2 becomes 10; the floor of 1 keeps a large negative
    // adjustment from giving a size of zero or less.
    return font.withSize(std::max(1.0, font.size + pointAdjustment));
}

}  // namespace kestros::ui
