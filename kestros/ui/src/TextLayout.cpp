#include <unicode/ubidi.h>
#include <unicode/ubrk.h>
#include <unicode/uchar.h>
#include <unicode/uscript.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>

#include "TextInternal.h"
#include "kestros/base/Strings.h"

namespace kestros::ui {

AttributedString& AttributedString::append(std::string text, TextAttributes a) {
    if (text.empty()) return *this;
    if (!runs_.empty() && runs_.back().attributes == a) runs_.back().text += text;
    else runs_.push_back({std::move(text), std::move(a)});
    return *this;
}

std::string AttributedString::string() const {
    std::string out;
    for (const auto& r : runs_) out += r.text;
    return out;
}

namespace text {

double TextLayout::lineOffset(size_t i, double boxWidth, TextAlignment a) const {
    if (i >= lines.size()) return 0;
    const TextLine& l = lines[i];
    if (a == TextAlignment::Natural) a = l.rightToLeft ? TextAlignment::Right : TextAlignment::Left;
    switch (a) {
        case TextAlignment::Center: return (boxWidth - l.width) / 2;
        case TextAlignment::Right: return boxWidth - l.width;
        default: return 0;
    }
}

namespace {

constexpr char16_t kEllipsis = 0x2026;
// Sizes beyond this are nonsense from outside; they would only make huge glyph caches.
constexpr double kMaxFontSize = 2000;

struct Style {
    Font font;
    Color color;
    const std::vector<FontFacePtr>* chain;
    double kern = 0;
    ParagraphStyle paragraph;
    // Small capitals made from capitals: the letters are shaped upper-case at glyphScale times
    // the size, while lines keep the metrics of the full size.
    bool capitals = false;
    double glyphScale = 1;
    bool smcp = false;  // the face draws its own small capitals
};

// Lower-case letters that become small capitals: those with a one-unit capital, so that every
// position of the text stays where it was.
bool takesSmallCapital(char16_t c) {
    if (U16_IS_SURROGATE(c) || !u_islower(c)) return false;
    UChar32 up = u_toupper(c);
    return up != UChar32(c) && up <= 0xFFFF && !U16_IS_SURROGATE(up);
}

// About the x-height, from the face's own heights.
double smallCapitalScale(const FontFace& f) {
    if (f.xHeight > 0 && f.capHeight > 0) return std::clamp(f.xHeight / f.capHeight, 0.5, 1.0);
    return 0.75;
}

// Paragraph values from outside kept to what a screen can show.
ParagraphStyle sane(ParagraphStyle p) {
    auto keep = [](double v, double max) { return std::isfinite(v) && v > 0 ? std::min(v, max) : 0.0; };
    p.lineHeightMultiple = keep(p.lineHeightMultiple, 100);
    p.paragraphSpacing = keep(p.paragraphSpacing, 10 * kMaxFontSize);
    return p;
}

// One paragraph: UTF-16 text with the style index of every code unit.
struct Para {
    std::u16string t;
    std::vector<uint16_t> style;
};

struct SGlyph {
    uint32_t id;
    uint32_t cluster;
    double adv, dx, dy;
};

struct Item {
    size_t start = 0, end = 0;
    uint16_t style = 0;
    uint16_t face = 0;  // index in the style's chain
    UBiDiLevel level = 0;
    std::vector<SGlyph> glyphs;  // in visual order
};

struct Shaped {
    std::vector<Item> items;
    std::vector<double> prefix;  // prefix[i] = advance of units [0, i)
    UBiDiLevel paraLevel = 0;
};

struct IcuDeleter {
    void operator()(UBreakIterator* b) const { ubrk_close(b); }
    void operator()(UBiDi* b) const { ubidi_close(b); }
};

// Break iterators are costly to open; each thread keeps one of each kind.
UBreakIterator* breaker(UBreakIteratorType type, const std::u16string& t) {
    thread_local std::unique_ptr<UBreakIterator, IcuDeleter> line, character;
    auto& slot = type == UBRK_LINE ? line : character;
    UErrorCode err = U_ZERO_ERROR;
    if (!slot) {
        // A fixed locale: the rules must not follow the machine's settings.
        slot.reset(ubrk_open(type, "en_US", nullptr, 0, &err));
        if (U_FAILURE(err)) {
            slot.reset();
            return nullptr;
        }
    }
    err = U_ZERO_ERROR;
    ubrk_setText(slot.get(), reinterpret_cast<const UChar*>(t.data()), int32_t(t.size()), &err);
    return U_FAILURE(err) ? nullptr : slot.get();
}

bool isSpace(char16_t c) { return c == u' ' || c == 0x3000 || c == 0x00A0 || (c >= 0x2000 && c <= 0x200B); }

// Characters that join the face of what comes before them when it has them.
bool followsNeighbour(char32_t c) {
    UErrorCode err = U_ZERO_ERROR;
    UScriptCode sc = uscript_getScript(UChar32(c), &err);
    return sc == USCRIPT_COMMON || sc == USCRIPT_INHERITED || u_charType(UChar32(c)) == U_NON_SPACING_MARK;
}

hb_script_t hbScript(UScriptCode sc) {
    const char* name = uscript_getShortName(sc);
    return name ? hb_script_from_string(name, -1) : HB_SCRIPT_COMMON;
}

hb_buffer_t* buffer() {
    struct Holder {
        hb_buffer_t* b = hb_buffer_create();
        ~Holder() { hb_buffer_destroy(b); }
    };
    thread_local Holder h;
    hb_buffer_clear_contents(h.b);
    return h.b;
}

Shaped shape(const Para& p, const std::vector<Style>& styles, WritingDirection dir) {
    Shaped out;
    const std::u16string& t = p.t;
    size_t n = t.size();
    out.prefix.assign(n + 1, 0);
    std::vector<UBiDiLevel> levels(n, 0);
    UBiDiLevel requested = dir == WritingDirection::RightToLeft ? 1 : dir == WritingDirection::LeftToRight ? 0 : UBIDI_DEFAULT_LTR;
    out.paraLevel = requested == 1 ? 1 : 0;
    if (n == 0) return out;
    {
        UErrorCode err = U_ZERO_ERROR;
        std::unique_ptr<UBiDi, IcuDeleter> bidi(ubidi_openSized(int32_t(n), 0, &err));
        if (U_SUCCESS(err))
            ubidi_setPara(bidi.get(), reinterpret_cast<const UChar*>(t.data()), int32_t(n), requested, nullptr, &err);
        const UBiDiLevel* lv = U_SUCCESS(err) ? ubidi_getLevels(bidi.get(), &err) : nullptr;
        if (U_SUCCESS(err) && lv) {
            levels.assign(lv, lv + n);
            out.paraLevel = ubidi_getParaLevel(bidi.get());
        }
    }
    // Script and face of every code point; neutral characters take their neighbour's.
    std::vector<UScriptCode> script(n, USCRIPT_COMMON);
    std::vector<bool> common(n, false);
    std::vector<uint16_t> face(n, 0);
    UScriptCode lastScript = USCRIPT_COMMON;
    int lastFace = -1;
    uint16_t lastStyle = 0;
    for (size_t i = 0; i < n;) {
        size_t start = i;
        UChar32 c;
        U16_NEXT(t.data(), i, n, c);
        uint16_t st = p.style[start];
        const auto& chain = *styles[st].chain;
        UErrorCode err = U_ZERO_ERROR;
        UScriptCode sc = uscript_getScript(c, &err);
        bool neutral = followsNeighbour(char32_t(c));
        bool isCommon = sc == USCRIPT_COMMON || sc == USCRIPT_INHERITED;
        if (isCommon) sc = lastScript;
        else lastScript = sc;
        int chosen = -1;
        // Invisible characters (joiners, selectors) stay with what they join: the shaper hides
        // them, and a face change would only break the sequence apart.
        bool invisible = u_hasBinaryProperty(c, UCHAR_DEFAULT_IGNORABLE_CODE_POINT);
        int8_t type = u_charType(c);
        bool mark = type == U_NON_SPACING_MARK || type == U_ENCLOSING_MARK;
        if (lastFace >= 0 && st == lastStyle) {
            const FontFace& prev = *chain[size_t(lastFace)];
            // Spaces and punctuation after an emoji go back to the text faces (the emoji face's
            // are of another width); marks such as the keycap stay on what they enclose.
            if (invisible || ((mark || (neutral && !prev.colour)) && prev.hasGlyph(char32_t(c)))) chosen = lastFace;
        }
        // Characters shown as emoji by default, or asked to be (a following U+FE0F), come in
        // colour even where a text face has a black-and-white form of them.
        bool emoji = u_hasBinaryProperty(c, UCHAR_EMOJI_PRESENTATION) || (i < n && t[i] == 0xFE0F);
        if (emoji && !invisible)
            for (size_t k = 0; k < chain.size(); ++k)
                if (chain[k]->colour && chain[k]->hasGlyph(char32_t(c))) chosen = int(k);
        for (size_t k = 0; chosen < 0 && k < chain.size(); ++k)
            if (chain[k]->hasGlyph(char32_t(c))) chosen = int(k);
        if (chosen < 0) chosen = 0;
        lastFace = chosen;
        lastStyle = st;
        for (size_t k = start; k < i; ++k) script[k] = sc, face[k] = uint16_t(chosen), common[k] = isCommon;
    }
    // Leading neutrals take the first real script.
    UScriptCode first = USCRIPT_COMMON;
    for (auto sc : script)
        if (sc != USCRIPT_COMMON) {
            first = sc;
            break;
        }
    for (auto& sc : script) {
        if (sc != USCRIPT_COMMON) break;
        sc = first;
    }
    hb_language_t lang = hb_language_from_string("en", -1);
    for (size_t i = 0; i < n;) {
        // Neutral characters join the item they stand in; an item of neutrals so far takes the
        // script of the first letter that follows.
        size_t j = i + 1;
        UScriptCode itemScript = script[i];
        bool onlyCommon = common[i];
        while (j < n && p.style[j] == p.style[i] && levels[j] == levels[i] && face[j] == face[i]) {
            if (!common[j] && script[j] != itemScript) {
                if (!onlyCommon) break;
                itemScript = script[j];
            }
            onlyCommon = onlyCommon && common[j];
            ++j;
        }
        Item item;
        item.start = i;
        item.end = j;
        item.style = p.style[i];
        item.face = face[i];
        item.level = levels[i];
        const Style& st = styles[item.style];
        const FontFace& ff = *(*st.chain)[item.face];
        hb_buffer_t* buf = buffer();
        std::u16string upper;
        if (st.capitals) {
            upper = t;
            for (size_t u = i; u < j; ++u)
                if (takesSmallCapital(upper[u])) upper[u] = char16_t(u_toupper(upper[u]));
        }
        const std::u16string& shaped = st.capitals ? upper : t;
        hb_buffer_add_utf16(buf, reinterpret_cast<const uint16_t*>(shaped.data()), int(n), unsigned(i), int(j - i));
        hb_buffer_set_direction(buf, item.level & 1 ? HB_DIRECTION_RTL : HB_DIRECTION_LTR);
        hb_buffer_set_script(buf, hbScript(itemScript));
        hb_buffer_set_language(buf, lang);
        bool mono = st.font.monospacedDigits;
        hb_feature_t features[2];
        unsigned featureCount = 0;
        if (mono) features[featureCount++] = {HB_TAG('t', 'n', 'u', 'm'), 1, HB_FEATURE_GLOBAL_START, HB_FEATURE_GLOBAL_END};
        if (st.smcp) features[featureCount++] = {HB_TAG('s', 'm', 'c', 'p'), 1, HB_FEATURE_GLOBAL_START, HB_FEATURE_GLOBAL_END};
        hb_shape(ff.hbFont, buf, featureCount ? features : nullptr, featureCount);
        unsigned count = 0;
        hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buf, &count);
        hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buf, &count);
        double k = st.font.size * st.glyphScale / ff.unitsPerEm;
        item.glyphs.reserve(count);
        for (unsigned g = 0; g < count; ++g) {
            SGlyph sg{info[g].codepoint, info[g].cluster, pos[g].x_advance * k, pos[g].x_offset * k, pos[g].y_offset * k};
            char16_t ch = info[g].cluster < n ? t[info[g].cluster] : 0;
            if (mono && ch >= u'0' && ch <= u'9' && ff.digitAdvance > 0) {
                // The font may have proportional digits only: centre each in the widest one's width.
                double wide = ff.digitAdvance * k;
                sg.dx += (wide - sg.adv) / 2;
                sg.adv = wide;
            }
            if (st.font.centeredColons && ch == u':' && ff.capHeight > 0) {
                // Raise the colon's ink centre to half the capital height.
                hb_glyph_extents_t ext{};
                if (hb_font_get_glyph_extents(ff.hbFont, sg.id, &ext) && ext.height != 0) {
                    double inkCentre = ext.y_bearing + ext.height / 2.0;  // font units, y up
                    sg.dy += (ff.capHeight / 2 - inkCentre) * k;
                }
            }
            // Letter spacing follows each character: the last glyph of its cluster carries it.
            if (st.kern != 0 && (g + 1 == count || info[g + 1].cluster != info[g].cluster)) sg.adv += st.kern;
            if (sg.cluster < n) out.prefix[sg.cluster + 1] += sg.adv;
            item.glyphs.push_back(sg);
        }
        out.items.push_back(std::move(item));
        i = j;
    }
    for (size_t i = 0; i < n; ++i) out.prefix[i + 1] += out.prefix[i];
    return out;
}

// The end of [a, b) without trailing spaces.
size_t trimEnd(const std::u16string& t, size_t a, size_t b) {
    while (b > a && isSpace(t[b - 1])) --b;
    return b;
}

double widthOf(const Shaped& s, const std::u16string& t, size_t a, size_t b) {
    b = trimEnd(t, a, b);
    return b > a ? s.prefix[b] - s.prefix[a] : 0;
}

std::string toUtf8(const std::u16string& t, size_t a, size_t b) {
    return strings::fromUtf16(std::u16string_view(t).substr(a, b - a));
}

FontMetrics faceMetrics(const FontFace& f, double size) {
    double k = size / f.unitsPerEm;
    return {f.ascent * k, f.descent * k, f.lineGap * k, f.capHeight * k};
}

// The line of units [a, b) of a shaped paragraph, trailing spaces left out.
TextLine buildLine(const Para& p, const Shaped& s, const std::vector<Style>& styles, size_t a, size_t b) {
    TextLine line;
    b = trimEnd(p.t, a, b);
    line.rightToLeft = s.paraLevel & 1;
    line.text = toUtf8(p.t, a, b);
    struct Piece {
        const Item* item;
        size_t a, b;
    };
    std::vector<Piece> pieces;
    for (const auto& it : s.items)
        if (it.end > a && it.start < b) pieces.push_back({&it, std::max(it.start, a), std::min(it.end, b)});
    // Logical style spans, for inspection.
    size_t byte = 0;
    for (const auto& pc : pieces) {
        std::string part = toUtf8(p.t, pc.a, pc.b);
        const Style& st = styles[pc.item->style];
        if (!line.spans.empty() && line.spans.back().font == st.font && line.spans.back().color == st.color)
            line.spans.back().end += part.size();
        else
            line.spans.push_back({byte, byte + part.size(), st.font, st.color});
        byte += part.size();
    }
    std::vector<UBiDiLevel> levels;
    for (const auto& pc : pieces) levels.push_back(pc.item->level);
    std::vector<int32_t> order(pieces.size());
    if (!pieces.empty()) ubidi_reorderVisual(levels.data(), int32_t(levels.size()), order.data());
    double x = 0;
    FontMetrics m;
    for (int32_t idx : order) {
        const Piece& pc = pieces[size_t(idx)];
        const Style& st = styles[pc.item->style];
        GlyphRun run;
        run.face = (*st.chain)[pc.item->face];
        run.size = st.font.size * st.glyphScale;
        run.color = st.color;
        run.rightToLeft = pc.item->level & 1;
        run.x = x;
        for (const auto& g : pc.item->glyphs) {
            if (g.cluster < pc.a || g.cluster >= pc.b) continue;
            run.glyphs.push_back({g.id, x + g.dx, -g.dy});
            x += g.adv;
        }
        run.width = x - run.x;
        FontMetrics fm = faceMetrics(*run.face, st.font.size);
        m.ascent = std::max(m.ascent, fm.ascent);
        m.descent = std::max(m.descent, fm.descent);
        m.leading = std::max(m.leading, fm.leading);
        if (!run.glyphs.empty()) line.runs.push_back(std::move(run));
    }
    if (pieces.empty()) {
        // An empty line is as high as the font it is in.
        size_t at = std::min(a, p.style.empty() ? size_t(0) : p.style.size() - 1);
        const Style& st = styles[p.style.empty() ? 0 : p.style[at]];
        m = faceMetrics(*st.chain->front(), st.font.size);
    }
    line.width = x;
    line.ascent = m.ascent;
    line.descent = m.descent;
    line.height = m.lineHeight();
    return line;
}

// Character (grapheme) boundaries of t, in order, including 0 and t.size().
std::vector<size_t> characterBoundaries(const std::u16string& t) {
    std::vector<size_t> out{0};
    if (UBreakIterator* it = breaker(UBRK_CHARACTER, t)) {
        for (int32_t e = ubrk_following(it, 0); e != UBRK_DONE; e = ubrk_next(it)) out.push_back(size_t(e));
    } else {
        for (size_t i = 1; i <= t.size(); ++i)
            if (i == t.size() || !U16_IS_TRAIL(t[i])) out.push_back(i);
    }
    if (out.back() != t.size()) out.push_back(t.size());
    return out;
}

// A paragraph of pieces of p, with an ellipsis between them, in the given direction.
TextLine ellipsisLine(const Para& p, const std::vector<Style>& styles, UBiDiLevel paraLevel, size_t headEnd,
                      size_t tailStart, uint16_t ellipsisStyle) {
    Para q;
    q.t = p.t.substr(0, trimEnd(p.t, 0, headEnd));
    q.style.assign(p.style.begin(), p.style.begin() + long(q.t.size()));
    q.t.push_back(kEllipsis);
    q.style.push_back(ellipsisStyle);
    // Spaces after the ellipsis would show as a gap; spaces before the tail are kept.
    size_t from = tailStart;
    while (from < p.t.size() && isSpace(p.t[from])) ++from;
    q.t += p.t.substr(from);
    q.style.insert(q.style.end(), p.style.begin() + long(from), p.style.end());
    Shaped s = shape(q, styles, paraLevel & 1 ? WritingDirection::RightToLeft : WritingDirection::LeftToRight);
    TextLine l = buildLine(q, s, styles, 0, q.t.size());
    l.truncated = true;
    return l;
}

// The last line of a cut text: the units [a, p.t.size()) squeezed into maxWidth with an ellipsis.
TextLine truncatedLine(const Para& full, const Shaped& s, const std::vector<Style>& styles, size_t a, size_t lineEnd,
                       double maxWidth, LineBreakMode mode) {
    Para p;
    p.t = full.t.substr(a);
    p.style.assign(full.style.begin() + long(a), full.style.end());
    size_t n = p.t.size();
    auto width = [&](size_t x, size_t y) { return widthOf(s, full.t, a + x, a + y); };
    auto bounds = characterBoundaries(p.t);
    auto styleAt = [&](size_t i) { return p.style.empty() ? uint16_t(0) : p.style[std::min(i, n - 1)]; };
    if (maxWidth <= 0) return ellipsisLine(p, styles, s.paraLevel, lineEnd - a, n, styleAt(lineEnd - a - (lineEnd > a)));
    // The ellipsis's width in the font where it goes, measured once.
    auto ellipsisWidth = [&](uint16_t st) {
        Para e{std::u16string(1, kEllipsis), {st}};
        return shape(e, styles, WritingDirection::LeftToRight).prefix.back();
    };
    auto fits = [&](const TextLine& l) { return l.width <= maxWidth + 1e-6; };
    if (mode == LineBreakMode::TruncateHead) {
        double budget = maxWidth - ellipsisWidth(styleAt(0));
        size_t k = 0;
        while (k < bounds.size() - 1 && width(bounds[k], n) > budget) ++k;
        for (; k < bounds.size(); ++k) {
            TextLine l = ellipsisLine(p, styles, s.paraLevel, 0, bounds[k], styleAt(bounds[k]));
            if (fits(l) || k == bounds.size() - 1) return l;
        }
    }
    if (mode == LineBreakMode::TruncateMiddle) {
        double budget = maxWidth - ellipsisWidth(styleAt(0));
        size_t h = 0;
        while (h + 1 < bounds.size() && width(0, bounds[h + 1]) <= budget / 2) ++h;
        size_t t = bounds.size() - 1;
        while (t > h && width(bounds[t - 1], n) + width(0, bounds[h]) <= budget) --t;
        for (; t < bounds.size(); ++t) {
            TextLine l = ellipsisLine(p, styles, s.paraLevel, bounds[h], bounds[t], styleAt(bounds[h] ? bounds[h] - 1 : 0));
            if (fits(l) || t == bounds.size() - 1) return l;
        }
    }
    // Tail: the longest head that fits with the ellipsis.
    size_t k = bounds.size() - 1;
    while (k > 0 && width(0, bounds[k]) + ellipsisWidth(styleAt(bounds[k] - 1)) > maxWidth) --k;
    for (;; --k) {
        TextLine l = ellipsisLine(p, styles, s.paraLevel, bounds[k], n, styleAt(bounds[k] ? bounds[k] - 1 : 0));
        if (fits(l) || k == 0) return l;
    }
}

// Where the line from a ends: the farthest break opportunity that fits, else the farthest
// character boundary (at least one character), so that every line makes progress.
size_t lineEnd(const Para& p, const Shaped& s, size_t a, double maxWidth, LineBreakMode mode,
               const std::vector<size_t>& chars) {
    size_t n = p.t.size();
    if (a >= n) return n;
    auto fits = [&](size_t e) { return widthOf(s, p.t, a, e) <= maxWidth * (1 + 1e-9) + 1e-9; };
    if (mode != LineBreakMode::CharWrap) {
        size_t best = 0;
        if (UBreakIterator* it = breaker(UBRK_LINE, p.t)) {
            for (int32_t e = ubrk_following(it, int32_t(a)); e != UBRK_DONE; e = ubrk_next(it)) {
                if (!fits(size_t(e))) break;
                best = size_t(e);
            }
        }
        if (best > a) return best;
    }
    auto it = std::upper_bound(chars.begin(), chars.end(), a);
    if (it == chars.end()) return n;
    size_t best = *it;
    for (++it; it != chars.end() && fits(*it); ++it) best = *it;
    // Spaces never start the next line.
    while (best < n && isSpace(p.t[best]) && mode != LineBreakMode::CharWrap) ++best;
    return best;
}

}  // namespace

