// The search and chooser text tests over application texts: whatever the bytes, a found position
// lies within the text at or after the start and holds the needle (ignoring case); trimming gives
// a piece of the text; a text that is a whole number reads the same as its leading number;
// nothing crashes.
//
// Input: one byte, the start position; then the text and the needle, separated by the first NUL.
#include <string>

#include <kestros/base/Strings.h>

#include "FuzzSupport.h"
#include "SpokelTouch/ElementManager/SPTSearchText.h"

using namespace spokeltouch;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > kestros::fuzz::kMaxInput) return 0;
    const size_t from = data[0];
    const std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
    const size_t separator = rest.find('\0');
    const std::string text = rest.substr(0, separator);
    const std::string needle = separator == std::string::npos ? std::string() : rest.substr(separator + 1);

    const size_t at = SPTFindTextIgnoringCase(text, needle, from);
    if (at != kSPTSearchTextNotFound) {
        const std::u16string text16 = kestros::strings::toUtf16(text);
        const std::u16string needle16 = kestros::strings::toUtf16(needle);
        if (at < from) kestros::fuzz::fail("found before the start");
        if (at + needle16.size() > text16.size()) kestros::fuzz::fail("found past the end");
        const std::string found = kestros::strings::fromUtf16(text16.substr(at, needle16.size()));
        if (kestros::strings::compareCaseInsensitive(found, kestros::strings::fromUtf16(needle16)) != 0 &&
            !SPTTextContainsIgnoringCase(found, needle)) {
            kestros::fuzz::fail("found text is not the needle");
        }
    }
    const std::string trimmed = SPTTrimmedSearchText(text);
    if (text.find(trimmed) == std::string::npos) kestros::fuzz::fail("trimmed text is not a piece of the text");
    (void)SPTIsSingleNonAlphanumericCharacter(text);
    const int64_t leading = SPTIntegerValueOfText(text);
    // (The leading reading stops growing near the limits of the type.)
    constexpr int64_t kExact = 100000000000000000;
    if (auto whole = SPTStrictIntegerOfText(text); whole && *whole > -kExact && *whole < kExact && *whole != leading)
        kestros::fuzz::fail("a whole number reads otherwise as a leading number");
    (void)SPTTextContainsIgnoringCase(text, needle);
    return 0;
}
