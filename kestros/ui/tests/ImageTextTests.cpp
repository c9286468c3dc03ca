/*
 * Checks images from their encoded bytes to lookup by name in a bundle, and styled text from line
 * breaking through the label to rendered pixels. The JPEG input is encoded on the spot with
 * libjpeg, in two halves of known colour, so that decoded pixels can be predicted. Broken input is
 * made by cutting or patching those same bytes. Text widths are never written as numbers: they are
 * computed from the font's own advances, so the tests hold for whatever font is installed.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include <jpeglib.h>

#include "kestros/bundle/Bundle.h"
#include "kestros/plist/Serialization.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/ui/Image.h"
#include "kestros/ui/Label.h"
#include "kestros/ui/Renderer.h"

namespace kestros::ui {
namespace {

namespace fs = std::filesystem;

// A JPEG of w x h pixels: left half red, right half blue (or grey levels when gray).
std::vector<uint8_t> makeJPEG(int w, int h, bool gray = false, bool progressive = false) {
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    // The error handler has to be in place before the compressor is created, since creation itself
    // can report through it. The standard handler ends the process on a fatal error, so no return
    // codes are checked here.
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* buf = nullptr;
    unsigned long size = 0;
    // Starting from a null buffer, libjpeg allocates the memory and may replace it as it grows.
    // Pointer and size are final only after the compression is finished.
    jpeg_mem_dest(&c, &buf, &size);
    c.image_width = JDIMENSION(w);
    c.image_height = JDIMENSION(h);
    c.input_components = gray ? 1 : 3;
    c.in_color_space = gray ? JCS_GRAYSCALE : JCS_RGB;
    // The defaults depend on the input colour space, so this follows the assignment above, and
    // quality and progression come after it because it would reset them.
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 95, TRUE);
    if (progressive) jpeg_simple_progression(&c);
    jpeg_start_compress(&c, TRUE);
    // One row is enough, because every line of the picture is the same.
    std::vector<unsigned char> row(size_t(w) * size_t(c.input_components));
    // The counter is advanced by jpeg_write_scanlines, not by this loop.
    while (c.next_scanline < c.image_height) {
        for (int x = 0; x < w; ++x) {
            bool left = x < w / 2;
            if (gray) {
                row[size_t(x)] = left ? 40 : 200;
            } else {
                row[size_t(x) * 3 + 0] = left ? 255 : 0;
                row[size_t(x) * 3 + 1] = 0;
                row[size_t(x) * 3 + 2] = left ? 0 : 255;
            }
        }
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&c, &r, 1);
    }
    jpeg_finish_compress(&c);
    // The copy is taken after finishing, which flushes the last bytes, and before the buffer is
    // released.
    std::vector<uint8_t> out(buf, buf + size);
    jpeg_destroy_compress(&c);
    // Destroying the compressor does not free the output buffer; that belongs to the caller.
    free(buf);
    return out;
}

// Plain ints, so that channels can be compared with limits and tolerances without wrapping.
struct Rgba {
    int r, g, b, a;
};
Rgba pixel(const Surface& s, int x, int y) {
    uint32_t p = s.at(x, y);
    return {int(p >> 16 & 0xFF), int(p >> 8 & 0xFF), int(p & 0xFF), int(p >> 24)};
}

class ImageTextTest : public testing::DeviceTest {};

TEST_F(ImageTextTest, DecodesBaselineProgressiveAndGreyJPEG) {
    for (bool progressive : {false, true}) {
        auto s = decodeJPEG(makeJPEG(32, 16, false, progressive));
        ASSERT_TRUE(s.ok()) << s.error().description();
        EXPECT_EQ(s->width, 32);
        EXPECT_EQ(s->height, 16);
        // Both samples are 12 pixels from the seam at x = 16, because JPEG is lossy and can mix
        // colours near an edge. The limits of 240 and 15 allow for the same loss.
        Rgba left = pixel(*s, 4, 8), right = pixel(*s, 28, 8);
        EXPECT_GT(left.r, 240);
        EXPECT_LT(left.b, 15);
        EXPECT_GT(right.b, 240);
        EXPECT_LT(right.r, 15);
        EXPECT_EQ(left.a, 255);
    }
    auto g = decodeImage(makeJPEG(16, 16, true));  // sniffed as JPEG
    ASSERT_TRUE(g.ok()) << g.error().description();
    Rgba dark = pixel(*g, 2, 2);
    EXPECT_NEAR(dark.r, 40, 3);
    // A grey picture must come out with equal channels, not merely close ones.
    EXPECT_EQ(dark.r, dark.g);
    EXPECT_EQ(dark.g, dark.b);
    EXPECT_NEAR(pixel(*g, 14, 2).r, 200, 3);
}

TEST_F(ImageTextTest, RejectsBrokenAndOversizedJPEG) {
    auto good = makeJPEG(32, 16);
    auto big = makeJPEG(256, 128);
    // The larger picture leaves its headers well inside the first two thirds, so the cut falls in
    // the scan data.
    auto truncated = std::vector<uint8_t>(big.begin(), big.begin() + long(big.size() * 2 / 3));
    // The frame header (SOF0 marker FF C0) carries height and width big-endian at +5 and +7.
    auto huge = good;
    // The bound keeps the writes at i + 7 and i + 8 inside the data, and adding on the left avoids
    // an unsigned underflow for short input.
    for (size_t i = 0; i + 9 < huge.size(); ++i)
        if (huge[i] == 0xFF && huge[i + 1] == 0xC0) {
            // The high byte comes first: 0x27 * 256 + 0x10 = 9984 + 16 = 10000. The height and the
            // scan data stay as they were, so the width alone causes the refusal.
            huge[i + 7] = 0x27, huge[i + 8] = 0x10;  // width 10000
            break;
        }
    struct Case {
        const char* what;
        std::vector<uint8_t> data;
        int code;
    };
    // The 20 bytes of the third case hold the start marker and the JFIF segment but no frame
    // header, so there is no size to decode. Excessive size has its own code, which lets a caller
    // tell it from damaged data.
    const Case cases[] = {
        {"empty", {}, kImageUnreadable},
        {"not a JPEG", {0xFF, 0xD8, 0x00, 0x01, 0x02}, kImageUnreadable},
        {"header only", std::vector<uint8_t>(good.begin(), good.begin() + 20), kImageUnreadable},
        {"too large", huge, kImageTooLarge},
    };
    for (const auto& c : cases) {
        auto s = decodeJPEG(c.data);
        ASSERT_FALSE(s.ok()) << c.what;
        EXPECT_EQ(s.error().code(), c.code) << c.what << ": " << s.error().description();
    }
    // A cut-off scan still decodes (the rest comes out grey), as viewers show it.
    auto partial = decodeJPEG(truncated);
    ASSERT_TRUE(partial.ok()) << partial.error().description();
    EXPECT_EQ(partial->width, 256);
}

TEST_F(ImageTextTest, NamedImagesPreferTheDoubleScaleFileOnADoubleScaleScreen) {
    fs::path dir = root() / "Applications" / "Demo.app";
    fs::create_directories(dir);
    ASSERT_TRUE(plist::writeFile(dir / "Info.plist", plist::Value::dictionary({{"CFBundleIdentifier", "com.example.demo"}}),
                                 plist::Format::Xml)
                    .ok());
    // The files differ in pixel size, so the width of a loaded image shows which file was chosen.
    ASSERT_TRUE(writePNG(Surface::make(8, 8, 0xFFFF0000), dir / "badge@2x.png").ok());
    ASSERT_TRUE(writePNG(Surface::make(4, 4, 0xFF0000FF), dir / "badge.png").ok());
    ASSERT_TRUE(writePNG(Surface::make(6, 6, 0xFF00FF00), dir / "plain.png").ok());
    {
        auto jpeg = makeJPEG(10, 10);
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before the bundle is read.
        std::ofstream(dir / "photo.jpg", std::ios::binary).write(reinterpret_cast<const char*>(jpeg.data()), std::streamsize(jpeg.size()));
    }
    auto bundle = bundle::Bundle::open(dir);
    ASSERT_TRUE(bundle.ok()) << bundle.error().description();

    struct Case {
        const char* name;
        double screenScale;
        // The expected width in pixels and the expected scale of the image. The scale follows the
        // file that was found and not the screen: plain.png on a 2x screen is still a 1x image.
        int pixels;
        double scale;
    };
    const Case cases[] = {
        {"badge", 2, 8, 2},      // badge@2x.png
        {"badge", 1, 4, 1},      // badge.png only at 1x
        {"badge.png", 2, 8, 2},  // an explicit type
        {"plain", 2, 6, 1},      // no @2x file
        {"photo", 2, 10, 1},     // falls back to JPEG
    };
    for (const auto& c : cases) {
        auto img = Image::named(c.name, **bundle, c.screenScale);
        ASSERT_TRUE(img.ok()) << c.name << ": " << img.error().description();
        EXPECT_EQ((*img)->surface().width, c.pixels) << c.name;
        EXPECT_EQ((*img)->scale(), c.scale) << c.name;
    }
    // With no scale passed the main screen decides: 8 pixels at 2x make 4 points.
    EXPECT_EQ((*Image::named("badge", **bundle))->size(), (Size{4, 4}));  // the main screen is 2x
    auto missing = Image::named("nothing", **bundle);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().code(), kImageNotFound);
    EXPECT_FALSE(Image::named("../escape", **bundle).ok());
}

TEST_F(ImageTextTest, AttributedTextIsMeasuredPerRunInItsFonts) {
    const Font base = Font::system(10);
    const Font big = Font::system(20);
    auto adv = [](const char* s, const Font& f) { return text::advance(s, f); };
    double lh10 = text::lineHeight(base), lh20 = text::lineHeight(big);
    // Monospaced, so that a count of characters is a width.
    const Font mono = Font::monospaced(10);
    double m = adv("x", mono);
    struct Case {
        const char* what;
        AttributedString text;
        // Zero means no limit, so those cases break only at a new line character.
        double maxWidth;
        std::vector<std::pair<double, double>> lines;  // width, height
        Font font;
    };
    // In the wrapping case the limit is half a point less than both words together, so "bbb" must
    // move down, and the space before it is not counted in the first line. In the long word case 5
    // * m + 0.1 holds five of the eight letters and leaves three. That case also expects lh10, so
    // the monospaced font must have the same line height at size 10.
    const Case cases[] = {
        {"one run measures as plain text", AttributedString("hello"), 0, {{adv("hello", base), lh10}}, base},
        {"a larger run widens and raises the line", AttributedString("ab").append("CD", {big, std::nullopt}), 0,
         {{adv("ab", base) + adv("CD", big), lh20}}, base},
        {"new lines keep their own heights", AttributedString("ab\n").append("cd", {big, std::nullopt}), 0,
         {{adv("ab", base), lh10}, {adv("cd", big), lh20}}, base},
        {"wraps at spaces by width", AttributedString("aaa ").append("bbb", {big, std::nullopt}),
         adv("aaa", base) + adv("bbb", big) - 0.5, {{adv("aaa", base), lh10}, {adv("bbb", big), lh20}}, base},
        {"a long word breaks between characters", AttributedString("abcdefgh"), 5 * m + 0.1,
         {{5 * m, lh10}, {3 * m, lh10}}, mono},
    };
    for (const auto& c : cases) {
        auto lines = text::breakLines(c.text, c.font, Color::black(), c.maxWidth, 0);
        ASSERT_EQ(lines.size(), c.lines.size()) << c.what;
        for (size_t i = 0; i < lines.size(); ++i) {
            // The breaker may add widths in another order than the expectation does, hence a tiny
            // tolerance instead of equality.
            EXPECT_NEAR(lines[i].width, c.lines[i].first, 1e-9) << c.what << " line " << i;
            EXPECT_NEAR(lines[i].height, c.lines[i].second, 1e-9) << c.what << " line " << i;
        }
    }
    // Plain and single-run attributed text break alike.
    const std::string sample = "the quick brown fox jumps over the lazy dog";
    // The widths range from a few letters to several words, to exercise both narrow and roomy
    // lines.
    for (double w : {25.0, 42.0, 60.0, 100.0}) {
        auto plain = text::breakLines(sample, base, w, 0);
        auto styled = text::breakLines(AttributedString(sample), base, Color::black(), w, 0);
        ASSERT_EQ(plain.size(), styled.size()) << w;
        // Text without styling gives one run per line, so comparing the first run covers the line.
        for (size_t i = 0; i < plain.size(); ++i) EXPECT_EQ(plain[i], styled[i].runs.front().text) << w;
    }

    auto label = Label::create({0, 0, 100, 40});
    label->setFont(base);
    label->setNumberOfLines(0);
    label->setAttributedText(AttributedString("Hi ").append("there", {big, Color{1, 0, 0, 1}}));
    EXPECT_EQ(label->text(), "Hi there");
    // The width of "Hi " is found by subtraction, so that its space is measured between two
    // visible letters and not at the end of a string.
    double hiSpace = adv("Hi x", base) - adv("x", base);
    EXPECT_NEAR(label->sizeThatFits({0, 0}).width, hiSpace + adv("there", big), 0.01);
    EXPECT_NEAR(label->sizeThatFits({0, 0}).height, lh20, 1e-9);
    // The limit leaves room for "there" alone, so the text takes two lines. The width is that of
    // the wider line, and the height adds one small and one large line.
    EXPECT_EQ(label->sizeThatFits({adv("there", big) + 1, 0}), (Size{adv("there", big), lh10 + lh20}));
    ASSERT_TRUE(label->layer()->text().has_value());
    ASSERT_EQ(label->layer()->text()->styledLines.size(), 1u);
    // This refers into the text held by the layer, so it must not be used after setText below
    // replaces that text.
    const auto& runs = label->layer()->text()->styledLines.front().runs;
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].text, "Hi ");
    EXPECT_EQ(runs[1].text, "there");
    EXPECT_EQ(runs[1].font, big);
    // Plain text replaces the styling completely, in the label and in the lines already handed to
    // its layer.
    label->setText("plain");
    EXPECT_FALSE(label->attributedText().has_value());
    EXPECT_TRUE(label->layer()->text()->styledLines.empty());
}

TEST_F(ImageTextTest, RendersEachRunInItsColour) {
    auto root = View::create({0, 0, 200, 30});
    root->setBackgroundColor(Color::whiteColor());
    auto label = Label::create({0, 0, 200, 30});
    label->setFont(Font::system(20, true));
    label->setAttributedText(AttributedString("MMMM", {std::nullopt, Color{1, 0, 0, 1}})
                                 .append("MMMM", {std::nullopt, Color{0, 0, 1, 1}}));
    root->addSubview(label);
    RenderOptions o;
    // At scale 1 a pixel column equals a layout position, so the split computed from the font can
    // be compared with x.
    o.scale = 1;
    auto s = renderView(*root, o);
    ASSERT_TRUE(s.ok()) << s.error().description();
    // The red run ends where layout says the first four letters end.
    int split = int(std::lround(text::advance("MMMM", label->font())));
    // Guards the counts below: a very small advance would leave too few columns on the left.
    ASSERT_GT(split, 40);
    int redLeft = 0, blueLeft = 0, redRight = 0, blueRight = 0;
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 200; ++x) {
            // The columns beside the split are skipped, because smoothed edges of both colours can
            // meet there.
            if (std::abs(x - split) <= 1) continue;
            Rgba p = pixel(*s, x, y);
            // One channel must be strong and the other two weak. This leaves out the white
            // background, where all three are high, and the pale pixels at the edges of letters.
            bool red = p.r > 180 && p.g < 90 && p.b < 90, blue = p.b > 180 && p.r < 90 && p.g < 90;
            (x < split ? redLeft : redRight) += red;
            (x < split ? blueLeft : blueRight) += blue;
        }
    // The minimum counts show that both halves were drawn at all; without them the zero checks
    // would also pass on a blank picture.
    EXPECT_GT(redLeft, 40);
    EXPECT_GT(blueRight, 40);
    EXPECT_EQ(blueLeft, 0);
    EXPECT_EQ(redRight, 0);
}

}  // namespace
}  // namespace kestros::ui
