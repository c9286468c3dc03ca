/*
 * Splits a text at the two ends of a UTF-16 range into at most three runs and gives the middle run
 * the base attributes overridden by the overlay.
 */
#include "Stridelo/Setup/SRLActivityListTextSupport.h"

#include <algorithm>

#include "kestros/base/Strings.h"

namespace stridelo {

namespace {

// Byte offset of a UTF-16 offset, cut to the text; one inside a surrogate pair moves past it.
size_t byteOffsetOfUTF16(const std::string& text, uint64_t units) {
    const size_t length = kestros::strings::utf16Length(text);
    if (units >= length) return text.size();
    for (size_t i = size_t(units); i <= length; ++i)
        if (const size_t at = kestros::strings::utf8OffsetForUtf16Index(text, i); at != kestros::strings::kNotFound)
            return at;
    return text.size();
}

}  // namespace

kestros::ui::AttributedString SRLAttributedStringWithRange(const std::string& text,
                                                          const kestros::ui::TextAttributes& base, SRLTextRange range,
                                                          const kestros::ui::TextAttributes& overlay) {
    const size_t begin = byteOffsetOfUTF16(text, range.location);
    // The sum is taken in 64 bits, so a large location plus length cannot wrap round to a small
    // offset.
    const size_t end = std::max(begin, byteOffsetOfUTF16(text, uint64_t(range.location) + range.length));
    kestros::ui::TextAttributes inside = base;
    if (overlay.font) inside.font = overlay.font;
    if (overlay.color) inside.color = overlay.color;
    if (overlay.kern) inside.kern = overlay.kern;
    if (overlay.paragraphStyle) inside.paragraphStyle = overlay.paragraphStyle;
    kestros::ui::AttributedString out;
    // Empty runs are left out: range {0, 3} of "Running" gives "Run" with the merged attributes
    // and "ning" with the base ones, and nothing before them.
    if (begin > 0) out.append(text.substr(0, begin), base);
    if (end > begin) out.append(text.substr(begin, end - begin), inside);
    if (end < text.size()) out.append(text.substr(end), base);
    return out;
}

}  // namespace stridelo
