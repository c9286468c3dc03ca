/*
 * Converts, measures, compares and formats UTF-8 text. Validation, UTF-16 lengths and offsets, and
 * conversion to UTF-16 step through the text with one decoder, so they agree on how many units a
 * malformed byte takes. Case mapping, transliteration and legacy encodings go through ICU strings
 * instead. Failures there come back as POSIX errors, while the index helpers answer with kNotFound
 * or empty text.
 */
#include "kestros/base/Strings.h"

#include <unicode/locid.h>
#include <unicode/translit.h>
#include <unicode/ucnv.h>
#include <unicode/unistr.h>

#include <cerrno>
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

namespace kestros::strings {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

struct Decoded {
    char32_t cp;
    size_t length;  // bytes consumed, at least 1
    // Tells a replaced bad byte from a genuine U+FFFD in the text, which has the same cp but is
    // valid and three bytes long.
    bool valid;
};

bool isContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// One code point at s[i]; a malformed sequence consumes one byte and reads as U+FFFD.
Decoded decode(std::string_view s, size_t i) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data()) + i;
    size_t avail = s.size() - i;
    unsigned char c = p[0];
    if (c < 0x80) return {c, 1, true};
    size_t need;
    char32_t cp, min;
    // C0 and C1 could only start overlong forms and F5 and above would exceed U+10FFFF, so they
    // fall to the last branch, as do stray continuation bytes.
    if (c >= 0xC2 && c <= 0xDF) {
        need = 1, cp = c & 0x1F, min = 0x80;
    } else if (c >= 0xE0 && c <= 0xEF) {
        need = 2, cp = c & 0x0F, min = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
        need = 3, cp = c & 0x07, min = 0x10000;
    } else {
        return {kReplacement, 1, false};
    }
    // avail includes the lead byte, so a whole sequence needs at least need + 1 bytes.
    if (avail <= need) return {kReplacement, 1, false};
    for (size_t k = 1; k <= need; ++k) {
        if (!isContinuation(p[k])) return {kReplacement, 1, false};
        // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
        cp = (cp << 6) | (p[k] & 0x3F);
    }
    // Catches what the lead byte alone can't: E0 80 80 decodes to 0, below min 0x800, and ED A0 80
    // decodes to the surrogate D800.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {kReplacement, 1, false};
    return {cp, need + 1, true};
}

size_t units(char32_t cp) { return cp >= 0x10000 ? 2 : 1; }

icu::UnicodeString toIcu(std::string_view s) {
    // ICU lengths are int32_t, so text beyond INT32_MAX bytes is cut here.
    return icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), int32_t(std::min<size_t>(s.size(), INT32_MAX))));
}

std::string fromIcu(const icu::UnicodeString& u) {
    std::string out;
    u.toUTF8String(out);
    return out;
}

int sign(int v) { return v < 0 ? -1 : v > 0 ? 1 : 0; }

bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

bool isValidUtf8(std::string_view s) {
    for (size_t i = 0; i < s.size();) {
        Decoded d = decode(s, i);
        if (!d.valid) return false;
        i += d.length;
    }
    return true;
}

std::string sanitizeUtf8(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        Decoded d = decode(s, i);
        if (d.valid) out.append(s.substr(i, d.length));
        else appendUtf8(out, kReplacement);
        i += d.length;
    }
    return out;
}

size_t utf16Length(std::string_view s) {
    size_t n = 0;
    for (size_t i = 0; i < s.size();) {
        Decoded d = decode(s, i);
        n += units(d.cp);
        i += d.length;
    }
    return n;
}

size_t utf8OffsetForUtf16Index(std::string_view s, size_t index) {
    size_t u = 0;
    for (size_t i = 0; i < s.size();) {
        // Tested before decoding, so only starts of sequences match. In "a", U+1F600, "b", index 1
        // gives byte 1, index 2 splits the pair and gives kNotFound, index 3 gives byte 5, and
        // index 4 gives the size, 6.
        if (u == index) return i;
        Decoded d = decode(s, i);
        u += units(d.cp);
        if (u > index) return kNotFound;  // between the halves of a pair
        i += d.length;
    }
    return u == index ? s.size() : kNotFound;
}

