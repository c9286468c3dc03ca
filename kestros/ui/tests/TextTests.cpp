// Text layout in the fonts' own metrics: the font table, measurement, line breaking, truncation,
// right-to-left order, digit forms, fallback faces, and that the drawn glyphs stay where layout
// put them.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "kestros/testing/DeviceTest.h"
#include "kestros/ui/Label.h"
#include "kestros/ui/Renderer.h"

namespace kestros::ui {
namespace {

namespace fs = std::filesystem;

constexpr const char* kEllipsis = "\u2026";

class TextTest : public testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        ASSERT_TRUE(text::checkFonts().ok()) << text::checkFonts().error().description();
    }
    static text::LayoutOptions opts(Font f, double maxWidth = 0, int maxLines = 0,
                                    LineBreakMode mode = LineBreakMode::WordWrap) {
        text::LayoutOptions o;
        o.font = std::move(f);
        o.maxWidth = maxWidth;
        o.maxLines = maxLines;
        o.lineBreakMode = mode;
        return o;
    }
    static std::vector<std::string> lines(const text::TextLayout& l) {
        std::vector<std::string> out;
        for (const auto& line : l.lines) out.push_back(line.text);
        return out;
    }
};

TEST_F(TextTest, FontTableMapsFamiliesAndWeightsToPackagedFiles) {
    struct Case {
        Font font;
        const char* file;
        const char* package;
    };
    const Case cases[] = {
        {Font::system(15), "dejavu/DejaVuSans.ttf", "fonts-dejavu-core"},
        {Font::system(15, true), "dejavu/DejaVuSans-Bold.ttf", "fonts-dejavu-core"},
        {Font::system(8.5, FontWeight::Medium), "dejavu/DejaVuSans.ttf", "fonts-dejavu-core"},
        {Font::system(15, FontWeight::Semibold), "dejavu/DejaVuSans-Bold.ttf", "fonts-dejavu-core"},
        {Font::system(23, FontWeight::Light), "dejavu/DejaVuSans-ExtraLight.ttf", "fonts-dejavu-extra"},
        {Font::monospacedDigitSystem(32, FontWeight::Black), "dejavu/DejaVuSans-Bold.ttf", "fonts-dejavu-core"},
        {Font::monospaced(12), "dejavu/DejaVuSansMono.ttf", "fonts-dejavu-core"},
        {Font::named("dejavu sans mono", 12, FontWeight::Bold), "dejavu/DejaVuSansMono-Bold.ttf", "fonts-dejavu-core"},
        {Font::named("No Such Family", 12), "dejavu/DejaVuSans.ttf", "fonts-dejavu-core"},
    };
    for (const auto& c : cases) {
        auto r = text::resolve(c.font);
        EXPECT_EQ(r.file, c.file) << c.font.family << " " << fontWeightName(c.font.effectiveWeight());
        EXPECT_EQ(r.package, c.package) << c.file;
        // Thai, the Chinese and Japanese face, Korean, then emoji follow every family.
        ASSERT_GE(r.fallbackFiles.size(), 4u);
        auto n = r.fallbackFiles.size();
        EXPECT_EQ(r.fallbackFiles[n - 4].rfind("tlwg/Loma", 0), 0u);
        EXPECT_EQ(r.fallbackFiles[n - 3], "droid/DroidSansFallbackFull.ttf");
        EXPECT_EQ(r.fallbackFiles[n - 2].rfind("nanum/NanumGothic", 0), 0u);
        EXPECT_EQ(r.fallbackFiles[n - 1], "noto/NotoColorEmoji.ttf");
    }
    EXPECT_TRUE(text::unpinnedFonts(text::fontDirectory()).empty());
}