TextLayout layout(const AttributedString& str, const LayoutOptions& o) {
    TextLayout out;
    std::vector<Style> styles;
    auto makeStyle = [](Font f, Color c, double kern, ParagraphStyle paragraph) {
        if (!(f.size >= 0)) f.size = 0;
        f.size = std::min(f.size, kMaxFontSize);
        Style st{std::move(f), c, nullptr, std::isfinite(kern) ? std::clamp(kern, -kMaxFontSize, kMaxFontSize) : 0,
                 sane(paragraph)};
        st.chain = &detail::faceChain(st.font);
        return st;
    };
    styles.push_back(makeStyle(o.font, o.color, o.kern, o.paragraphStyle));
    if (styles.front().chain->empty()) return out;  // no fonts: logged when the library loaded
    Para all;
    for (const auto& r : str.runs()) {
        styles.push_back(makeStyle(r.attributes.font.value_or(o.font), r.attributes.color.value_or(o.color),
                                   r.attributes.kern.value_or(o.kern),
                                   r.attributes.paragraphStyle.value_or(o.paragraphStyle)));
        const uint16_t plain = uint16_t(styles.size() - 1);
        uint16_t small = plain;
        if (styles.back().font.smallCapitals && !styles.back().chain->empty()) {
            const FontFace& face = *styles.back().chain->front();
            if (face.smallCapitalGlyphs) {
                styles.back().smcp = true;
            } else {
                Style sc = styles.back();
                sc.capitals = true;
                sc.glyphScale = smallCapitalScale(face);
                styles.push_back(std::move(sc));
                small = uint16_t(styles.size() - 1);
            }
        }
        std::u16string u = strings::toUtf16(r.text);
        all.t += u;
        for (char16_t c : u) all.style.push_back(small != plain && takesSmallCapital(c) ? small : plain);
        if (styles.size() >= 0xFFFE) break;
    }
    for (auto& c : all.t)
        if (c == u'\t' || (c < 0x20 && c != u'\n' && c != u'\r') || c == 0x7F) c = u' ';
    // Paragraphs end at line feeds, carriage returns (a CR LF pair is one end) and separators.
    if (all.t.empty()) return out;
    std::vector<Para> paras(1);
    paras.back().style.push_back(all.style.front());
    uint16_t lastStyle = 0;
    for (size_t i = 0; i < all.t.size(); ++i) {
        char16_t c = all.t[i];
        lastStyle = all.style[i];
        if (c == u'\n' || c == u'\r' || c == 0x2028 || c == 0x2029) {
            if (c == u'\r' && i + 1 < all.t.size() && all.t[i + 1] == u'\n') ++i;
            paras.emplace_back();
            paras.back().style.push_back(lastStyle);  // an empty paragraph keeps the font it is in
            continue;
        }
        if (paras.back().t.empty()) paras.back().style.clear();
        paras.back().t.push_back(c);
        paras.back().style.push_back(all.style[i]);
    }
    bool truncating = o.lineBreakMode == LineBreakMode::TruncateHead || o.lineBreakMode == LineBreakMode::TruncateTail ||
                      o.lineBreakMode == LineBreakMode::TruncateMiddle;
    // Head and middle truncation keep both ends of one line; on more lines the tail is cut.
    LineBreakMode lastMode = o.maxLines == 1 ? o.lineBreakMode : LineBreakMode::TruncateTail;
    // The paragraph style of every line: that of its paragraph's first character.
    std::vector<ParagraphStyle> lineParagraph;
    std::vector<size_t> lineParagraphIndex;
    for (size_t pi = 0; pi < paras.size(); ++pi) {
        const Para& p = paras[pi];
        Shaped s = shape(p, styles, o.direction);
        auto chars = characterBoundaries(p.t);
        // A line of a broken paragraph is shaped again on its own, so that letters at its ends
        // take their final and initial forms (Arabic joining, ligatures), in the paragraph's
        // direction.
        auto own = [&](size_t a, size_t e) {
            Para q{p.t.substr(a, e - a), {p.style.begin() + long(a), p.style.begin() + long(e)}};
            auto dir = s.paraLevel & 1 ? WritingDirection::RightToLeft : WritingDirection::LeftToRight;
            return buildLine(q, shape(q, styles, dir), styles, 0, q.t.size());
        };
        std::optional<TextLine> next;
        auto line = [&](size_t a, size_t e) {
            if (next) return std::move(*next);
            return a == 0 && e == p.t.size() ? buildLine(p, s, styles, a, e) : own(a, e);
        };
        size_t a = 0;
        do {
            size_t e = o.maxWidth > 0 ? lineEnd(p, s, a, o.maxWidth, o.lineBreakMode, chars) : p.t.size();
            next.reset();
            if (o.maxWidth > 0 && e < p.t.size()) {
                // The forms at the new ends may be wider: then the line gives up characters.
                for (TextLine l = own(a, e);; l = own(a, e)) {
                    auto prev = std::lower_bound(chars.begin(), chars.end(), e);
                    if (l.width <= o.maxWidth + 1e-6 || prev == chars.begin() || *(prev - 1) <= a) {
                        next = std::move(l);
                        break;
                    }
                    e = *(prev - 1);
                }
            }
            bool last = o.maxLines > 0 && out.lines.size() + 1 == size_t(o.maxLines);
            bool more = e < p.t.size() || pi + 1 < paras.size();
            if (last && more) {
                out.truncated = true;
                if (truncating) out.lines.push_back(truncatedLine(p, s, styles, a, e, o.maxWidth, lastMode));
                else out.lines.push_back(line(a, e));
                break;
            }
            out.lines.push_back(line(a, e));
            a = e;
        } while (a < p.t.size());
        const ParagraphStyle& ps = styles[p.style.empty() ? 0 : p.style.front()].paragraph;
        lineParagraph.resize(out.lines.size(), ps);
        lineParagraphIndex.resize(out.lines.size(), pi);
        if (out.truncated) break;
    }
    double y = 0;
    for (size_t i = 0; i < out.lines.size(); ++i) {
        auto& l = out.lines[i];
        if (i > 0) y += o.lineSpacing;
        if (i > 0 && lineParagraphIndex[i] != lineParagraphIndex[i - 1]) y += lineParagraph[i - 1].paragraphSpacing;
        const double natural = l.height;
        if (const double k = lineParagraph[i].lineHeightMultiple; k > 0) l.height = natural * k;
        l.top = y;
        l.baseline = y + (l.height - natural) + l.ascent;
        y += l.height;
        out.size.width = std::max(out.size.width, l.width);
    }
    out.size.height = y;
    return out;
}

TextLayout layout(const std::string& s, const LayoutOptions& o) { return layout(AttributedString(s), o); }

size_t previousCharacterBoundary(const std::string& s, size_t offset) {
    offset = std::min(offset, s.size());
    std::u16string u = strings::toUtf16(s.substr(0, offset));
    auto b = characterBoundaries(u);
    size_t prev = b.size() >= 2 ? b[b.size() - 2] : 0;
    size_t byte = strings::utf8OffsetForUtf16Index(s.substr(0, offset), prev);
    return byte == strings::kNotFound ? 0 : byte;
}

}  // namespace text

}  // namespace kestros::ui