size_t utf16IndexForUtf8Offset(std::string_view s, size_t offset) {
    size_t u = 0;
    size_t i = 0;
    while (i < s.size()) {
        if (i == offset) return u;
        // Stepping over the offset means it lies inside a sequence.
        if (i > offset) return kNotFound;
        Decoded d = decode(s, i);
        u += units(d.cp);
        i += d.length;
    }
    return i == offset ? u : kNotFound;
}

std::string substringUtf16(std::string_view s, size_t location, size_t length) {
    if (location == kNotFound) return {};
    size_t start = utf8OffsetForUtf16Index(s, location);
    if (start == kNotFound) return {};
    size_t total = utf16Length(s);
    size_t end;
    // A valid start implies location <= total, so the subtraction can't wrap. Comparing with what
    // remains also keeps location + length below from overflowing for a huge length.
    if (length >= total - location) {
        end = s.size();
    } else {
        end = utf8OffsetForUtf16Index(s, location + length);
        // A range ending between the halves of a pair gives empty text too.
        if (end == kNotFound) return {};
    }
    return std::string(s.substr(start, end - start));
}

Range rangeOf(std::string_view haystack, std::string_view needle) {
    if (needle.empty()) return {};
    for (size_t pos = haystack.find(needle); pos != std::string_view::npos;
         pos = haystack.find(needle, pos + 1)) {
        size_t index = utf16IndexForUtf8Offset(haystack, pos);
        // A needle starting with a bare continuation byte can match inside a sequence, where no
        // UTF-16 index exists; the search then goes on one byte later.
        if (index != kNotFound) return {index, utf16Length(needle)};
    }
    return {};
}

