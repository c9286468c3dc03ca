/*
 * Turns a font request, a family and a weight, into an ordered chain of font faces, and checks
 * that the needed files are present and readable. One fixed table lists the files with digests and
 * sizes, another maps a family and weight class to a file. The first call that needs a face loads
 * the whole set once through library(); metrics() and faceChain() then read that shared state.
 * resolve() gives the same chain as file names, from the tables alone. checkFonts(dir) and
 * unpinnedFonts(dir) go back to the disk on each call.
 */
#include <ft2build.h>
#include FT_FREETYPE_H

#include <cairo-ft.h>
#include <hb-ot.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <fstream>
#include <iterator>
#include <mutex>
#include <strings.h>

#include "TextInternal.h"
#include "kestros/log/Log.h"
#include "kestros/security/Digest.h"
#include "kestros/security/Encoding.h"

namespace kestros::ui {

const char* fontWeightName(FontWeight w) {
    switch (w) {
        case FontWeight::UltraLight: return "ultralight";
        case FontWeight::Thin: return "thin";
        case FontWeight::Light: return "light";
        case FontWeight::Regular: return "regular";
        case FontWeight::Medium: return "medium";
        case FontWeight::Semibold: return "semibold";
        case FontWeight::Bold: return "bold";
        case FontWeight::Heavy: return "heavy";
        case FontWeight::Black: return "black";
    }
    return "regular";
}

namespace text {

namespace {

constexpr const char* kErrorDomain = "kestros.ui.font";
enum { kFontMissing = 1, kFontUnreadable = 2 };

// The mapping table. Files are relative to the font folder; the digests pin the versions the
// golden images were drawn with.
enum FileIndex { kSans, kSansBold, kSansLight, kMono, kMonoBold, kThai, kThaiBold, kCJK, kHangul, kHangulBold, kEmoji, kFileCount };
// Rows stand in FileIndex order because the enumerator is the index: a new file needs its
// enumerator and its row at the same position.
const FontFileEntry& fileEntry(int i) {
    static const std::vector<FontFileEntry> files = {
        {"dejavu/DejaVuSans.ttf", "fonts-dejavu-core", "abdc775b21b1bc470d50c97e790d276f2054b7504e56e5bd3e64f48d68582322", 759720},
        {"dejavu/DejaVuSans-Bold.ttf", "fonts-dejavu-core", "0d977336a6d5fba34eab8e3199eb218327161b5143749f802982c2bc34df0c96", 708920},
        {"dejavu/DejaVuSans-ExtraLight.ttf", "fonts-dejavu-extra", "af1ca215bce59dade18223e4591340f2a07d2e193a87356cd216fcc09da70f02", 355824},
        {"dejavu/DejaVuSansMono.ttf", "fonts-dejavu-core", "0f5db4f1749979d961019838b160bec74abdf7f9eca69553fe1aa856bbff49a4", 343140},
        {"dejavu/DejaVuSansMono-Bold.ttf", "fonts-dejavu-core", "2964f6dac8e6e9d71613928340f17bf868e9ea51692cca333c79e74962f02233", 334268},
        {"tlwg/Loma.ttf", "fonts-tlwg-loma-ttf", "a3083528415b2023c3104b8778d56de293a44d868f595c757b108c4f33144b26", 86008},
        {"tlwg/Loma-Bold.ttf", "fonts-tlwg-loma-ttf", "d8d7e7b545666f8552e3bbf36b792f532f9bd009c2d6ca8f649ca8b16a42fd66", 83892},
        {"droid/DroidSansFallbackFull.ttf", "fonts-droid-fallback", "acb6440a713d880a13a21b468ba7cd43f5a2b2934972e51be791c880730777b8", 4033420},
        {"nanum/NanumGothic.ttf", "fonts-nanum", "48a28e97b34fc8e5b157657633670cd1b7de126cfc414da65ce9c3d5bc8be733", 4691820},
        {"nanum/NanumGothicBold.ttf", "fonts-nanum", "454eb3f503f377782a99eb84fc4bb7dde22a0f075d41b47427737f2985053bc9", 4642244},
        {"noto/NotoColorEmoji.ttf", "fonts-noto-color-emoji", "e5899ed38b8ed83e08bd3ac5de09791e9d19d288333a796de1d35ad17396f1ec", 10980856},
    };
    return files[size_t(i)];
}

// Weights fold into three classes: the families have a light, a book and a bold face.
enum WeightClass { kLight, kRegular, kBold, kClassCount };
// The comparisons rely on FontWeight values rising with weight. Medium still gives kRegular, while
// Semibold is past it and gives kBold.
WeightClass weightClass(FontWeight w) {
    if (w <= FontWeight::Light) return kLight;
    if (w <= FontWeight::Medium) return kRegular;
    return kBold;
}

struct Family {
    std::vector<const char*> names;  // matched without regard to case
    int faces[kClassCount];
};
// The system family must stay first, since familyIndex falls back to 0, and the number of rows
// must match the first dimension of Library::chains. Monospaced has no light file, so kMono serves
// two classes.
const std::vector<Family>& families() {
    static const std::vector<Family> f = {
        {{"", "System", "DejaVu Sans"}, {kSansLight, kSans, kSansBold}},
        {{"Monospaced", "DejaVu Sans Mono"}, {kMono, kMono, kMonoBold}},
    };
    return f;
}

// What follows a family's own face: the sans face of the class for the scripts the light and
// monospaced faces lack (Arabic, Hebrew), Thai, Chinese and Japanese, then Korean (after the
// Chinese face, so that ideographs never mix two designs), then emoji in colour.
std::vector<int> chainFiles(int first, WeightClass c) {
    // The search before each push keeps a file from appearing twice. In class kRegular, kSans
    // gives kSans, kThai, kCJK, kHangul, kEmoji; kMono gives six entries, with kSans second. Light
    // faces get the regular fallbacks, as only kBold picks bold ones.
    std::vector<int> files{first};
    bool bold = c == kBold;
    for (int f : {bold ? int(kSansBold) : int(kSans), bold ? int(kThaiBold) : int(kThai), int(kCJK),
                  bold ? int(kHangulBold) : int(kHangul), int(kEmoji)})
        if (std::find(files.begin(), files.end(), f) == files.end()) files.push_back(f);
    return files;
}

size_t familyIndex(const std::string& name) {
    const auto& fs = families();
    for (size_t i = 0; i < fs.size(); ++i)
        for (const char* n : fs[i].names)
            if (strcasecmp(n, name.c_str()) == 0) return i;
    return 0;  // unknown families get the system font
}

Error fontError(int code, const std::filesystem::path& dir, const FontFileEntry& e, const std::string& what) {
    return Error(kErrorDomain, code,
                 "font file " + (dir / e.file).string() + " " + what + ": install the Debian package " + e.package);
}

// Opens every file with FreeType; calls keep(index, face) for each, or closes it.
Status openAll(FT_Library ft, const std::filesystem::path& dir, const std::function<void(int, FT_Face)>& keep) {
    // Stops at the first failure, so the error names one file even if several are bad. Faces
    // already passed to keep stay with their receiver and are not closed here.
    for (int i = 0; i < kFileCount; ++i) {
        const auto& e = fileEntry(i);
        std::error_code ec;
        auto path = dir / e.file;
        if (!std::filesystem::is_regular_file(path, ec)) return fontError(kFontMissing, dir, e, "is missing");
        FT_Face face = nullptr;
        // Outline faces, or the colour bitmaps of the emoji face (which the renderer scales).
        if (FT_New_Face(ft, path.c_str(), 0, &face) != 0 || !face || !(FT_IS_SCALABLE(face) || FT_HAS_COLOR(face))) {
            if (face) FT_Done_Face(face);
            return fontError(kFontUnreadable, dir, e, "is not a readable font");
        }
        // From here the receiver owns the face; without one, the call is a pure check.
        if (keep) keep(i, face);
        else FT_Done_Face(face);
    }
    return {};
}

// Filled once by library() and only read afterwards. faces is in FileIndex order, and the chains
// point to those same faces, so a face used by several chains is loaded once. When status is an
// error, faces and chains are empty.
struct Library {
    Status status;
    std::vector<FontFacePtr> faces;
    std::vector<FontFacePtr> chains[2][kClassCount];  // [family][weight class]
};

// The font's own cap height (its OS/2 table); a font that gives none measures its "H".
double capHeightOf(hb_font_t* font) {
    // The result is in font units, because makeFace sets the scale to the units per em before
    // calling this. A table value of 0 counts as missing.
    hb_position_t cap = 0;
    if (hb_ot_metrics_get_position(font, HB_OT_METRICS_TAG_CAP_HEIGHT, &cap) && cap > 0) return double(cap);
    hb_codepoint_t g = 0;
    hb_glyph_extents_t e{};
    if (hb_font_get_nominal_glyph(font, U'H', &g) && hb_font_get_glyph_extents(font, g, &e) && e.y_bearing > 0)
        return double(e.y_bearing);
    return 0;
}

// The height of the lower-case letters (OS/2 table); a font that gives none measures its "x".
double xHeightOf(hb_font_t* font) {
    hb_position_t x = 0;
    if (hb_ot_metrics_get_position(font, HB_OT_METRICS_TAG_X_HEIGHT, &x) && x > 0) return double(x);
    hb_codepoint_t g = 0;
    hb_glyph_extents_t e{};
    if (hb_font_get_nominal_glyph(font, U'x', &g) && hb_font_get_glyph_extents(font, g, &e) && e.y_bearing > 0)
        return double(e.y_bearing);
    return 0;
}

bool hasSmallCapitalGlyphs(hb_face_t* face) {
    // A font lists a bounded number of features; walk them in pages.
    hb_tag_t tags[64];
    // With 100 features the first page gives 64 and the walk goes on; the second starts at 64,
    // gives 36 and stops at 100. The limit of 4096 ends the walk whatever total the font reports.
    for (unsigned start = 0; start < 4096; start += 64) {
        unsigned count = 64;
        // HarfBuzz reads count as the room in tags and overwrites it with the number written, so
        // it must be set again for each page.
        unsigned total = hb_ot_layout_table_get_feature_tags(face, HB_OT_TAG_GSUB, start, &count, tags);
        for (unsigned i = 0; i < count; ++i)
            if (tags[i] == HB_TAG('s', 'm', 'c', 'p')) return true;
        if (count == 0 || start + count >= total) break;
    }
    return false;
}

// Builds one face on two readers of the same file: FreeType for drawing through cairo, HarfBuzz
// for shaping and measuring. ft must stay open while the result is in use, since ftFace and
// cairoFace both refer to it.
std::shared_ptr<FontFace> makeFace(const std::filesystem::path& dir, int index, FT_Face ft) {
    const auto& e = fileEntry(index);
    auto face = std::make_shared<FontFace>();
    face->file = e.file;
    face->package = e.package;
    face->ftFace = ft;
    face->colour = FT_HAS_COLOR(ft);
    // The shaper reads the font's own tables; hinting never enters measurement.
    hb_blob_t* blob = hb_blob_create_from_file((dir / e.file).c_str());
    hb_face_t* hbFace = hb_face_create(blob, 0);
    // The destroy calls drop only this function's reference: the HarfBuzz face holds the blob and
    // the font holds the face. The face is released after its units per em and features are read.
    hb_blob_destroy(blob);
    face->hbFont = hb_font_create(hbFace);
    face->unitsPerEm = double(hb_face_get_upem(hbFace));
    face->smallCapitalGlyphs = hasSmallCapitalGlyphs(hbFace);
    hb_face_destroy(hbFace);
    int upem = int(face->unitsPerEm);
    // One unit of scale per font unit makes the measurements below come out in font units, so this
    // has to precede them. metrics() later divides by unitsPerEm.
    hb_font_set_scale(face->hbFont, upem, upem);
    hb_font_extents_t ext{};
    hb_font_get_h_extents(face->hbFont, &ext);
    face->ascent = double(ext.ascender);
    // HarfBuzz gives depth below the baseline as a negative number; the sign is turned so that
    // descent is positive.
    face->descent = -double(ext.descender);
    face->lineGap = double(ext.line_gap);
    face->capHeight = capHeightOf(face->hbFont);
    face->xHeight = xHeightOf(face->hbFont);
    for (char32_t d = U'0'; d <= U'9'; ++d) {
        hb_codepoint_t g = 0;
        if (hb_font_get_nominal_glyph(face->hbFont, d, &g))
            face->digitAdvance = std::max(face->digitAdvance, double(hb_font_get_glyph_h_advance(face->hbFont, g)));
    }
    // Outlines as designed: the renderer switches hinting off as well.
    face->cairoFace = cairo_ft_font_face_create_for_ft_face(
        ft, FT_LOAD_NO_HINTING | FT_LOAD_NO_AUTOHINT | (FT_HAS_COLOR(ft) ? FT_LOAD_COLOR : 0));
    return face;
}

// The first caller loads the fonts while other threads wait, as the language guarantees for a
// function's static. A failure is kept too, so fonts installed later are not noticed until the
// process restarts.
Library& library() {
    // Never freed: cairo's font caches refer to the faces until the process ends.
    static Library* lib = [] {
        auto* l = new Library;
        FT_Library ft = nullptr;
        if (FT_Init_FreeType(&ft) != 0) {
            l->status = Error(kErrorDomain, kFontUnreadable, "cannot start FreeType");
            return l;
        }
        auto dir = fontDirectory();
        // Sized beforehand because faces arrive by index. Being local, the list also keeps a
        // partial load out of the library: on failure l->faces is not assigned.
        std::vector<std::shared_ptr<FontFace>> faces(kFileCount);
        l->status = openAll(ft, dir, [&](int i, FT_Face f) { faces[size_t(i)] = makeFace(dir, i, f); });
        if (!l->status.ok()) {
            KESTROS_LOG(log::kErr, "text cannot be drawn: {}", l->status.error().localizedDescription());
            return l;
        }
        l->faces.assign(faces.begin(), faces.end());
        // Chains are built ahead so that faceChain is a plain lookup. The 2 must follow the rows
        // of families().
        for (size_t fam = 0; fam < 2; ++fam)
            for (int c = 0; c < kClassCount; ++c)
                for (int file : chainFiles(families()[fam].faces[c], WeightClass(c)))
                    l->chains[fam][c].push_back(l->faces[size_t(file)]);
        // The size is a cheap sign of another version; unpinnedFonts compares the contents.
        for (const auto& e : fontFiles()) {
            std::error_code ec;
            // A mismatch is only logged and leaves status as it is, so text is still drawn.
            auto size = std::filesystem::file_size(dir / e.file, ec);
            if (!ec && size != e.size)
                KESTROS_LOG(log::kWarning, "font file {} is not the pinned version ({} bytes, expected {}): text may "
                            "look different; reinstall the Debian package {} of Debian 12",
                            (dir / e.file).string(), size, e.size, e.package);
        }
        return l;
    }();
    return *lib;
}

}  // namespace

std::filesystem::path fontDirectory() {
    const char* dir = std::getenv("KESTROS_FONT_DIR");
    return dir && *dir ? std::filesystem::path(dir) : std::filesystem::path("/usr/share/fonts/truetype");
}

const std::vector<FontFileEntry>& fontFiles() {
    static const std::vector<FontFileEntry> all = [] {
        std::vector<FontFileEntry> v;
        for (int i = 0; i < kFileCount; ++i) v.push_back(fileEntry(i));
        return v;
    }();
    return all;
}

// Uses a FreeType instance of its own and keeps no face, so each face is closed before the
// instance is. The loaded library plays no part.
Status checkFonts(const std::filesystem::path& dir) {
    FT_Library ft = nullptr;
    if (FT_Init_FreeType(&ft) != 0) return Error(kErrorDomain, kFontUnreadable, "cannot start FreeType");
    Status st = openAll(ft, dir, {});
    FT_Done_FreeType(ft);
    return st;
}

Status checkFonts() { return library().status; }

std::vector<std::string> unpinnedFonts(const std::filesystem::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fontFiles()) {
        std::ifstream in(dir / e.file, std::ios::binary);
        if (!in) continue;  // missing files are checkFonts' business
        std::vector<uint8_t> data{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        std::string digest = security::hexEncode(security::sha256(data));
        if (digest != e.sha256)
            out.push_back("font file " + (dir / e.file).string() + " is not the pinned version (sha256 " + digest +
                          ", expected " + e.sha256 + "): text may look different; reinstall the Debian package " +
                          e.package + " of Debian 12");
    }
    return out;
}

// Opens no font file, so it answers even when loading fails. Monospaced with an effective weight
// of Bold gives DejaVuSansMono-Bold.ttf, with DejaVuSans-Bold.ttf as the first fallback and
// Loma-Bold.ttf as the second.
FontResolution resolve(const Font& f) {
    size_t fam = familyIndex(f.family);
    WeightClass c = weightClass(f.effectiveWeight());
    auto files = chainFiles(families()[fam].faces[c], c);
    FontResolution r;
    r.file = fileEntry(files.front()).file;
    r.package = fileEntry(files.front()).package;
    for (size_t i = 1; i < files.size(); ++i) r.fallbackFiles.push_back(fileEntry(files[i]).file);
    return r;
}

// Only the first face of the chain counts, so fallback glyphs do not change these numbers. With
// 1000 units per em and a size of 20, k is 0.02 and an ascent of 900 units becomes 18. A failed
// load gives an empty result.
FontMetrics metrics(const Font& f) {
    const auto& chain = detail::faceChain(f);
    if (chain.empty()) return {};
    const FontFace& face = *chain.front();
    double k = f.size / face.unitsPerEm;
    return {face.ascent * k, face.descent * k, face.lineGap * k, face.capHeight * k};
}

namespace detail {

// The reference points to data that lives until the process ends. After a failed load the chain is
// empty, so callers have to test for that before they take its front.
const std::vector<FontFacePtr>& faceChain(const Font& f) {
    static const std::vector<FontFacePtr> none;
    Library& lib = library();
    if (!lib.status.ok()) return none;
    return lib.chains[familyIndex(f.family)][weightClass(f.effectiveWeight())];
}

}  // namespace detail

}  // namespace text

}  // namespace kestros::ui
