#include "kestros/fku/TextConverter.h"

#include <unicode/ucnv.h>

#include <array>
#include <deque>
#include <mutex>
#include <unordered_map>

#include "kestros/fku/StaticLogger.h"

namespace kestros::fku {
namespace {

constexpr uint32_t kReplacement = 0xFFFD;
constexpr uint8_t kGsmQuestionMark = 0x3F;

using Table = std::array<char16_t, 128>;

// The GSM 7-bit default alphabet; the escape position reads as a no-break space on its own.
constexpr Table kDefaultAlphabet = {
    u'@',    u'\u00A3', u'$',    u'\u00A5', u'\u00E8', u'\u00E9', u'\u00F9', u'\u00EC',
    u'\u00F2', u'\u00C7', u'\n',   u'\u00D8', u'\u00F8', u'\r',   u'\u00C5', u'\u00E5',
    u'\u0394', u'_',    u'\u03A6', u'\u0393', u'\u039B', u'\u03A9', u'\u03A0', u'\u03A8',
    u'\u03A3', u'\u0398', u'\u039E', u'\u00A0', u'\u00C6', u'\u00E6', u'\u00DF', u'\u00C9',
    u' ',    u'!',    u'"',    u'#',    u'\u00A4', u'%',    u'&',    u'\'',
    u'(',    u')',    u'*',    u'+',    u',',    u'-',    u'.',    u'/',
    u'0',    u'1',    u'2',    u'3',    u'4',    u'5',    u'6',    u'7',
    u'8',    u'9',    u':',    u';',    u'<',    u'=',    u'>',    u'?',
    u'\u00A1', u'A',    u'B',    u'C',    u'D',    u'E',    u'F',    u'G',
    u'H',    u'I',    u'J',    u'K',    u'L',    u'M',    u'N',    u'O',
    u'P',    u'Q',    u'R',    u'S',    u'T',    u'U',    u'V',    u'W',
    u'X',    u'Y',    u'Z',    u'\u00C4', u'\u00D6', u'\u00D1', u'\u00DC', u'\u00A7',
    u'\u00BF', u'a',    u'b',    u'c',    u'd',    u'e',    u'f',    u'g',
    u'h',    u'i',    u'j',    u'k',    u'l',    u'm',    u'n',    u'o',
    u'p',    u'q',    u'r',    u's',    u't',    u'u',    u'v',    u'w',
    u'x',    u'y',    u'z',    u'\u00E4', u'\u00F6', u'\u00F1', u'\u00FC', u'\u00E0',
};

Table makeTurkishLocking() {
    Table t = kDefaultAlphabet;
    t[0x04] = u'\u20AC'; t[0x07] = u'\u0131'; t[0x0B] = u'\u011E'; t[0x0C] = u'\u011F';
    t[0x1C] = u'\u015E'; t[0x1D] = u'\u015F'; t[0x40] = u'\u0130'; t[0x60] = u'\u00E7';
    return t;
}

Table makePortugueseLocking() {
    Table t = kDefaultAlphabet;
    const std::pair<uint8_t, char16_t> changes[] = {
        {0x04, u'\u00EA'}, {0x06, u'\u00FA'}, {0x07, u'\u00ED'}, {0x08, u'\u00F3'}, {0x09, u'\u00E7'},
        {0x0B, u'\u00D4'}, {0x0C, u'\u00F4'}, {0x0E, u'\u00C1'}, {0x0F, u'\u00E1'}, {0x12, u'\u00AA'},
        {0x13, u'\u00C7'}, {0x14, u'\u00C0'}, {0x15, u'\u221E'}, {0x16, u'^'},    {0x17, u'\\'},
        {0x18, u'\u20AC'}, {0x19, u'\u00D3'}, {0x1A, u'|'},    {0x1C, u'\u00C2'}, {0x1D, u'\u00E2'},
        {0x1E, u'\u00CA'}, {0x40, u'\u00CD'}, {0x5B, u'\u00C3'}, {0x5C, u'\u00D5'}, {0x5D, u'\u00DA'},
        {0x60, u'~'},    {0x7B, u'\u00E3'}, {0x7C, u'\u00F5'}, {0x7D, u'`'},
    };
    for (auto [at, c] : changes) t[at] = c;
    return t;
}

using Extension = std::unordered_map<uint8_t, char16_t>;

Extension makeDefaultExtension() {
    return {{0x0A, u'\f'}, {0x14, u'^'}, {0x28, u'{'}, {0x29, u'}'}, {0x2F, u'\\'},
            {0x3C, u'['},  {0x3D, u'~'}, {0x3E, u']'}, {0x40, u'|'}, {0x65, u'\u20AC'}};
}

Extension makeTurkishSingle() {
    Extension e = makeDefaultExtension();
    e.insert({{0x47, u'\u011E'}, {0x49, u'\u0130'}, {0x53, u'\u015E'}, {0x63, u'\u00E7'},
              {0x67, u'\u011F'}, {0x69, u'\u0131'}, {0x73, u'\u015F'}});
    return e;
}

Extension makeSpanishSingle() {
    Extension e = makeDefaultExtension();
    e.insert({{0x09, u'\u00E7'}, {0x41, u'\u00C1'}, {0x49, u'\u00CD'}, {0x4F, u'\u00D3'}, {0x55, u'\u00DA'},
              {0x61, u'\u00E1'}, {0x69, u'\u00ED'}, {0x6F, u'\u00F3'}, {0x75, u'\u00FA'}});
    return e;
}

Extension makePortugueseSingle() {
    Extension e = makeDefaultExtension();
    e.insert({{0x05, u'\u00EA'}, {0x09, u'\u00E7'}, {0x0B, u'\u00D4'}, {0x0C, u'\u00F4'}, {0x0E, u'\u00C1'},
              {0x0F, u'\u00E1'}, {0x12, u'\u03A6'}, {0x13, u'\u0393'}, {0x15, u'\u03A9'}, {0x16, u'\u03A0'},
              {0x17, u'\u03A8'}, {0x18, u'\u03A3'}, {0x19, u'\u0398'}, {0x1F, u'\u00CA'}, {0x41, u'\u00C0'},
              {0x49, u'\u00CD'}, {0x4F, u'\u00D3'}, {0x55, u'\u00DA'}, {0x5B, u'\u00C3'}, {0x5C, u'\u00D5'},
              {0x61, u'\u00C2'}, {0x69, u'\u00ED'}, {0x6F, u'\u00F3'}, {0x75, u'\u00FA'}, {0x7B, u'\u00E3'},
              {0x7C, u'\u00F5'}, {0x7F, u'\u00E2'}});
    return e;
}

struct Tables {
    Table locking[4];
    Extension single[4];
    // Character -> septet of the default alphabet, and -> escaped septet per single shift.
    std::unordered_map<uint32_t, uint8_t> basic;
    std::unordered_map<uint32_t, uint8_t> escaped[4];
    std::unordered_map<uint32_t, uint32_t> latin1Fold;
    std::unordered_map<uint32_t, uint32_t> greekFold;
};

const Tables& tables() {
    static const Tables* t = [] {
        auto* made = new Tables;
        made->locking[0] = kDefaultAlphabet;
        made->locking[1] = makeTurkishLocking();
        made->locking[2] = kDefaultAlphabet;  // Spanish has no locking shift table
        made->locking[3] = makePortugueseLocking();
        made->single[0] = makeDefaultExtension();
        made->single[1] = makeTurkishSingle();
        made->single[2] = makeSpanishSingle();
        made->single[3] = makePortugueseSingle();
        for (uint8_t i = 0; i < 128; ++i) {
            if (i == TextConverter::kEscape) continue;
            made->basic.emplace(kDefaultAlphabet[i], i);
        }
        for (int id = 0; id < 4; ++id) {
            for (auto [septet, c] : made->single[id]) made->escaped[id].emplace(c, septet);
        }
        const char16_t latin[][2] = {
            {u'\u00C0', u'A'}, {u'\u00C1', u'A'}, {u'\u00C2', u'A'}, {u'\u00C3', u'A'}, {u'\u00C8', u'E'},
            {u'\u00CA', u'E'}, {u'\u00CB', u'E'}, {u'\u00CC', u'I'}, {u'\u00CD', u'I'}, {u'\u00CE', u'I'},
            {u'\u00CF', u'I'}, {u'\u00D2', u'O'}, {u'\u00D3', u'O'}, {u'\u00D4', u'O'}, {u'\u00D5', u'O'},
            {u'\u00D9', u'U'}, {u'\u00DA', u'U'}, {u'\u00DB', u'U'}, {u'\u00DD', u'Y'}, {u'\u00E1', u'a'},
            {u'\u00E2', u'a'}, {u'\u00E3', u'a'}, {u'\u00E7', u'\u00C7'}, {u'\u00EA', u'e'}, {u'\u00EB', u'e'},
            {u'\u00ED', u'i'}, {u'\u00EE', u'i'}, {u'\u00EF', u'i'}, {u'\u00F3', u'o'}, {u'\u00F4', u'o'},
            {u'\u00F5', u'o'}, {u'\u00FA', u'u'}, {u'\u00FB', u'u'}, {u'\u00FD', u'y'}, {u'\u00FF', u'y'},
            {u'\u00D0', u'D'}, {u'\u00F0', u'd'},
        };
        for (auto& p : latin) made->latin1Fold.emplace(p[0], p[1]);
        const char16_t greek[][2] = {
            {u'\u03B1', u'A'}, {u'\u03B2', u'B'}, {u'\u03B3', u'\u0393'}, {u'\u03B4', u'\u0394'},
            {u'\u03B5', u'E'}, {u'\u03B6', u'Z'}, {u'\u03B7', u'H'}, {u'\u03B8', u'\u0398'},
            {u'\u03B9', u'I'}, {u'\u03BA', u'K'}, {u'\u03BB', u'\u039B'}, {u'\u03BC', u'M'},
            {u'\u03BD', u'N'}, {u'\u03BE', u'\u039E'}, {u'\u03BF', u'O'}, {u'\u03C0', u'\u03A0'},
            {u'\u03C1', u'P'}, {u'\u03C2', u'\u03A3'}, {u'\u03C3', u'\u03A3'}, {u'\u03C4', u'T'},
            {u'\u03C5', u'Y'}, {u'\u03C6', u'\u03A6'}, {u'\u03C7', u'X'}, {u'\u03C8', u'\u03A8'},
            {u'\u03C9', u'\u03A9'}, {u'\u0391', u'A'}, {u'\u0392', u'B'}, {u'\u0395', u'E'},
            {u'\u0396', u'Z'}, {u'\u0397', u'H'}, {u'\u0399', u'I'}, {u'\u039A', u'K'},
            {u'\u039C', u'M'}, {u'\u039D', u'N'}, {u'\u039F', u'O'}, {u'\u03A1', u'P'},
            {u'\u03A4', u'T'}, {u'\u03A5', u'Y'}, {u'\u03A7', u'X'}, {u'\u03AC', u'A'},
            {u'\u03AD', u'E'}, {u'\u03AE', u'H'}, {u'\u03AF', u'I'}, {u'\u03CC', u'O'},
            {u'\u03CD', u'Y'}, {u'\u03CE', u'\u03A9'}, {u'\u0386', u'A'}, {u'\u0388', u'E'},
            {u'\u0389', u'H'}, {u'\u038A', u'I'}, {u'\u038C', u'O'}, {u'\u038E', u'Y'},
            {u'\u038F', u'\u03A9'}, {u'\u03CA', u'I'}, {u'\u03CB', u'Y'},
        };
        for (auto& p : greek) made->greekFold.emplace(p[0], p[1]);
        return made;
    }();
    return *t;
}

int clampTable(int id) { return id >= 0 && id <= 3 ? id : 0; }

// The septets of one character with the table choice: {septet} or {escape, septet}; empty when
// it has none.
struct Gsm7Form {
    uint8_t septets[2] = {0, 0};
    int count = 0;
};

Gsm7Form gsm7Form(uint32_t code, TextConverter::Ucs2ToGsm7Tables choice) {
    const Tables& t = tables();
    Gsm7Form form;
    if (choice == TextConverter::kLatin1Tables) {
        if (auto f = t.latin1Fold.find(code); f != t.latin1Fold.end()) code = f->second;
    } else if (choice == TextConverter::kGreekTables) {
        if (auto f = t.greekFold.find(code); f != t.greekFold.end()) code = f->second;
    }
    if (auto b = t.basic.find(code); b != t.basic.end()) {
        form.septets[0] = b->second;
        form.count = 1;
        return form;
    }
    const int single = choice == TextConverter::kTurkishTables ? TextConverter::kTurkish : 0;
    if (auto e = t.escaped[single].find(code); e != t.escaped[single].end()) {
        form.septets[0] = TextConverter::kEscape;
        form.septets[1] = e->second;
        form.count = 2;
    }
    return form;
}

bool isHigh(uint32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool isLow(uint32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// One UTF-8 character from text[i...]; advances i. Malformed bytes give U+FFFD, one byte each.
uint32_t decodeUtf8(const unsigned char* s, size_t n, size_t& i, bool& bad) {
    const unsigned char b0 = s[i];
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    int extra = 0;
    uint32_t cp = 0;
    uint32_t min = 0;
    if ((b0 & 0xE0) == 0xC0) {
        extra = 1; cp = b0 & 0x1F; min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        extra = 2; cp = b0 & 0x0F; min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        extra = 3; cp = b0 & 0x07; min = 0x10000;
    } else {
        ++i;
        bad = true;
        return kReplacement;
    }
    for (int k = 1; k <= extra; ++k) {
        if (i + k >= n || (s[i + k] & 0xC0) != 0x80) {
            ++i;
            bad = true;
            return kReplacement;
        }
        cp = (cp << 6) | (s[i + k] & 0x3F);
    }
    i += extra + 1;
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        bad = true;
        return kReplacement;
    }
    return cp;
}

// A code point as one converter code (both surrogates in one code above the basic plane).
uint32_t toCode(uint32_t cp) {
    if (cp < 0x10000) return cp;
    cp -= 0x10000;
    return ((0xD800 + (cp >> 10)) << 16) | (0xDC00 + (cp & 0x3FF));
}

void appendUtf8(std::deque<int64_t>& out, uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<int>(cp));
    } else if (cp < 0x800) {
        out.push_back(0xC0 | static_cast<int>(cp >> 6));
        out.push_back(0x80 | static_cast<int>(cp & 0x3F));
    } else if (cp < 0x10000) {
        out.push_back(0xE0 | static_cast<int>(cp >> 12));
        out.push_back(0x80 | static_cast<int>((cp >> 6) & 0x3F));
        out.push_back(0x80 | static_cast<int>(cp & 0x3F));
    } else {
        out.push_back(0xF0 | static_cast<int>(cp >> 18));
        out.push_back(0x80 | static_cast<int>((cp >> 12) & 0x3F));
        out.push_back(0x80 | static_cast<int>((cp >> 6) & 0x3F));
        out.push_back(0x80 | static_cast<int>(cp & 0x3F));
    }
}

int hexValue(int c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

struct IcuConverterDeleter {
    void operator()(UConverter* c) const { ucnv_close(c); }
};

}  // namespace

struct TextConverter::Layer {
    Conversion kind;
    int first = 0;
    int third = 0;
    int remaining = kUnlimited;
    std::deque<int64_t> pending;
    // Bit packing state of kinds 4 and 5.
    uint32_t bits = 0;
    int bitCount = 0;
    bool started = false;
    bool ended = false;
    bool sawSeptet = false;
    int lookahead = -1;
    std::unique_ptr<UConverter, IcuConverterDeleter> korean;
};

TextConverter::TextConverter() = default;
TextConverter::~TextConverter() = default;

void TextConverter::setSource(const char* bytes, size_t length) {
    source_.assign(bytes ? bytes : "", bytes ? length : 0);
    position_ = 0;
    exception_ = false;
}

void TextConverter::pushConversion(Conversion kind, int first, int count, int third) {
    auto layer = std::make_unique<Layer>();
    layer->kind = kind;
    layer->first = first;
    layer->third = third;
    layer->remaining = count < 0 ? 0 : count;
    if (kind == kKsc5601ToCodes) {
        UErrorCode status = U_ZERO_ERROR;
        layer->korean.reset(ucnv_open("windows-949", &status));
        if (U_FAILURE(status)) layer->korean.reset();
    }
    layers_.push_back(std::move(layer));
}

void TextConverter::popConversion() {
    if (!layers_.empty()) layers_.pop_back();
}

int TextConverter::sourceUnit() {
    if (position_ >= source_.size()) return -1;
    return static_cast<unsigned char>(source_[position_++]);
}

int64_t TextConverter::nextCode() { return pull(layers_.size()); }

std::string TextConverter::readChars(size_t maximum) {
    std::string out;
    while (out.size() < maximum) {
        const int64_t c = nextCode();
        if (c < 0) break;
        out.push_back(static_cast<char>(c & 0xFF));
    }
    return out;
}

std::string TextConverter::getBytesToCurrentOffset(size_t n) const {
    if (n > position_) n = position_;
    return source_.substr(position_ - n, n);
}

int64_t TextConverter::pull(size_t level) {
    if (level == 0) return sourceUnit();
    Layer& l = *layers_[level - 1];
    if (l.remaining <= 0) return -1;
    auto deliver = [&l](int64_t v) -> int64_t {
        if (l.remaining != kUnlimited) --l.remaining;
        return v;
    };
    if (!l.pending.empty()) {
        const int64_t v = l.pending.front();
        l.pending.pop_front();
        return deliver(v);
    }
    if (l.ended) return -1;
    const size_t below = level - 1;
    switch (l.kind) {
    case kOctetsToHex: {
        const int o = pull(below);
        if (o < 0) return -1;
        static const char digits[] = "0123456789abcdef";
        l.pending.push_back(digits[o & 0xF]);
        return deliver(digits[(o >> 4) & 0xF]);
    }
    case kHexToOctets: {
        const int hi = pull(below);
        if (hi < 0) return -1;
        const int lo = pull(below);
        if (lo < 0) return -1;
        const int h = hexValue(hi);
        const int v = hexValue(lo);
        if (h < 0 || v < 0) {
            exception_ = true;
            l.ended = true;
            return -1;
        }
        return deliver(h * 16 + v);
    }
    case kUtf8ToCodes: {
        int b0;
        if (l.lookahead >= 0) {
            b0 = l.lookahead;
            l.lookahead = -1;
        } else {
            b0 = pull(below);
        }
        if (b0 < 0) return -1;
        int need;
        uint32_t cp;
        uint32_t min;
        if (b0 < 0x80) {
            return deliver(b0);
        } else if ((b0 & 0xE0) == 0xC0) {
            need = 1; cp = b0 & 0x1F; min = 0x80;
        } else if ((b0 & 0xF0) == 0xE0) {
            need = 2; cp = b0 & 0x0F; min = 0x800;
        } else if ((b0 & 0xF8) == 0xF0) {
            need = 3; cp = b0 & 0x07; min = 0x10000;
        } else {
            exception_ = true;
            return deliver(static_cast<int>(kReplacement));
        }
        for (int k = 0; k < need; ++k) {
            const int b = pull(below);
            if (b < 0 || (b & 0xC0) != 0x80) {
                // A broken sequence costs one substitute; the byte that broke it starts the next.
                if (b >= 0) l.lookahead = b;
                exception_ = true;
                return deliver(static_cast<int>(kReplacement));
            }
            cp = (cp << 6) | static_cast<uint32_t>(b & 0x3F);
        }
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            exception_ = true;
            cp = kReplacement;
        }
        return deliver(static_cast<int64_t>(toCode(cp)));
    }
    case kCodesToUtf8: {
        const int64_t c = pull(below);
        if (c < 0) return -1;
        uint32_t code = static_cast<uint32_t>(c);
        uint32_t cp;
        if (code > 0xFFFF) {
            const uint32_t hi = code >> 16;
            const uint32_t lo = code & 0xFFFF;
            if (isHigh(hi) && isLow(lo)) {
                cp = 0x10000 + ((hi - 0xD800) << 10) + (lo - 0xDC00);
            } else {
                exception_ = true;
                cp = kReplacement;
            }
        } else if (isHigh(code) || isLow(code)) {
            exception_ = true;
            cp = kReplacement;
        } else {
            cp = code;
        }
        appendUtf8(l.pending, cp);
        const int64_t v = l.pending.front();
        l.pending.pop_front();
        return deliver(v);
    }
    case kOctetsToSeptets: {
        if (!l.started) {
            l.started = true;
            const int skip = (7 - ((l.first % 7) + 7) % 7) % 7;
            if (skip > 0) {
                const int o = pull(below);
                if (o < 0) return -1;
                l.bits = static_cast<uint32_t>(o) >> skip;
                l.bitCount = 8 - skip;
            }
        }
        if (l.bitCount < 7) {
            const int o = pull(below);
            if (o < 0) return -1;
            l.bits |= static_cast<uint32_t>(o) << l.bitCount;
            l.bitCount += 8;
        }
        const int septet = static_cast<int>(l.bits & 0x7F);
        l.bits >>= 7;
        l.bitCount -= 7;
        return deliver(septet);
    }
    case kSeptetsToOctets: {
        if (!l.started) {
            l.started = true;
            l.bitCount = (7 - ((l.first % 7) + 7) % 7) % 7;  // zero fill bits
            l.bits = 0;
        }
        while (l.bitCount < 8) {
            const int s = pull(below);
            if (s < 0) {
                l.ended = true;
                if (l.sawSeptet && l.bitCount > 0) {
                    const int v = static_cast<int>(l.bits & 0xFF);
                    l.bitCount = 0;
                    return deliver(v);
                }
                return -1;
            }
            l.sawSeptet = true;
            l.bits |= static_cast<uint32_t>(s & 0x7F) << l.bitCount;
            l.bitCount += 7;
        }
        const int v = static_cast<int>(l.bits & 0xFF);
        l.bits >>= 8;
        l.bitCount -= 8;
        return deliver(v);
    }
    case kCodesToGsm7: {
        const int64_t c = pull(below);
        if (c < 0) return -1;
        const Gsm7Form form = gsm7Form(static_cast<uint32_t>(c), static_cast<Ucs2ToGsm7Tables>(clampTable(l.first)));
        if (form.count == 0) {
            exception_ = true;
            return deliver(kGsmQuestionMark);
        }
        if (form.count == 2) l.pending.push_back(form.septets[1]);
        return deliver(form.septets[0]);
    }
    case kGsm7ToCodes: {
        const Tables& t = tables();
        const Table& locking = t.locking[clampTable(l.third)];
        const int s = pull(below);
        if (s < 0) return -1;
        if ((s & 0x7F) != kEscape) return deliver(locking[s & 0x7F]);
        const int e = pull(below);
        if (e < 0) return -1;  // a trailing escape carries nothing
        const Extension& single = t.single[clampTable(l.first)];
        if (auto f = single.find(static_cast<uint8_t>(e & 0x7F)); f != single.end()) return deliver(f->second);
        // An unknown escaped character shows as its default-table character; escape-escape is
        // reserved and shows as a blank.
        if ((e & 0x7F) == kEscape) return deliver(' ');
        return deliver(locking[e & 0x7F]);
    }
    case kUcs2ToCodes: {
        auto unit = [&]() -> int {
            const int hi = pull(below);
            if (hi < 0) return -1;
            const int lo = pull(below);
            if (lo < 0) return -1;
            return (hi << 8) | lo;
        };
        const int u = unit();
        if (u < 0) return -1;
        if (isHigh(static_cast<uint32_t>(u)) && l.remaining > 1) {
            const int v = unit();
            if (v >= 0 && isLow(static_cast<uint32_t>(v))) {
                if (l.remaining != kUnlimited) --l.remaining;  // the second unit is used up too
                return deliver(static_cast<int64_t>((static_cast<uint32_t>(u) << 16) | static_cast<uint32_t>(v)));
            }
            exception_ = true;
            if (v >= 0) l.pending.push_back(v);
            return deliver(static_cast<int>(kReplacement));
        }
        return deliver(u);
    }
    case kCodesToUcs2: {
        const int64_t c = pull(below);
        if (c < 0) return -1;
        const uint32_t code = static_cast<uint32_t>(c);
        if (code > 0xFFFF) {
            l.pending.push_back(static_cast<int>((code >> 16) & 0xFF));
            l.pending.push_back(static_cast<int>((code >> 8) & 0xFF));
            l.pending.push_back(static_cast<int>(code & 0xFF));
            return deliver(static_cast<int>((code >> 24) & 0xFF));
        }
        l.pending.push_back(static_cast<int>(code & 0xFF));
        return deliver(static_cast<int>((code >> 8) & 0xFF));
    }
    case kKsc5601ToCodes: {
        const int b0 = pull(below);
        if (b0 < 0) return -1;
        if (b0 < 0x80) return deliver(b0);
        const int b1 = pull(below);
        if (b1 < 0 || !l.korean) {
            exception_ = true;
            return deliver(static_cast<int>(kReplacement));
        }
        const char in[2] = {static_cast<char>(b0), static_cast<char>(b1)};
        UChar out[4];
        UErrorCode status = U_ZERO_ERROR;
        ucnv_reset(l.korean.get());
        const int32_t n = ucnv_toUChars(l.korean.get(), out, 4, in, 2, &status);
        if (U_FAILURE(status) || n != 1 || out[0] == 0xFFFD || out[0] == 0x1A) {
            exception_ = true;
            return deliver(static_cast<int>(kReplacement));
        }
        return deliver(out[0]);
    }
    }
    return -1;
}