TEST_F(TextTest, MissingOrBrokenFontIsAnErrorNamingThePackage) {
    fs::path empty = root() / "fonts-empty";
    fs::create_directories(empty);
    auto missing = text::checkFonts(empty);
    ASSERT_FALSE(missing.ok());
    EXPECT_NE(missing.error().description().find("dejavu/DejaVuSans.ttf is missing"), std::string::npos)
        << missing.error().description();
    EXPECT_NE(missing.error().description().find("install the Debian package fonts-dejavu-core"), std::string::npos);

    // Every real file but the Thai face, which is garbage.
    fs::path broken = root() / "fonts-broken";
    for (const auto& f : text::fontFiles()) {
        fs::create_directories((broken / f.file).parent_path());
        if (f.file == "tlwg/Loma.ttf") std::ofstream(broken / f.file) << "not a font";
        else fs::create_symlink(text::fontDirectory() / f.file, broken / f.file);
    }
    auto bad = text::checkFonts(broken);
    ASSERT_FALSE(bad.ok());
    EXPECT_NE(bad.error().description().find("Loma.ttf is not a readable font: install the Debian package fonts-tlwg-loma-ttf"),
              std::string::npos)
        << bad.error().description();
    auto unpinned = text::unpinnedFonts(broken);
    ASSERT_EQ(unpinned.size(), 1u);
    EXPECT_NE(unpinned.front().find("Loma.ttf is not the pinned version"), std::string::npos);
}

// A fresh process whose font folder lacks the files: the start-up check names the package, a
// label measures and draws nothing rather than boxes, and a screenshot says why.
TEST(TextStartupTest, MissingFontsFailAtStartNamingThePackage) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            ::setenv("KESTROS_FONT_DIR", "/nonexistent/kestros-fonts", 1);
            auto st = text::checkFonts();
            if (st.ok()) std::_Exit(0);
            std::fprintf(stderr, "start-up: %s\n", st.error().localizedDescription().c_str());
            auto label = Label::create({0, 0, 100, 20}, "Hello");
            bool empty = label->sizeThatFits({100, 20}) == Size{} && renderView(*label).ok();
            std::_Exit(empty ? 3 : 4);
        },
        ::testing::ExitedWithCode(3),
        "start-up: font file /nonexistent/kestros-fonts/dejavu/DejaVuSans.ttf is missing: install the Debian package "
        "fonts-dejavu-core");
}

TEST_F(TextTest, MeasuresInTheFontsMetrics) {
    Font f = Font::system(20);
    auto m = text::metrics(f);
    // DejaVu Sans: ascender 1901, descender 483 of 2048 units.
    EXPECT_DOUBLE_EQ(m.ascent, 20 * 1901 / 2048.0);
    EXPECT_DOUBLE_EQ(m.descent, 20 * 483 / 2048.0);
    EXPECT_DOUBLE_EQ(text::lineHeight(f), m.lineHeight());
    // Proportional: narrow letters are narrow; the advance scales with the size (no hinting).
    EXPECT_LT(text::advance("iiii", f), text::advance("MMMM", f) / 2);
    EXPECT_DOUBLE_EQ(text::advance("Hello", Font::system(30)), 1.5 * text::advance("Hello", f));
    // Kerning and shaping: a pair is not the sum of its letters.
    EXPECT_LT(text::advance("AV", f), text::advance("A", f) + text::advance("V", f));
    EXPECT_GT(text::advance("Hello", Font::system(20, true)), text::advance("Hello", f));
    // Letter spacing after every character, per run or for the whole text.
    auto spaced = opts(f);
    spaced.kern = -0.6;
    EXPECT_NEAR(text::layout("Hello", spaced).size.width, text::advance("Hello", f) - 5 * 0.6, 1e-9);
    auto runKern = text::layout(AttributedString("ab").append("cd", {std::nullopt, std::nullopt, 2.0}), opts(f));
    EXPECT_NEAR(runKern.size.width, text::advance("abcd", f) + 2 * 2.0, 1e-9);
    // Spaces at a line's end are not part of its width.
    EXPECT_DOUBLE_EQ(text::advance("Hello   ", f), text::advance("Hello", f));

    auto l = text::layout("one\n\nthree", opts(f));
    ASSERT_EQ(l.lines.size(), 3u);
    EXPECT_EQ(l.lines[1].text, "");
    EXPECT_DOUBLE_EQ(l.lines[1].height, m.lineHeight());  // an empty line keeps its font's height
    EXPECT_DOUBLE_EQ(l.size.height, 3 * m.lineHeight());
    EXPECT_DOUBLE_EQ(l.lines[2].baseline, 2 * m.lineHeight() + m.ascent);
    EXPECT_DOUBLE_EQ(l.size.width, text::advance("three", f));
}

