#pragma once

// Text layout: runs of attributed text shaped into glyphs of the mapping table's faces, split into
// paragraphs at line feeds, ordered by the bidirectional algorithm, broken into lines at the
// break opportunities of the text's scripts and truncated with an ellipsis. Measurement and
// drawing both use the result, so what layout computes is what the image shows.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kestros/ui/Color.h"
#include "kestros/ui/Font.h"
#include "kestros/ui/Geometry.h"

namespace kestros::ui {

enum class TextAlignment { Left, Center, Right, Natural };

enum class LineBreakMode { WordWrap, CharWrap, Clip, TruncateHead, TruncateTail, TruncateMiddle };

// How the lines of a paragraph stand. A paragraph takes the style of the run its first character
// is in.
struct ParagraphStyle {
    // Every line of the paragraph is its natural height times this (0: the natural height); the
    // difference goes above the line's glyphs, so the baselines move with it.
    double lineHeightMultiple = 0;
    // Points between the paragraph's last line and the next paragraph (none after the last one).
    double paragraphSpacing = 0;
    bool operator==(const ParagraphStyle&) const = default;
};

// Text with runs of their own font and colour (a run without them takes the defaults).
struct TextAttributes {
    std::optional<Font> font;
    std::optional<Color> color;
    std::optional<double> kern = std::nullopt;  // points added after each character (negative: tighter)
    std::optional<ParagraphStyle> paragraphStyle = std::nullopt;
    bool operator==(const TextAttributes&) const = default;
};

class AttributedString {
public:
    struct Run {
        std::string text;
        TextAttributes attributes;
        bool operator==(const Run&) const = default;
    };
    AttributedString() = default;
    explicit AttributedString(std::string text, TextAttributes a = {}) { append(std::move(text), std::move(a)); }
    // Runs with equal attributes next to each other merge.
    AttributedString& append(std::string text, TextAttributes a = {});
    const std::vector<Run>& runs() const { return runs_; }
    std::string string() const;
    bool empty() const { return runs_.empty(); }
    bool operator==(const AttributedString&) const = default;

private:
    std::vector<Run> runs_;
};

namespace text {

enum class WritingDirection { Natural, LeftToRight, RightToLeft };

struct LayoutOptions {
    Font font = Font::system(15);  // for runs without a font of their own
    Color color = Color::black();  // for runs without a colour
    double maxWidth = 0;           // <= 0: no limit (lines break only at line feeds)
    int maxLines = 0;              // 0: no limit
    LineBreakMode lineBreakMode = LineBreakMode::WordWrap;
    // Natural: each paragraph takes the direction of its first strong character.
    WritingDirection direction = WritingDirection::Natural;
    double lineSpacing = 0;        // extra points between lines
    double kern = 0;               // for runs without a kern of their own
    ParagraphStyle paragraphStyle; // for paragraphs whose first run has none of its own
};

struct PositionedGlyph {
    uint32_t index = 0;  // glyph id in the run's face
    double x = 0;        // from the line's left edge
    double y = 0;        // from the baseline, downwards
};

// Glyphs of one face, size and colour, left to right as they appear.
struct GlyphRun {
    FontFacePtr face;
    double size = 0;
    Color color;
    bool rightToLeft = false;
    double x = 0;      // left edge in the line
    double width = 0;
    std::vector<PositionedGlyph> glyphs;
};

struct TextLine {
    // A byte range of text in one font and colour.
    struct Span {
        size_t begin = 0, end = 0;
        Font font;
        Color color;
    };
    std::vector<GlyphRun> runs;   // in visual order
    std::string text;             // the line's characters in logical order, without trailing spaces
    std::vector<Span> spans;      // text's fonts and colours in logical order
    double width = 0;             // advance of the glyphs, trailing spaces left out
    double ascent = 0, descent = 0;
    double height = 0;            // ascent + descent + leading, times the line-height multiple
    double top = 0;               // from the top of the text
    double baseline = 0;          // from the top of the text
    bool rightToLeft = false;     // the paragraph's direction
    bool truncated = false;       // an ellipsis stands for text left out
};

struct TextLayout {
    std::vector<TextLine> lines;
    Size size;                    // widest line, height of all lines
    bool truncated = false;       // text was left out (cut lines or an ellipsis)
    // The x of line i in a box of the given width under an alignment.
    double lineOffset(size_t i, double boxWidth, TextAlignment a) const;
};

TextLayout layout(const AttributedString& s, const LayoutOptions& o = {});
TextLayout layout(const std::string& s, const LayoutOptions& o = {});

// Grapheme boundaries (UTF-8 byte offsets), for editing: the one before offset (0 at the start).
size_t previousCharacterBoundary(const std::string& s, size_t offset);

}  // namespace text

}  // namespace kestros::ui