size_t TextConverter::countCharactersInUtf8Message(const char* text, size_t length) {
    size_t count = 0;
    size_t i = 0;
    const auto* s = reinterpret_cast<const unsigned char*>(text);
    while (i < length) {
        bool bad = false;
        const uint32_t cp = decodeUtf8(s, length, i, bad);
        count += cp >= 0x10000 ? 2 : 1;
    }
    return count;
}

size_t TextConverter::countSeptetsInMessage(const char* text, size_t length, Ucs2ToGsm7Tables table) {
    size_t septets = 0;
    size_t i = 0;
    const auto* s = reinterpret_cast<const unsigned char*>(text);
    while (i < length) {
        bool bad = false;
        const uint32_t cp = decodeUtf8(s, length, i, bad);
        septets += static_cast<size_t>(getGsm7EncodedSize(toCode(cp), table) / 7);
    }
    return septets;
}

int TextConverter::getGsm7EncodedSize(uint32_t code, Ucs2ToGsm7Tables table) {
    return gsm7Form(code, static_cast<Ucs2ToGsm7Tables>(clampTable(table))).count == 2 ? 14 : 7;
}

bool TextConverter::isGsm7Encodable(uint32_t code, Ucs2ToGsm7Tables table) {
    return gsm7Form(code, static_cast<Ucs2ToGsm7Tables>(clampTable(table))).count > 0;
}