TEST(FontScriptsTest, TheFontGrowsOnlyForTextOfTheAskedScripts) {
    const Font base = Font::system(10, FontWeight::Medium);
    struct Case {
        const char* name;
        std::string text;
        uint32_t scripts;
        double size;
    } cases[] = {
        {"latin", "Power Reserve", kFontScriptsStackedMarks, 10},
        {"thai", "\u0E1B\u0E23\u0E30\u0E2B\u0E22\u0E31\u0E14", kFontScriptsStackedMarks, 11.5},
        {"devanagari among latin", "Mode \u0935\u093F\u0926\u094D\u092F\u0941\u0924", kFontScriptsStackedMarks, 11.5},
        {"arabic is not of the family", "\u0627\u062D\u062A\u064A\u0627\u0637\u064A", kFontScriptsStackedMarks, 10},
        {"no scripts asked", "\u0E1B\u0E23\u0E30", 0, 10},
        {"invalid bytes", std::string("\xE0\xB8") + "\xFF\xC0", kFontScriptsStackedMarks, 10},
        {"empty", "", kFontScriptsStackedMarks, 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Font f = adjustedFontForScripts(c.text, base, c.scripts, 1.5);
        EXPECT_DOUBLE_EQ(f.size, c.size);
        EXPECT_EQ(f.withSize(base.size), base) << "only the size changes";
    }
    EXPECT_DOUBLE_EQ(adjustedFontForScripts("\u0E1B", Font::system(2), kFontScriptsStackedMarks, -5).size, 1) << "never below a point";
}

TEST_F(TextTest, MonospacedDigitsShareOneWidth) {
    for (Font f : {Font::monospacedDigitSystem(32, FontWeight::Medium), Font::monospacedDigitSystem(17, FontWeight::Light),
                   Font::monospaced(14)}) {
        double w = text::advance("0", f);
        for (const char* s : {"1", "7", "4"}) EXPECT_DOUBLE_EQ(text::advance(s, f), w) << s;
        EXPECT_DOUBLE_EQ(text::advance("10:11", f), text::advance("88:88", f));
    }
    // Monospaced letters too in the monospaced family.
    EXPECT_DOUBLE_EQ(text::advance("iiii", Font::monospaced(14)), text::advance("MMMM", Font::monospaced(14)));
}

TEST_F(TextTest, SmallCapitalsAreCapitalsAtAboutTheXHeight) {
    const Font plain = Font::system(28, FontWeight::Semibold);
    const Font small = plain.withSmallCapitals();
    // Capitals at about the x-height: narrower than full capitals by about the x-height's share...
    const double share = text::advance("km", small) / text::advance("KM", plain);
    EXPECT_GT(share, 0.6);
    EXPECT_LT(share, 0.85);
    // ...and not the lower-case letters: wider than narrow ones ("ft"); this face's "m" is wider
    // than its "M", so "km" itself comes out narrower.
    EXPECT_GT(text::advance("ft", small), text::advance("ft", plain));
    EXPECT_NE(text::advance("km", small), text::advance("km", plain));
    // Capitals, digits and signs keep their size; the text itself stays as written.
    EXPECT_DOUBLE_EQ(text::advance("KM 4.5", small), text::advance("KM 4.5", plain));
    auto l = text::layout("4 km", opts(small));
    ASSERT_EQ(l.lines.size(), 1u);
    EXPECT_EQ(l.lines[0].text, "4 km");
    // Lines keep the full size's height, so a unit in small capitals does not move the baseline.
    EXPECT_DOUBLE_EQ(l.size.height, text::layout("4 KM", opts(plain)).size.height);
    EXPECT_DOUBLE_EQ(l.lines[0].baseline, text::metrics(plain).ascent);

    // Drawn: the small capitals' ink is lower than the capitals', and sits on the same baseline.
    struct Ink {
        int top = 1 << 20, bottom = -1;
    };
    auto ink = [](const char* s, const Font& f) {
        auto root = View::create({0, 0, 120, 50});
        root->setBackgroundColor(Color::whiteColor());
        auto label = Label::create({4, 4, 0, 0}, s);
        label->setFont(f);
        label->setTextColor(Color::black());
        label->sizeToFit();
        root->addSubview(label);
        auto img = renderView(*root, RenderOptions{});
        Ink out;
        if (!img.ok()) return out;
        for (int y = 0; y < img->height; ++y)
            for (int x = 0; x < img->width; ++x)
                if ((img->at(x, y) & 0xFF) < 160) out.top = std::min(out.top, y), out.bottom = std::max(out.bottom, y);
        return out;
    };
    const Ink caps = ink("KM", plain), smallCaps = ink("km", small);
    ASSERT_GE(caps.bottom, 0);
    ASSERT_GE(smallCaps.bottom, 0);
    EXPECT_GT(smallCaps.top, caps.top + 2) << "lower than the capitals";
    EXPECT_NEAR(smallCaps.bottom, caps.bottom, 1) << "on the same baseline";
}

TEST_F(TextTest, BreaksLinesAtTheOpportunitiesOfEachScript) {
    Font f = Font::system(10);
    double hello = text::advance("Hello", f);
    struct Case {
        const char* what;
        std::string text;
        double width;
        int maxLines;
        LineBreakMode mode;
        std::vector<std::string> expected;
        std::optional<Font> font = std::nullopt;
    };
    double mono = text::advance("x", Font::monospaced(10));
    const Case cases[] = {
        {"breaks at the space", "Hello world", std::max(hello, text::advance("world", f)) + 0.1, 0,
         LineBreakMode::WordWrap, {"Hello", "world"}},
        {"keeps words that fit together", "Hi all you", text::advance("Hi all", f) + 0.5, 0, LineBreakMode::WordWrap,
         {"Hi all", "you"}},
        // Monospaced, so that a count of characters is a width.
        {"a word wider than the line breaks between characters", "abcdefghij", 4 * mono + 0.1, 0,
         LineBreakMode::WordWrap, {"abcd", "efgh", "ij"}, Font::monospaced(10)},
        {"character wrapping ignores words", "Hello world", 3 * mono + 0.1, 0, LineBreakMode::CharWrap,
         {"Hel", "lo", "wor", "ld"}, Font::monospaced(10)},
        {"lines past the limit are dropped", "one two three", text::advance("one", f) + 1, 2, LineBreakMode::WordWrap,
         {"one", "two"}},
        {"line feeds end paragraphs", "a\nbb\r\ncc", 0, 0, LineBreakMode::WordWrap, {"a", "bb", "cc"}},
        {"Chinese breaks between ideographs", "\u4eca\u5929\u5929\u6c14\u5f88\u597d",
         text::advance("\u4eca\u5929\u5929", f) + 0.1, 0, LineBreakMode::WordWrap,
         {"\u4eca\u5929\u5929", "\u6c14\u5f88\u597d"}},
        // Thai has no spaces between words: the break comes from the dictionary, between
        // "sawatdi" and "khrap", never inside a syllable.
        {"Thai breaks between words", "\u0e2a\u0e27\u0e31\u0e2a\u0e14\u0e35\u0e04\u0e23\u0e31\u0e1a",
         text::advance("\u0e2a\u0e27\u0e31\u0e2a\u0e14\u0e35", f) + 1, 0, LineBreakMode::WordWrap,
         {"\u0e2a\u0e27\u0e31\u0e2a\u0e14\u0e35", "\u0e04\u0e23\u0e31\u0e1a"}},
    };
    for (const auto& c : cases) {
        auto l = text::layout(c.text, opts(c.font.value_or(f), c.width, c.maxLines, c.mode));
        EXPECT_EQ(lines(l), c.expected) << c.what;
        for (const auto& line : l.lines) EXPECT_LE(line.width, c.width > 0 ? c.width : 1e9) << c.what << ": " << line.text;
    }
}

TEST_F(TextTest, TruncatesWithAnEllipsisThatFits) {
    Font f = Font::system(15);
    const std::string sentence = "The quick brown fox jumps over the lazy dog";
    double width = 100;
    struct Case {
        LineBreakMode mode;
        int maxLines;
        bool startsWithEllipsis, endsWithEllipsis;
        const char* keeps;  // a piece of the text that must survive
    };
    const Case cases[] = {
        {LineBreakMode::TruncateTail, 1, false, true, "The quick"},
        {LineBreakMode::TruncateHead, 1, true, false, "lazy dog"},
        {LineBreakMode::TruncateMiddle, 1, false, false, "dog"},
        {LineBreakMode::TruncateTail, 2, false, true, "brown"},
    };
    for (const auto& c : cases) {
        auto l = text::layout(sentence, opts(f, width, c.maxLines, c.mode));
        ASSERT_EQ(l.lines.size(), size_t(c.maxLines)) << int(c.mode);
        EXPECT_TRUE(l.truncated);
        const auto& last = l.lines.back();
        EXPECT_TRUE(last.truncated);
        EXPECT_LE(last.width, width);
        EXPECT_GT(last.width, width * 0.7) << last.text;  // nothing cut that would have fitted
        EXPECT_EQ(last.text.rfind(kEllipsis, 0) == 0, c.startsWithEllipsis) << last.text;
        EXPECT_EQ(last.text.size() >= 3 && last.text.compare(last.text.size() - 3, 3, kEllipsis) == 0, c.endsWithEllipsis)
            << last.text;
        EXPECT_NE(last.text.find(kEllipsis), std::string::npos) << last.text;
        std::string all;
        for (const auto& line : l.lines) all += line.text + " ";
        EXPECT_NE(all.find(c.keeps), std::string::npos) << all;
    }
    // Clipping and word wrapping cut lines without an ellipsis; text that fits is left alone.
    auto clipped = text::layout(sentence, opts(f, width, 1, LineBreakMode::Clip));
    EXPECT_TRUE(clipped.truncated);
    EXPECT_EQ(clipped.lines.front().text.find(kEllipsis), std::string::npos);
    auto fits = text::layout("Short", opts(f, width, 1, LineBreakMode::TruncateTail));
    EXPECT_FALSE(fits.truncated);
    EXPECT_EQ(lines(fits), std::vector<std::string>{"Short"});
    // A box narrower than the ellipsis keeps only the ellipsis.
    auto tiny = text::layout(sentence, opts(f, 2, 1, LineBreakMode::TruncateTail));
    EXPECT_EQ(lines(tiny), std::vector<std::string>{kEllipsis});
}

TEST_F(TextTest, RightToLeftTextLaysOutRightToLeft) {
    Font f = Font::system(16);
    // Hebrew "shalom olam" then digits: the paragraph is right to left, the digits stay left to
    // right and sit at the visual left end.
    const std::string hebrew = "\u05e9\u05dc\u05d5\u05dd \u05e2\u05d5\u05dc\u05dd 123";
    auto l = text::layout(hebrew, opts(f));
    ASSERT_EQ(l.lines.size(), 1u);
    const auto& line = l.lines.front();
    EXPECT_TRUE(line.rightToLeft);
    ASSERT_EQ(line.runs.size(), 2u);
    EXPECT_FALSE(line.runs[0].rightToLeft);  // "123", leftmost
    EXPECT_EQ(line.runs[0].glyphs.size(), 3u);
    EXPECT_TRUE(line.runs[1].rightToLeft);
    EXPECT_DOUBLE_EQ(line.runs[0].x, 0);
    EXPECT_GT(line.runs[1].x, line.runs[0].x);
    // Natural alignment puts a right-to-left line at the right edge.
    EXPECT_DOUBLE_EQ(l.lineOffset(0, 200, TextAlignment::Natural), 200 - line.width);
    EXPECT_DOUBLE_EQ(l.lineOffset(0, 200, TextAlignment::Left), 0);

    // The first letter (shin) is drawn rightmost: its glyph is the last of the Hebrew run.
    auto shin = text::layout("\u05e9", opts(f)).lines.front().runs.front().glyphs.front().index;
    EXPECT_EQ(line.runs[1].glyphs.back().index, shin);

    // Left-to-right text with a Hebrew word in it: Latin, Hebrew (reversed), Latin.
    auto mixed = text::layout("abc \u05e9\u05dc\u05d5\u05dd def", opts(f)).lines.front();
    EXPECT_FALSE(mixed.rightToLeft);
    ASSERT_EQ(mixed.runs.size(), 3u);
    EXPECT_TRUE(mixed.runs[1].rightToLeft);
    EXPECT_EQ(mixed.runs[1].glyphs.back().index, shin);

    // Arabic broken inside a word: each line's letters take the forms they have at its ends, as
    // the line's text alone would show them, not the joined forms of the unbroken word.
    auto glyphIds = [](const text::TextLine& l) {
        std::vector<uint32_t> ids;
        for (const auto& r : l.runs)
            for (const auto& g : r.glyphs) ids.push_back(g.index);
        return ids;
    };
    const std::string word = "بالإشعاراتكملها";
    auto broken = text::layout(word, opts(f, text::advance(word, f) / 2, 0, LineBreakMode::CharWrap));
    ASSERT_GE(broken.lines.size(), 2u);
    for (const auto& bl : broken.lines) {
        EXPECT_TRUE(bl.rightToLeft);
        EXPECT_EQ(glyphIds(bl), glyphIds(text::layout(bl.text, opts(f)).lines.front())) << bl.text;
    }

    // A forced direction overrides the first strong character.
    auto forced = opts(f);
    forced.direction = text::WritingDirection::RightToLeft;
    EXPECT_TRUE(text::layout("abc", forced).lines.front().rightToLeft);

    // Truncated right-to-left text puts the ellipsis at its logical end: the visual left.
    auto cut = text::layout("\u05e9\u05dc\u05d5\u05dd \u05e2\u05d5\u05dc\u05dd \u05e9\u05dc\u05d5\u05dd \u05e2\u05d5\u05dc\u05dd",
                            opts(f, 60, 1, LineBreakMode::TruncateTail));
    ASSERT_EQ(cut.lines.size(), 1u);
    EXPECT_LE(cut.lines.front().width, 60);
    auto ellipsis = text::layout(kEllipsis, opts(f)).lines.front().runs.front().glyphs.front().index;
    EXPECT_EQ(cut.lines.front().runs.front().glyphs.front().index, ellipsis);
}

TEST_F(TextTest, EveryScriptOfTheSystemsStringsHasGlyphs) {
    const char* samples[] = {
        "Notifications",                        // Latin
        "\u0395\u03b9\u03b4\u03bf\u03c0\u03bf\u03b9\u03ae\u03c3\u03b5\u03b9\u03c2",  // Greek
        "\u0423\u0432\u0435\u0434\u043e\u043c\u043b\u0435\u043d\u0438\u044f",        // Cyrillic
        "\u0627\u0644\u0625\u0634\u0639\u0627\u0631\u0627\u062a",                    // Arabic
        "\u05d4\u05ea\u05e8\u05d0\u05d5\u05ea",                                      // Hebrew
        "\u0e01\u0e32\u0e23\u0e41\u0e08\u0e49\u0e07\u0e40\u0e15\u0e37\u0e2d\u0e19",  // Thai
        "\u901a\u77e5",                                                              // Chinese
        "\u304a\u77e5\u3089\u305b",                                                  // Japanese
        "\uc54c\ub9bc",                                                              // Korean
        "\U0001F44B\U0001F3FD \U0001F468\u200D\U0001F469\u200D\U0001F467",               // emoji, a family
    };
    for (Font f : {Font::system(14), Font::system(14, FontWeight::Light), Font::system(14, true), Font::monospaced(14)})
        for (const char* s : samples) {
            auto l = text::layout(s, opts(f));
            ASSERT_EQ(l.lines.size(), 1u) << s;
            size_t glyphs = 0;
            for (const auto& r : l.lines.front().runs)
                for (const auto& g : r.glyphs) {
                    EXPECT_NE(g.index, 0u) << "no glyph in " << s << " for " << f.family << " "
                                           << fontWeightName(f.effectiveWeight());
                    ++glyphs;
                }
            EXPECT_GT(glyphs, 0u) << s;
        }
}

TEST_F(TextTest, EmojiSequencesAreOneColouredGlyphEach) {
    Font f = Font::system(20);
    // A waving hand with a skin tone, a space, a family of three joined by zero-width joiners.
    auto l = text::layout("\U0001F44B\U0001F3FD \U0001F468\u200D\U0001F469\u200D\U0001F467", opts(f));
    size_t glyphs = 0;
    for (const auto& r : l.lines.front().runs) glyphs += r.glyphs.size();
    EXPECT_EQ(glyphs, 3u);
    // The space between them is the text face's space.
    EXPECT_NEAR(text::layout("\U0001F44B \U0001F44B", opts(f)).size.width,
                2 * text::advance("\U0001F44B", f) + text::advance("a b", f) - text::advance("ab", f), 1e-9);
    auto label = Label::create({0, 0, 80, 30}, "\U0001F600");
    label->setFont(f);
    auto root = View::create({0, 0, 80, 30});
    root->setBackgroundColor(Color::whiteColor());
    root->addSubview(label);
    auto s = renderView(*root);
    ASSERT_TRUE(s.ok());
    int coloured = 0;  // the grinning face is yellow: red and green high, blue low
    for (uint32_t p : s->pixels) coloured += (p >> 16 & 0xFF) > 200 && (p >> 8 & 0xFF) > 150 && (p & 0xFF) < 80;
    EXPECT_GT(coloured, 100);
}

TEST_F(TextTest, BadInputLaysOutWithoutHarm) {
    Font f = Font::system(12);
    struct Case {
        const char* what;
        std::string text;
        Font font;
    };
    const Case cases[] = {
        {"broken UTF-8", std::string("ab\xff\xfe\xc3"), f},
        {"a lone surrogate", std::string("\xed\xa0\x80x"), f},
        {"control characters", std::string("a\tb\x01\x7f\x1b[0m", 10), f},
        {"only line feeds", "\n\n\n", f},
        {"combining marks alone", "\u0301\u0301\u0301", f},
        {"zero size", "hello", Font::system(0)},
        {"negative size", "hello", Font::system(-5)},
        {"huge size", "hi", Font::system(1e9)},
    };
    for (const auto& c : cases) {
        for (double w : {0.0, 1.0, 30.0}) {
            auto l = text::layout(c.text, opts(c.font, w, 2, LineBreakMode::TruncateMiddle));
            EXPECT_LE(l.lines.size(), 2u) << c.what;
            EXPECT_GE(l.size.width, 0) << c.what;
        }
    }
    // Joiners and selectors draw nothing: no box, no width.
    for (const char* invisible : {"\u200d", "\ufe0f", "\u200b", "\u2060"}) {
        auto l = text::layout(std::string("ab") + invisible + "c", opts(f));
        EXPECT_NEAR(l.size.width, text::advance("abc", f), 1e-9) << invisible;
    }
    // Broken bytes show as the replacement character, not as nothing.
    EXPECT_EQ(text::layout(std::string("a\xff"), opts(f)).lines.front().text, "a\ufffd");
}

TEST_F(TextTest, LabelDrawsWhatLayoutMeasured) {
    // For several fonts: the inked pixels of a label sized to fit lie inside its measured box and
    // reach close to its right edge, so a label laid out next to another never overlaps it.
    for (Font f : {Font::system(14), Font::system(22, FontWeight::Bold), Font::system(11, FontWeight::Light)}) {
        auto root = View::create({0, 0, 200, 40});
        root->setBackgroundColor(Color::whiteColor());
        auto label = Label::create({10, 5, 0, 0}, "Wrist quake");
        label->setFont(f);
        label->setTextColor(Color::black());
        label->sizeToFit();
        root->addSubview(label);
        RenderOptions o;
        o.scale = 2;
        auto s = renderView(*root, o);
        ASSERT_TRUE(s.ok());
        int minX = 1 << 20, maxX = -1, minY = 1 << 20, maxY = -1;
        for (int y = 0; y < s->height; ++y)
            for (int x = 0; x < s->width; ++x)
                if ((s->at(x, y) & 0xFF) < 200) minX = std::min(minX, x), maxX = std::max(maxX, x), minY = std::min(minY, y), maxY = std::max(maxY, y);
        Rect box = label->frame();
        EXPECT_GE(minX / 2.0, box.minX() - 0.5) << f.size;
        EXPECT_LE((maxX + 1) / 2.0, box.maxX() + 0.5) << f.size;
        EXPECT_GT((maxX + 1) / 2.0, box.maxX() - f.size * 0.2) << f.size;
        EXPECT_GE(minY / 2.0, box.minY()) << f.size;
        EXPECT_LE((maxY + 1) / 2.0, box.maxY()) << f.size;
        // Baseline: the bottom of "W" sits on it.
        EXPECT_NEAR(box.minY() + label->firstBaseline(), box.minY() + text::metrics(f).ascent, 1e-9);
    }
}

TEST_F(TextTest, LabelShrinksToTheMinimumScaleBeforeTruncating) {
    Font f = Font::system(20);
    const std::string t = "Workout summary";
    double natural = text::advance(t, f);
    struct Case {
        double minimumScale;
        double width;
        double expectedScale;
        bool truncated;
    };
    const Case cases[] = {
        {0.5, natural * 0.8, 0.8, false},  // shrinks just enough
        {0.9, natural * 0.8, 0.9, true},   // cannot shrink enough: smallest size, then cut
        {0, natural * 0.8, 1, true},       // no minimum: never shrinks
        {0.5, natural + 5, 1, false},      // fits as it is
    };
    for (const auto& c : cases) {
        auto label = Label::create({0, 0, c.width, 30}, t);
        label->setFont(f);
        label->setAdjustsFontSizeToFitWidth(true);
        label->setMinimumScaleFactor(c.minimumScale);
        EXPECT_NEAR(label->actualScaleFactor(), c.expectedScale, 1e-6) << c.minimumScale;
        ASSERT_TRUE(label->textLayout());
        EXPECT_EQ(label->textLayout()->truncated, c.truncated) << c.minimumScale;
        EXPECT_LE(label->textLayout()->size.width, c.width + 1e-6);
    }
}

TEST_F(TextTest, MultiLineLabelsWrapToTheirWidthAndLineCount) {
    auto label = Label::create({0, 0, 100, 200}, "Your heart rate was above 120 BPM while you seemed to be inactive");
    label->setFont(Font::system(13));
    label->setNumberOfLines(0);
    Size all = label->sizeThatFits({100, 0});
    double lh = text::lineHeight(Font::system(13));
    EXPECT_LE(all.width, 100);
    EXPECT_GE(all.height, 4 * lh - 1e-9);
    label->setNumberOfLines(2);
    Size two = label->sizeThatFits({100, 0});
    EXPECT_DOUBLE_EQ(two.height, 2 * lh);
    ASSERT_EQ(label->textLayout()->lines.size(), 2u);
    EXPECT_TRUE(label->textLayout()->lines.back().truncated);
    label->setLineSpacing(3);
    EXPECT_DOUBLE_EQ(label->sizeThatFits({100, 0}).height, 2 * lh + 3);
    // The layer draws the laid-out lines; the text per line is there for inspection.
    ASSERT_TRUE(label->layer()->text());
    EXPECT_EQ(label->layer()->text()->lines.size(), 2u);
    EXPECT_EQ(label->layer()->text()->layout, label->textLayout());
}

}  // namespace
}  // namespace kestros::ui