void appendUtf8(std::string& out, char32_t cp) {
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = kReplacement;
    if (cp < 0x80) {
        out.push_back(char(cp));
    } else if (cp < 0x800) {
        // U+00E9 becomes C3 A9: the top bits, 3, go in the lead byte and the low six, 0x29, in the
        // next.
        out.push_back(char(0xC0 | (cp >> 6)));
        out.push_back(char(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(char(0xE0 | (cp >> 12)));
        out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(char(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(char(0xF0 | (cp >> 18)));
        out.push_back(char(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(char(0x80 | (cp & 0x3F)));
    }
}

std::u16string toUtf16(std::string_view s) {
    std::u16string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        Decoded d = decode(s, i);
        if (d.cp >= 0x10000) {
            // U+1F600 leaves 0xF600: the upper ten bits, 0x3D, give D83D and the lower ten, 0x200,
            // give DE00.
            char32_t v = d.cp - 0x10000;
            out.push_back(char16_t(0xD800 | (v >> 10)));
            out.push_back(char16_t(0xDC00 | (v & 0x3FF)));
        } else {
            out.push_back(char16_t(d.cp));
        }
        i += d.length;
    }
    return out;
}

std::string fromUtf16(std::u16string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        char32_t c = s[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
            ++i;
        }
        appendUtf8(out, c);  // a lone surrogate becomes U+FFFD there
    }
    return out;
}

size_t copyToBuffer(std::string_view s, char* buf, size_t size) {
    if (size == 0 || !buf) return 0;
    size_t n = std::min(s.size(), size - 1);
    // s[n] is the first byte left out; if it continues a sequence, the cut splits one. For 61 C3
    // A9 and size 3, n is 2 and s[2] is A9, so n backs up to 1 and only "a" is copied.
    if (n < s.size() && isContinuation(static_cast<unsigned char>(s[n]))) {
        // The cut falls inside a sequence: back up to its lead byte (at most three bytes back;
        // further back the text is malformed anyway).
        size_t k = n;
        while (k > 0 && n - k < 3 && isContinuation(static_cast<unsigned char>(s[k]))) --k;
        // With no lead byte in reach, the plain byte limit stands.
        if (!isContinuation(static_cast<unsigned char>(s[k]))) n = k;
    }
    std::memcpy(buf, s.data(), n);
    buf[n] = '\0';
    return n;
}

int compareNumeric(std::string_view a, std::string_view b) {
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (isDigit(a[i]) && isDigit(b[j])) {
            while (i < a.size() && a[i] == '0') ++i;
            while (j < b.size() && b[j] == '0') ++j;
            size_t si = i, sj = j;
            while (i < a.size() && isDigit(a[i])) ++i;
            while (j < b.size() && isDigit(b[j])) ++j;
            size_t li = i - si, lj = j - sj;
            // With leading zeros skipped, the longer run is the larger number, and equal lengths
            // compare digit by digit. No integer is parsed, so no run can overflow. "1.9" against
            // "1.10" compares lengths 1 and 2 and gives -1; "007" and "7" compare equal.
            if (li != lj) return li < lj ? -1 : 1;
            int c = a.substr(si, li).compare(b.substr(sj, lj));
            if (c) return sign(c);
            continue;
        }
        // Unsigned, so that bytes of non-ASCII characters sort after ASCII.
        auto ca = static_cast<unsigned char>(a[i]), cb = static_cast<unsigned char>(b[j]);
        if (ca != cb) return ca < cb ? -1 : 1;
        ++i, ++j;
    }
    bool aLeft = i < a.size(), bLeft = j < b.size();
    return aLeft == bLeft ? 0 : aLeft ? 1 : -1;
}

int compareCaseInsensitive(std::string_view a, std::string_view b) {
    // Full folding can change the length: "Straße" equals "STRASSE".
    return sign(toIcu(a).caseCompare(toIcu(b), U_FOLD_CASE_DEFAULT));
}

bool equalsCaseInsensitive(std::string_view a, std::string_view b) { return compareCaseInsensitive(a, b) == 0; }

std::string lowercase(std::string_view s, const char* locale) {
    icu::UnicodeString u = toIcu(s);
    // A null or empty locale means root, so results don't depend on the process's locale; "tr"
    // would lowercase "I" to a dotless i.
    u.toLower(locale && *locale ? icu::Locale(locale) : icu::Locale::getRoot());
    return fromIcu(u);
}

std::string uppercase(std::string_view s, const char* locale) {
    icu::UnicodeString u = toIcu(s);
    u.toUpper(locale && *locale ? icu::Locale(locale) : icu::Locale::getRoot());
    return fromIcu(u);
}

std::string foldCase(std::string_view s) {
    icu::UnicodeString u = toIcu(s);
    u.foldCase(U_FOLD_CASE_DEFAULT);
    return fromIcu(u);
}

Result<std::string> transliterate(std::string_view text, std::string_view transformId) {
    // Building a transliterator compiles its rules, so built ones are kept (a few ids in use).
    static std::mutex mutex;
    static auto* cache = new std::map<std::string, std::unique_ptr<icu::Transliterator>, std::less<>>;
    constexpr size_t kMaxCached = 32;

    // Held until return, not just for the lookup, because a cached transliterator is shared by all
    // callers.
    std::lock_guard l(mutex);
    auto it = cache->find(transformId);
    std::unique_ptr<icu::Transliterator> uncached;
    icu::Transliterator* t = nullptr;
    if (it != cache->end()) {
        t = it->second.get();
    } else {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::Transliterator> made(
            icu::Transliterator::createInstance(toIcu(transformId), UTRANS_FORWARD, status));
        if (U_FAILURE(status) || !made)
            return Error::posix(EINVAL, "Unknown transform \"" + std::string(transformId) + "\"");
        // The raw pointer is taken before ownership moves to the cache or to uncached. Either
        // keeps the object alive to the end of the call; once 32 ids are cached, a further id is
        // built anew on each call.
        t = made.get();
        if (cache->size() < kMaxCached) cache->emplace(std::string(transformId), std::move(made));
        else uncached = std::move(made);
    }
    icu::UnicodeString u = toIcu(text);
    t->transliterate(u);
    return fromIcu(u);
}

Result<std::string> convertToUtf8(std::string_view bytes, std::string_view charset) {
    if (bytes.size() > INT32_MAX) return Error::posix(EFBIG, "Text too large to convert");
    UErrorCode status = U_ZERO_ERROR;
    std::string name(charset);
    UConverter* conv = ucnv_open(name.c_str(), &status);
    if (U_FAILURE(status) || !conv)
        return Error::posix(EINVAL, "Unknown character set \"" + name + "\"");
    icu::UnicodeString u(bytes.data(), int32_t(bytes.size()), conv, status);
    // Closed before status is checked, so a failed conversion does not leak the converter.
    ucnv_close(conv);
    if (U_FAILURE(status)) return Error::posix(EILSEQ, "Cannot convert text from " + name);
    return fromIcu(u);
}

Result<std::string> convertFromCodePage(std::string_view bytes, int codePage) {
    switch (codePage) {
        // UTF-8 input skips ICU, so each bad byte becomes one U+FFFD as elsewhere here.
        case 65001: return std::string(sanitizeUtf8(bytes));
        case 1200: return convertToUtf8(bytes, "UTF-16LE");
        case 1201: return convertToUtf8(bytes, "UTF-16BE");
        case 20127: return convertToUtf8(bytes, "US-ASCII");
        case 28591: return convertToUtf8(bytes, "ISO-8859-1");
        default: break;
    }
    std::string n = std::to_string(codePage);
    // Converter names vary by family, so the first that opens is used: 949 tries "windows-949",
    // then "cp949", then "ibm-949". The trial converter is closed, as convertToUtf8() opens its
    // own.
    for (const std::string& name : {"windows-" + n, "cp" + n, "ibm-" + n}) {
        UErrorCode status = U_ZERO_ERROR;
        UConverter* conv = ucnv_open(name.c_str(), &status);
        if (U_FAILURE(status) || !conv) continue;
        ucnv_close(conv);
        return convertToUtf8(bytes, name);
    }
    return Error::posix(EINVAL, "Unknown code page " + n);
}

std::string_view trim(std::string_view s) {
    constexpr std::string_view kSpace = " \t\n\v\f\r";
    size_t b = s.find_first_not_of(kSpace);
    if (b == std::string_view::npos) return {};
    size_t e = s.find_last_not_of(kSpace);
    // The result is a view into s and must not outlive its storage.
    return s.substr(b, e - b + 1);
}

std::vector<std::string> split(std::string_view s, std::string_view separator) {
    std::vector<std::string> out;
    if (separator.empty()) {
        out.emplace_back(s);
        return out;
    }
    size_t start = 0;
    for (size_t pos; (pos = s.find(separator, start)) != std::string_view::npos; start = pos + separator.size())
        out.emplace_back(s.substr(start, pos - start));
    // The rest after the last separator is added even when empty: "a," gives "a" and "", and empty
    // text gives one empty field.
    out.emplace_back(s.substr(start));
    return out;
}

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i) out.append(separator);
        out.append(parts[i]);
    }
    return out;
}

std::string vformat(const char* fmt, va_list args) {
    va_list copy;
    // vsnprintf consumes its argument list, so the first pass uses a copy and leaves args for the
    // second.
    va_copy(copy, args);
    char small[256];
    int n = std::vsnprintf(small, sizeof small, fmt, copy);
    va_end(copy);
    if (n < 0) return {};
    // n excludes the NUL, so 255 bytes still fit in small, while 256 need the second pass.
    if (size_t(n) < sizeof small) return std::string(small, size_t(n));
    std::string out(size_t(n), '\0');
    // The extra byte is the string's own terminator, which vsnprintf overwrites with another NUL.
    std::vsnprintf(out.data(), out.size() + 1, fmt, args);
    return out;
}

std::string format(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    std::string s = vformat(fmt, args);
    va_end(args);
    return s;
}

}  // namespace kestros::strings