void TextConverter::decodeSmsDataCodingScheme(int dcs, MessageClass& messageClass, MessageEncoding& encoding,
                                              bool& flagA, bool& compressed, bool& waitingPresent,
                                              bool& waitingActive, bool& flagB, const StaticLogger* logger) {
    messageClass = kClassNone;
    encoding = kGsm7;
    flagA = compressed = waitingPresent = waitingActive = flagB = false;
    dcs &= 0xFF;
    const int group = dcs >> 4;
    if (group <= 0x7) {
        // General data coding (0x40-0x7F: the same, marked for automatic deletion).
        flagB = (dcs & 0x40) != 0;
        compressed = (dcs & 0x20) != 0;
        if (dcs & 0x10) {
            flagA = true;
            messageClass = static_cast<MessageClass>(dcs & 0x03);
        }
        switch ((dcs >> 2) & 0x03) {
        case 1: encoding = k8Bit; break;
        case 2: encoding = kUcs2; break;
        default: encoding = kGsm7; break;  // 3 is reserved: read as the default alphabet
        }
    } else if (group == 0x8) {
        // Reserved coding groups; Korean carriers use 0x84 for KSC 5601.
        encoding = dcs == 0x84 ? kKsc5601 : kGsm7;
    } else if (group <= 0xB) {
        encoding = kGsm7;
    } else if (group <= 0xE) {
        // Message waiting indication: discard (C), store GSM 7-bit (D), store UCS-2 (E).
        encoding = group == 0xE ? kUcs2 : kGsm7;
        if ((dcs & 0x03) == 0) {
            waitingPresent = true;
            waitingActive = (dcs & 0x08) != 0;
        }
    } else {
        // Data coding / message class.
        flagA = true;
        messageClass = static_cast<MessageClass>(dcs & 0x03);
        encoding = (dcs & 0x04) ? k8Bit : kGsm7;
    }
    if (logger) {
        logger->log(level::kDebug, "TP-Data-Coding-Scheme: 0x{:02x} encoding {} class {}", dcs,
                    static_cast<int>(encoding), static_cast<int>(messageClass));
    }
}

const char* TextConverter::nationalLanguageName(int id) {
    switch (id) {
    case kTurkish: return "Turkish";
    case kSpanish: return "Spanish";
    case kPortuguese: return "Portuguese";
    default: return "GSM 7 bit default alphabet";
    }
}

}  // namespace kestros::fku
