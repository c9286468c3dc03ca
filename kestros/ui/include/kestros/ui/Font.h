#pragma once

// Fonts: what views ask for (family, size, weight, digit form) and the font files that answer.
// Every face comes from one mapping table of fixed files that Debian packages install, so text
// looks and measures the same on every machine that has them; nothing asks the machine's font
// configuration.

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "kestros/base/Error.h"

namespace kestros::ui {

enum class FontWeight { UltraLight, Thin, Light, Regular, Medium, Semibold, Bold, Heavy, Black };

struct Font {
    std::string family;  // empty = the system font
    double size = 15;
    bool bold = false;   // kept for older callers: bold raises the weight to at least Bold
    FontWeight weight = FontWeight::Regular;
    // Every digit takes the width of the widest, so that counting numbers do not jitter.
    bool monospacedDigits = false;
    // Lower-case letters drawn as capitals at about the x-height; faces without small-capital
    // glyphs get them made from their capitals, so unit letters read as small capitals anywhere.
    bool smallCapitals = false;
    // Each ':' raised so that its dots sit around the middle of the capitals' height, between
    // digits as a clock draws them (the baseline-sitting colon of text looks low there).
    bool centeredColons = false;

    bool operator==(const Font&) const = default;

    static Font system(double size, bool bold = false) { return {{}, size, bold}; }
    static Font system(double size, FontWeight w) { return {{}, size, false, w}; }
    static Font boldSystem(double size) { return system(size, FontWeight::Bold); }
    static Font monospacedDigitSystem(double size, FontWeight w = FontWeight::Regular) {
        return {{}, size, false, w, true};
    }
    // Every character of the same width.
    static Font monospaced(double size, FontWeight w = FontWeight::Regular) { return {"Monospaced", size, false, w}; }
    // A family of the mapping table by name; unknown names get the system font.
    static Font named(std::string family, double size, FontWeight w = FontWeight::Regular) {
        return {std::move(family), size, false, w};
    }

    FontWeight effectiveWeight() const { return bold ? std::max(weight, FontWeight::Bold) : weight; }
    Font withSmallCapitals(bool on = true) const {
        Font f = *this;
        f.smallCapitals = on;
        return f;
    }
    Font withCenteredColons(bool on = true) const {
        Font f = *this;
        f.centeredColons = on;
        return f;
    }
    Font withSize(double s) const {
        Font f = *this;
        f.size = s;
        return f;
    }
};

const char* fontWeightName(FontWeight w);

// Families of scripts a font can be adjusted for, as a mask.
enum FontScripts : uint32_t {
    // Scripts whose vowel and tone marks stack above and below the letters (Thai, Lao, Khmer,
    // Myanmar, Tibetan, the Indic scripts): at a Latin point size their letters read small.
    kFontScriptsStackedMarks = 1u << 0,
};
// Whether the UTF-8 text holds a letter of one of the scripts; invalid bytes belong to none.
bool textContainsScripts(std::string_view text, uint32_t scripts);
// The font pointAdjustment points larger when the text holds a letter of one of the scripts, else
// the font as given. A size never drops below 1 point.
Font adjustedFontForScripts(std::string_view text, const Font& font, uint32_t scripts, double pointAdjustment);

namespace text {

// One loaded font file. Opaque outside the toolkit; the renderer and the layout share it.
class FontFace;
using FontFacePtr = std::shared_ptr<const FontFace>;

// Vertical metrics of a font at a size, in points: what lines are built from.
struct FontMetrics {
    double ascent = 0;    // above the baseline
    double descent = 0;   // below the baseline (positive)
    double leading = 0;   // the font's own gap between lines
    double capHeight = 0; // top of the capital letters above the baseline
    double lineHeight() const { return ascent + descent + leading; }
};

FontMetrics metrics(const Font& f);

// What a font request resolves to: the face of the family and weight, then the faces tried in
// order for characters it lacks (other scripts).
struct FontResolution {
    std::string file;     // the first face's file, relative to the font folder
    std::string package;  // the Debian package that installs it
    std::vector<std::string> fallbackFiles;
};
FontResolution resolve(const Font& f);

// The font folder: KESTROS_FONT_DIR when set, else /usr/share/fonts/truetype. These are files of
// the machine the device runs on, not of the device, so they are not under the device root.
std::filesystem::path fontDirectory();

// Every file of the mapping table and the package that installs it.
struct FontFileEntry {
    std::string file;
    std::string package;
    std::string sha256;  // the pinned contents, lower-case hex
    uintmax_t size = 0;  // bytes of the pinned file
};
const std::vector<FontFileEntry>& fontFiles();

// Loads every file of the table from dir. A missing or unreadable file is an error that names the
// file and the package to install; the first one found fails the load.
Status checkFonts(const std::filesystem::path& dir);
// The shared library's state: the same check against fontDirectory(), done once per process. A
// program that shows text calls it at start-up and stops on an error.
Status checkFonts();

// The files whose contents differ from the pinned digests, with what to do about it. Golden
// images are only meaningful with the pinned files.
std::vector<std::string> unpinnedFonts(const std::filesystem::path& dir);

}  // namespace text

}  // namespace kestros::ui
